#include "e70_motor_io.h"

void e70_motor_io_init(void) {}
void e70_motor_io_update_data(void) {}
void e70_motor_io_send_serial_data(void) {}
void e70_motor_io_receive_serial_data(void) {}
