// A firmware image made only of the scheduler: start-up as the joint board does it, one
// timed table whose groups are built as the applications build theirs (start time,
// watchdog restart, work, maximum), the three scheduler vectors, and a main loop that runs
// the (empty) main level and sleeps.  Every group records when its work began and ended.
#include "chip.h"
#include "e70_scheduler.h"
#include "intrinsics.h"
#include "nvic.h"

#define SCHEDULER_RUN_MAX_GROUPS 12000u
// The group that works longest, and for how long; every other group works less than 100 us.
#define SCHEDULER_RUN_LONGEST_GROUP 5000u
#define SCHEDULER_RUN_LONGEST_WORK_NS 412000u

volatile uint32_t g_run_groups = 0;
uint64_t g_run_group_start_ns[SCHEDULER_RUN_MAX_GROUPS];
uint64_t g_run_group_end_ns[SCHEDULER_RUN_MAX_GROUPS];
volatile uint32_t g_run_gmac_handler_entries = 0;
volatile uint32_t g_run_wdt_handler_entries = 0;

static uint32_t work_ns_of_group(uint32_t group) {
  if (group == SCHEDULER_RUN_LONGEST_GROUP) return SCHEDULER_RUN_LONGEST_WORK_NS;
  return (group * 7919u) % 100u * 1000u;  // 0..99 us, scattered
}

static void record_and_work(void) {
  const uint32_t group = g_run_groups;
  const uint64_t start = e70_sched_get_timestamp_ns();
  const uint32_t work_ns = work_ns_of_group(group);
  while (e70_sched_get_timestamp_ns() - start < work_ns) {
  }
  if (group < SCHEDULER_RUN_MAX_GROUPS) {
    g_run_group_start_ns[group] = start;
    g_run_group_end_ns[group] = e70_sched_get_timestamp_ns();
  }
  g_run_groups = group + 1;
}

static constexpr TASKPTR kStart = e70_sched_start_time_update;
static constexpr TASKPTR kRestart = e70_sched_watchdog_restart;
static constexpr TASKPTR kMax = e70_sched_max_exec_time_update;
// clang-format off
static TASKPTR s_timed_tasks[] = {
    kStart, kRestart, record_and_work, kMax, NULL,
    kStart, kRestart, record_and_work, kMax, NULL,
    NULL};
// clang-format on
static TASKPTR s_main_level_tasks[] = {NULL, NULL};

extern "C" void GMAC_Handler(void) {
  g_run_gmac_handler_entries = g_run_gmac_handler_entries + 1;
  e70_sched_gmac_irq_handler(GMAC->GMAC_ISR);
}

extern "C" void WDT_Handler(void) {
  g_run_wdt_handler_entries = g_run_wdt_handler_entries + 1;
  // Reading the status clears the expiry flag (a value, not a discarded expression: the
  // host build reads a register only where its value is used).
  const uint32_t status = WDT->WDT_SR;
  (void)status;
  e70_sched_watchdog_isr();
}

extern "C" void PendSV_Handler(void) {
  while (e70_sched_background_run()) {
  }
}

int main(void) {
  e70_sched_set_tasks(s_timed_tasks);
  e70_sched_set_main_level_tasks(s_main_level_tasks);
  NVIC_ClearPendingIRQ(GMAC_IRQn);
  NVIC_ClearPendingIRQ(WDT_IRQn);
  NVIC_SetPriority(GMAC_IRQn, 3);
  NVIC_SetPriority(WDT_IRQn, 6);
  NVIC_EnableIRQ(GMAC_IRQn);
  NVIC_EnableIRQ(WDT_IRQn);
  e70_sched_init();
  e70_sched_watchdog_init();
  e70_sched_trigger_gmac_irq();
  for (;;) {
    e70_sched_main_level();
    __WFI();
  }
}
