// tavrin_interrupts: the joint board's interrupt levels and the vectors that feed the
// modules.
//
// Owns: the NVIC set-up of the scheduler's lines and the handlers GMAC_Handler (timed
// level, priority 3), WDT_Handler (restarts a stopped tick, 6), PendSV_Handler (background
// ring, reset priority), PWM0_Handler (start of an external-converter exchange, 0) and
// XDMAC_Handler (end of an exchange, 2 once the converter module has set it up).
//
// Context: tavrin_interrupts_init runs once in start-up code, before the modules; the PWM0
// and XDMAC lines are enabled later by the external-converter module.  Failure: none of its
// own; the handlers' modules report theirs.
#pragma once

// Clears the pending GMAC and watchdog interrupts, sets the four priorities (GMAC 3,
// watchdog 6, PWM0 0, XDMAC 1) and enables GMAC and watchdog.
void tavrin_interrupts_init(void);
