// The motor controller's telemetry table: measurements to the host, the host's current
// command and gains to the motor core.  Runs in the scheduler's timed tasks.
#pragma once

void e70_motor_io_init(void);
void e70_motor_io_update_data(void);
void e70_motor_io_send_serial_data(void);
void e70_motor_io_receive_serial_data(void);
