// The motor controller's telemetry table io_data: twenty data points; ids 0-7 the board
// fills with measurements every 1 ms, ids 8-14 the host writes to set the current
// command and the current-loop gains (applied on every pass), 15-19 are only echoed.
//
// Context: all operations run in the scheduler's timed level (GMAC interrupt, priority
// 3) and never pre-empt each other; e70_motor_io_init runs once at main level.
// Host values for ids 8-14 that are not finite floats (NaN, infinity) are refused: the
// previous value stays and the refusal is counted.
#pragma once

#include <stdint.h>

#include "Configuration.h"
#include "e70_serial_io_uart.h"

extern e70_serial_io_data_t io_data[IO_DATA_SIZE];

void e70_motor_io_init(void);
void e70_motor_io_update_data(void);
void e70_motor_io_send_serial_data(void);
void e70_motor_io_receive_serial_data(void);
// Host packets for ids 8-14 refused because their value was not a finite float.
uint32_t e70_motor_io_get_rejected_command_count(void);
