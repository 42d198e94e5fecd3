// The task tables the motor controller hands to the scheduler: two 1-ms groups that run
// the on-chip ADC, the drive-fault supervision, the LED, the telemetry table, a frame or
// the host's packets, the watchdog restart; and an empty main-level table.
#pragma once

// Main level, after e70_motor_io_init: from the next period on the tasks run.
void e70_motor_schedule_init(void);
