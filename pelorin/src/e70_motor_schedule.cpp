#include "e70_motor_schedule.h"

void e70_motor_schedule_init(void) {}
