#include "e70_motor_interrupts.h"

void e70_motor_interrupts_init(void) {}
