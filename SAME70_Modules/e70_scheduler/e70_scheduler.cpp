#include "e70_scheduler.h"

#include <stddef.h>

#include "chip.h"
#include "pmc.h"

// Timed level.  The bases are written by the setters (start-up); each cursor is advanced
// only by its own level.
static TASKPTR* s_timed_tasks = NULL;
static TASKPTR* s_timed_cur_task = NULL;
static TASKPTR* s_main_level_tasks = NULL;
static TASKPTR* s_main_level_cur_task = NULL;

// Background ring.  Put is written only by the queueing side, get only by the running side;
// the slots and both indices are volatile so a task is stored before put moves past it.
static TASKPTR volatile s_background_task_ring[E70_SCHED_BACKGROUND_RING_SLOTS];
static TASKPTR volatile* volatile s_background_task_put = s_background_task_ring;
static TASKPTR volatile* volatile s_background_task_get = s_background_task_ring;

static const uint32_t s_e70_ns_per_sched_loop = E70_SCHED_NS_PER_SCHED_LOOP;
// The next slot time; private to the GMAC handler.
static uint32_t s_next_sched_ns = 0;
static uint32_t s_next_sched_sec = 0;
// Written by the timed level only; read from any context.
static uint64_t s_e70_sched_start_time_ns = 0;
static volatile uint64_t s_e70_sched_max_exec_ns = 0;

static_assert(E70_SCHED_NS_PER_SECOND % E70_SCHED_NS_PER_SCHED_LOOP == 0,
              "slots must lie on whole multiples of the period in every second");

// One consistent reading of the timer: the seconds around the nanoseconds agree.
static void read_timer(uint32_t* seconds, uint32_t* nanoseconds) {
  uint32_t sec;
  uint32_t ns;
  do {
    sec = GMAC->GMAC_TSL;
    ns = GMAC->GMAC_TN & E70_SCHED_GMAC_TN_MASK;
  } while (sec != GMAC->GMAC_TSL);
  *seconds = sec;
  *nanoseconds = ns;
}

static uint64_t as_timestamp_ns(uint32_t seconds, uint32_t nanoseconds) {
  return (uint64_t)seconds * E70_SCHED_NS_PER_SECOND + nanoseconds;
}

// Keeps a slot's nanoseconds within one second.
static void normalise_next_slot(void) {
  if (s_next_sched_ns > E70_SCHED_NS_PER_SECOND - 1u) {
    s_next_sched_ns -= E70_SCHED_NS_PER_SECOND;
    s_next_sched_sec += 1u;
  }
}

void e70_sched_init(void) {
  pmc_enable_periph_clk(ID_GMAC);
  GMAC->GMAC_TISUBN = E70_SCHED_GMAC_TISUBN;
  GMAC->GMAC_TI = E70_SCHED_GMAC_TI_CNS;
  GMAC->GMAC_SCL = E70_SCHED_GMAC_FIRST_COMPARE_SEC;
  GMAC->GMAC_IER = E70_SCHED_GMAC_TSU_COMPARE;
}

void e70_sched_watchdog_init(void) { WDT->WDT_MR = E70_SCHED_WDT_MR; }

void e70_sched_set_tasks(TASKPTR* t) {
  if (s_timed_tasks == NULL) s_timed_cur_task = t;
  s_timed_tasks = t;
}

void e70_sched_set_main_level_tasks(TASKPTR* t) {
  if (s_main_level_tasks == NULL) s_main_level_cur_task = t;
  s_main_level_tasks = t;
}

void e70_sched_run_tasks(TASKPTR** cur, TASKPTR** base) {
  if (*cur == NULL) return;
  for (;;) {
    const TASKPTR task = **cur;
    *cur += 1;
    if (task == NULL) break;
    task();
  }
  // A null right after the group's closing null ends the table.
  if (**cur == NULL) *cur = *base;
}

void e70_sched_main_level(void) {
  e70_sched_run_tasks(&s_main_level_cur_task, &s_main_level_tasks);
}

