// e70_scheduler: system time, the three levels of work and the watchdog of every SAM E70
// image.
//
// Owns: the GMAC timestamp unit (nanosecond clock, comparison, GMAC interrupt status),
// the WDT, the PendSV pend bit, and the task tables handed to it.
//
// Levels and contexts:
// - timed level: one group of the timed table per 1 ms slot, run by
//   e70_sched_gmac_irq_handler inside GMAC_Handler; the slot variables are private to it.
// - main level: one group of the main-level table per call of e70_sched_main_level from the
//   application's endless loop (thread mode).
// - background level: a ring of 32 slots (31 usable), drained by e70_sched_background_run
//   from PendSV_Handler; e70_sched_queue_background may be called from any context.
// Start-up (main level, interrupts off): e70_sched_init, e70_sched_watchdog_init, then the
// table setters.  e70_sched_watchdog_isr runs in WDT_Handler.  The timestamp reads are safe
// from every context.
//
// Units: timestamps in nanoseconds since the clock started (uint64_t), coarse time in whole
// seconds (uint32_t), execution time in seconds (float).
//
// Failure: nothing stops the scheduler.  A full background ring returns False; a missing
// table runs nothing; a stopped tick is restarted by the watchdog interrupt; passed slots are
// dropped, never made up.
#pragma once

#include <stdint.h>

#include "compiler.h"  // Bool, the firmware's 8-bit truth value

// A task: no argument, no result.  A table is groups of non-null entries, each closed by a
// null entry, the table ended by a second null.
typedef void (*TASKPTR)(void);

#ifndef True
#define True ((Bool)1)
#endif
#ifndef False
#define False ((Bool)0)
#endif

// The scheduler period.
#define E70_SCHED_NS_PER_SCHED_LOOP 1000000u
#define E70_SCHED_NS_PER_SECOND 1000000000u
// GMAC_ISR/IER/IMR bit 29: the timestamp comparison matched.
#define E70_SCHED_GMAC_TSU_COMPARE 0x20000000u
// GMAC_TN holds 30 significant bits.
#define E70_SCHED_GMAC_TN_MASK 0x3FFFFFFFu
// GMAC_TISUBN: 43691/65536 ns; GMAC_TI: 6 ns per MCK cycle; together 6.6667 ns per cycle
// of the 150 MHz peripheral clock, so the timer counts real nanoseconds.
#define E70_SCHED_GMAC_TISUBN 0xAAABu
#define E70_SCHED_GMAC_TI_CNS 6u
// No comparison matches before second 10 unless the tick re-arms it.
#define E70_SCHED_GMAC_FIRST_COMPARE_SEC 10u
// WDT_MR: WDV = 1 (one 3.90625 ms count), WDFIEN, no reset, enabled, WDD = 0xFFF.
#define E70_SCHED_WDT_MR 0x0FFF1001u
// WDT_CR: key 0xA5 with WDRSTT.
#define E70_SCHED_WDT_CR_RESTART 0xA5000001u
#define E70_SCHED_BACKGROUND_RING_SLOTS 32

// Start-up, once, before interrupts are enabled: GMAC clock, timer increment, first
// comparison at second 10, comparison interrupt enabled in the GMAC.
void e70_sched_init(void);
// Start-up, right after e70_sched_init: watchdog with its interrupt, never a reset.
void e70_sched_watchdog_init(void);

// Hand over a table.  The first table of a level starts at once; a later one takes over
// when the running table wraps.
void e70_sched_set_tasks(TASKPTR* t);
void e70_sched_set_main_level_tasks(TASKPTR* t);
// Main level: runs one group of the main-level table.
void e70_sched_main_level(void);
// Runs the group under *cur, moves *cur to the next group, wrapping to *base at the end.
void e70_sched_run_tasks(TASKPTR** cur, TASKPTR** base);

// GMAC_Handler passes the GMAC_ISR value it read: bit 29 arms the next slot and runs one
// timed group; other causes are ignored.
void e70_sched_gmac_irq_handler(uint32_t gmac_isr);
// Raises the GMAC interrupt from software, as if the comparison had matched.
void e70_sched_trigger_gmac_irq(void);

// Background ring: True when queued (PendSV pended), False when the ring is full.
Bool e70_sched_queue_background(TASKPTR t);
// PendSV_Handler: True when a task ran, False when the ring was empty.
Bool e70_sched_background_run(void);

uint64_t e70_sched_get_timestamp_ns(void);
uint32_t e70_sched_get_timestamp_sec(void);

// First task of each timed group / last task of each timed group.
void e70_sched_start_time_update(void);
void e70_sched_max_exec_time_update(void);
// Longest group measured since reset.
float e70_sched_get_max_exec_time_sec(void);

// A task in every timed group restarts the watchdog; WDT_Handler calls the isr after reading
// WDT_SR.
void e70_sched_watchdog_restart(void);
void e70_sched_watchdog_isr(void);

#if defined(E70_SCHED_TEST_HOOKS)
// Unit tests only: places the stored slot where the 1 ms grid never puts it (the slot
// arithmetic is then observable for any slot value).
void e70_sched_test_place_next_slot(uint32_t seconds, uint32_t nanoseconds);
#endif
