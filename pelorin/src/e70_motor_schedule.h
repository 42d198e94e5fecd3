// The task tables the motor controller hands to the scheduler.
#pragma once

void e70_motor_schedule_init(void);
