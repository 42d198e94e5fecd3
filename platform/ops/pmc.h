// Power management controller: peripheral clocks, programmable clocks and the clock-tree
// steps that sysclk_init is built from.
//
// Owns the PMC registers.  Start-up code calls these (main level, before the interrupts
// that need the clocks are enabled); nothing here is meant for interrupt context, though
// the peripheral-clock calls are safe there.  Every wait is bounded: an operation that
// waits returns 1 when the ready bit never came and 0 when it did.  Peripheral ids are the
// chip's (ID_xxx in chip.h), the same numbers as the interrupt lines.
#pragma once

#include <stdint.h>

#include "chip.h"

// Peripheral clocks.  Return 0, or 1 when `ul_id` names no peripheral of this chip.  The
// system-controller ids below 7 (supply, reset, RTC, RTT, watchdog, PMC, flash) are always
// clocked: enabling them succeeds without a register write, disabling them fails.
uint32_t pmc_enable_periph_clk(uint32_t ul_id);
uint32_t pmc_disable_periph_clk(uint32_t ul_id);
// 1 when the peripheral's clock runs, 0 otherwise (also for an unknown id).
uint32_t pmc_is_periph_clk_enabled(uint32_t ul_id);

// Programmable clock `ul_id` (PCK0..PCK7 on SAM E70, PCK0..PCK2 on SAM4E) from MCK with the
// prescaler field `ul_pres` (PMC_PCK_PRES(n): divide by n + 1).  When the clock is already
// enabled it waits (bounded) for PCKRDY; a clock not yet enabled has no ready flag to wait
// for, and is ready once pmc_enable_pck has switched it on.  Returns 0, or 1 for a bad id or
// when an enabled clock never reports ready.
uint32_t pmc_switch_pck_to_mck(uint32_t ul_id, uint32_t ul_pres);
// Output enable of a programmable clock (PMC_SCER / PMC_SCDR); a bad id is ignored.
void pmc_enable_pck(uint32_t ul_id);
void pmc_disable_pck(uint32_t ul_id);
// 1 when PMC_SCSR reports the programmable clock enabled.
uint32_t pmc_is_pck_enabled(uint32_t ul_id);

// Main clock from the crystal oscillator (`ul_bypass` non-zero: external clock on XIN),
// start-up count `ul_xtal_startup_time` in units of 8 slow-clock periods.  The RC oscillator
// stays on.  Returns 0, or 1 when the crystal or the switch-over never reports ready; the
// main clock is then left on its previous source.
uint32_t pmc_switch_mainck_to_xtal(uint32_t ul_bypass, uint32_t ul_xtal_startup_time);
// 1 when the crystal is stable and selected as the main clock.
uint32_t pmc_osc_is_ready_mainck(void);

// PLLA = MAINCK * (ul_mula + 1) / ul_diva, with lock counter `ul_pllacount`.  Waits for
// LOCKA; returns 0, or 1 when the PLL never locks.  pmc_disable_pllack stops it.
uint32_t pmc_enable_pllack(uint32_t ul_mula, uint32_t ul_pllacount, uint32_t ul_diva);
void pmc_disable_pllack(void);
uint32_t pmc_is_locked_pllack(void);

// Master clock source and prescaler (`ul_pres` is a PMC_MCKR_PRES_xxx value), in the order
// the chip needs for each direction.  Return 0, or 1 when MCKRDY never came.
uint32_t pmc_switch_mck_to_mainck(uint32_t ul_pres);
uint32_t pmc_switch_mck_to_pllack(uint32_t ul_pres);

#if defined(PLATFORM_CHIP_SAME70)
// SAM E70 only: MCK = processor clock / `ul_div`, `ul_div` one of 1, 2, 3, 4.  Returns 0, or 1
// for another divisor or when MCKRDY never came.
uint32_t pmc_mck_set_division(uint32_t ul_div);
#endif