void e70_sched_gmac_irq_handler(uint32_t gmac_isr) {
  if ((gmac_isr & E70_SCHED_GMAC_TSU_COMPARE) == 0) return;

  s_next_sched_ns += s_e70_ns_per_sched_loop;
  normalise_next_slot();

  for (;;) {
    uint32_t seconds;
    uint32_t nanoseconds;
    read_timer(&seconds, &nanoseconds);
    const uint64_t now = as_timestamp_ns(seconds, nanoseconds);
    const uint64_t next = as_timestamp_ns(s_next_sched_sec, s_next_sched_ns);
    if (next >= now) break;
    // The slot has passed: move to the first period boundary of this second after now,
    // then compare again with a fresh reading.
    s_next_sched_sec = seconds;
    s_next_sched_ns = (nanoseconds / s_e70_ns_per_sched_loop + 1u) * s_e70_ns_per_sched_loop;
    normalise_next_slot();
  }

  GMAC->GMAC_NSC = s_next_sched_ns >> 8;
  GMAC->GMAC_SCL = s_next_sched_sec;

  e70_sched_run_tasks(&s_timed_cur_task, &s_timed_tasks);
}

void e70_sched_trigger_gmac_irq(void) {
  // Writing the mask register sets the named status bits on this chip.
  GMAC->GMAC_IMR = E70_SCHED_GMAC_TSU_COMPARE;
}

static TASKPTR volatile* next_ring_slot(TASKPTR volatile* slot) {
  return slot + 1 == s_background_task_ring + E70_SCHED_BACKGROUND_RING_SLOTS
             ? s_background_task_ring
             : slot + 1;
}

Bool e70_sched_queue_background(TASKPTR t) {
  TASKPTR volatile* const put = s_background_task_put;
  const ptrdiff_t get_minus_put = s_background_task_get - put;
  if (get_minus_put == 1 || get_minus_put == 1 - E70_SCHED_BACKGROUND_RING_SLOTS) return False;
  *put = t;
  s_background_task_put = next_ring_slot(put);
  // Written, not read-modified: the other ICSR bits are pend/clear commands of their own.
  SCB->ICSR = SCB_ICSR_PENDSVSET_Msk;
  return True;
}

Bool e70_sched_background_run(void) {
  TASKPTR volatile* const get = s_background_task_get;
  if (get == s_background_task_put) return False;
  const TASKPTR task = *get;
  s_background_task_get = next_ring_slot(get);
  task();
  return True;
}

uint64_t e70_sched_get_timestamp_ns(void) {
  uint32_t seconds;
  uint32_t nanoseconds;
  read_timer(&seconds, &nanoseconds);
  return as_timestamp_ns(seconds, nanoseconds);
}

uint32_t e70_sched_get_timestamp_sec(void) { return GMAC->GMAC_TSL; }

void e70_sched_start_time_update(void) { s_e70_sched_start_time_ns = e70_sched_get_timestamp_ns(); }

void e70_sched_max_exec_time_update(void) {
  const uint64_t elapsed = e70_sched_get_timestamp_ns() - s_e70_sched_start_time_ns;
  if (elapsed > s_e70_sched_max_exec_ns) s_e70_sched_max_exec_ns = elapsed;
}

float e70_sched_get_max_exec_time_sec(void) { return (float)s_e70_sched_max_exec_ns * 1e-9f; }

void e70_sched_watchdog_restart(void) { WDT->WDT_CR = E70_SCHED_WDT_CR_RESTART; }

void e70_sched_watchdog_isr(void) {
  e70_sched_trigger_gmac_irq();
  e70_sched_watchdog_restart();
}

#if defined(E70_SCHED_TEST_HOOKS)
void e70_sched_test_place_next_slot(uint32_t seconds, uint32_t nanoseconds) {
  s_next_sched_sec = seconds;
  s_next_sched_ns = nanoseconds;
}
#endif
