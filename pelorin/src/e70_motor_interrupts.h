// Interrupt priorities of the motor controller and the three exception handlers that
// feed the scheduler: GMAC_Handler (timed level), WDT_Handler (restarts a stopped tick),
// PendSV_Handler (background ring).
#pragma once

// Main level, right after the scheduler's set-up: priorities, GMAC and WDT enabled.
void e70_motor_interrupts_init(void);
