// Interrupt priorities of the motor controller and the exception handlers that feed the
// scheduler.
#pragma once

void e70_motor_interrupts_init(void);
