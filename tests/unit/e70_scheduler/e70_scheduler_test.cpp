// The scheduler module on the virtual SAM E70: task-table groups and hand-over, the
// background ring, the timestamp across a seconds carry, the timed tick with its slot
// resynchronisation, the software trigger, and the watchdog restarting a stopped tick.
//
// Times are the GMAC timer's own nanoseconds (what the firmware's timestamps show), so a
// slot "at 5 ms" is where the timer reads 5000000.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board_fixture.h"
#include "e70_scheduler.h"

extern volatile uint32_t g_test_gmac_handler_entries;
extern volatile uint32_t g_test_wdt_handler_entries;
extern volatile uint32_t g_test_pendsv_handler_entries;

namespace {

using vchip::Cycles;

constexpr unsigned kGmacIrq = 39;
constexpr unsigned kWdtIrq = 4;
constexpr uint64_t kMs = 1000000;  // ns
constexpr uint64_t kSecond = 1000000000;
constexpr uint32_t kGmacBase = 0x40050000u;
constexpr uint32_t kGmacNsc = kGmacBase + 0x0DC, kGmacScl = kGmacBase + 0x0E0;

// ---------------------------------------------------------------------------------------
// Task tables, run directly.

std::string g_trace;
void task_a() { g_trace += 'A'; }
void task_b() { g_trace += 'B'; }
void task_c() { g_trace += 'C'; }

TEST(TaskTable, GroupsRunOnePerCallAndWrapAfterTheLast) {
  struct Case {
    const char* name;
    std::vector<TASKPTR> table;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"two groups", {task_a, task_b, nullptr, task_c, nullptr, nullptr}, {"AB", "C", "AB", "C"}},
      {"one group", {task_a, nullptr, nullptr}, {"A", "A", "A"}},
      {"empty table", {nullptr, nullptr}, {"", "", ""}},
      {"empty first group", {nullptr, task_a, nullptr, nullptr}, {"", "A", "", "A"}},
      // An empty group after the first ends the table: C is never reached.
      {"empty later group", {task_a, nullptr, nullptr, task_c, nullptr, nullptr}, {"A", "A"}},
  };
  for (const Case& c : cases) {
    std::vector<TASKPTR> table = c.table;
    TASKPTR* base = table.data();
    TASKPTR* cursor = base;
    for (size_t call = 0; call < c.calls.size(); ++call) {
      g_trace.clear();
      e70_sched_run_tasks(&cursor, &base);
      EXPECT_EQ(g_trace, c.calls[call]) << c.name << ", call " << call;
    }
  }
}

TEST(TaskTable, NoTableRunsNothing) {
  TASKPTR* base = nullptr;
  TASKPTR* cursor = nullptr;
  g_trace.clear();
  e70_sched_run_tasks(&cursor, &base);
  e70_sched_main_level();
  EXPECT_EQ(g_trace, "");
  EXPECT_EQ(cursor, nullptr);
}

TEST(TaskTable, NewMainLevelTableTakesOverWhenTheRunningOneWraps) {
  TASKPTR first[] = {task_a, nullptr, task_b, nullptr, nullptr};
  TASKPTR second[] = {task_c, nullptr, nullptr};
  e70_sched_set_main_level_tasks(first);
  std::string calls;
  auto call = [&] {
    g_trace.clear();
    e70_sched_main_level();
    calls += g_trace + "|";
  };
  call();
  e70_sched_set_main_level_tasks(second);
  call();
  call();
  call();
  EXPECT_EQ(calls, "A|B|C|C|");
}

// ---------------------------------------------------------------------------------------
// Fixture for everything that touches the chip.

struct GroupRun {
  int group;
  uint64_t start_ns;
};
std::vector<GroupRun> g_runs;
int g_long_group = -1;  // index of the run that lasts g_long_group_ns
uint64_t g_long_group_ns = 0;

void busy_for_ns(uint64_t duration_ns) {
  const uint64_t start = e70_sched_get_timestamp_ns();
  while (e70_sched_get_timestamp_ns() - start < duration_ns) {
  }
}

template <int Group>
void record_group() {
  const int run = static_cast<int>(g_runs.size());
  g_runs.push_back({Group, e70_sched_get_timestamp_ns()});
  if (run == g_long_group) busy_for_ns(g_long_group_ns);
}

// Each group as the applications build them: start time, watchdog restart, work, maximum.
constexpr TASKPTR kStart = e70_sched_start_time_update;
constexpr TASKPTR kRestart = e70_sched_watchdog_restart;
constexpr TASKPTR kMax = e70_sched_max_exec_time_update;
// clang-format off
TASKPTR g_three_groups[] = {
    kStart, kRestart, record_group<0>, kMax, nullptr,
    kStart, kRestart, record_group<1>, kMax, nullptr,
    kStart, kRestart, record_group<2>, kMax, nullptr,
    nullptr};
// clang-format on

class Scheduler : public vchip_test::Same70Test {
 protected:
  Scheduler() {
    g_runs.clear();
    chip.nvic().set_priority(16 + kGmacIrq, 3u << 5);
    chip.nvic().set_priority(16 + kWdtIrq, 6u << 5);
  }
  vchip::Gmac& gmac() { return chip.gmac(); }
  uint64_t timer_ns() { return gmac().timer_total_ns(); }
  void run_until_timer(uint64_t ns) { chip.run_until(gmac().cycle_when_timer_reaches(ns)); }
  // Start-up as the joint board does it: clock, table, interrupt, then the first tick.
  void start_with_trigger(TASKPTR* table) {
    e70_sched_init();
    if (table != nullptr) e70_sched_set_tasks(table);
    chip.nvic().set_enabled(kGmacIrq, true);
    e70_sched_trigger_gmac_irq();
    chip.run_for(100);
  }
  // Runs until just after the group of the slot at `slot_ns` has started.
  void run_past_slot(uint64_t slot_ns) { run_until_timer(slot_ns + 20000); }
  std::vector<uint64_t> starts_between(uint64_t begin_ns, uint64_t end_ns) const {
    std::vector<uint64_t> starts;
    for (const GroupRun& run : g_runs)
      if (run.start_ns >= begin_ns && run.start_ns < end_ns) starts.push_back(run.start_ns);
    return starts;
  }
};

// A group starts shortly after its slot: the comparison ignores the low 8 bits of the
// nanoseconds (up to 255 ns early) and the interrupt entry and the handler's register
// accesses take about a microsecond.
::testing::AssertionResult starts_at_slot(uint64_t start_ns, uint64_t slot_ns) {
  if (start_ns + 256 >= slot_ns && start_ns <= slot_ns + 3000) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "group started at " << start_ns << " ns, slot is at " << slot_ns << " ns";
}

// ---------------------------------------------------------------------------------------
// Background ring.

std::vector<int> g_background_order;
std::vector<uint32_t> g_background_drain;

template <int N>
void background_task() {
  g_background_order.push_back(N);
  g_background_drain.push_back(static_cast<uint32_t>(g_test_pendsv_handler_entries));
}

template <int... N>
constexpr std::array<TASKPTR, sizeof...(N)> background_tasks(std::integer_sequence<int, N...>) {
  return {background_task<N>...};
}
const auto kBackgroundTasks = background_tasks(std::make_integer_sequence<int, 32>{});

void queue_inner_task() {
  background_task<100>();
  EXPECT_EQ(e70_sched_queue_background(background_task<101>), True);
}

TEST_F(Scheduler, BackgroundRingHoldsThirtyOneTasksAndRunsThemInOrder) {
  for (int round = 0; round < 2; ++round) {  // the second round starts mid-ring and wraps
    g_background_order.clear();
    chip.cpu_set_primask(true);  // nothing drains while the ring fills
    for (int i = 0; i < 31; ++i)
      EXPECT_EQ(e70_sched_queue_background(kBackgroundTasks[i]), True) << "task " << i;
    EXPECT_TRUE(chip.nvic().pending_exception(14));
    chip.nvic().set_pending_exception(14, false);
    EXPECT_EQ(e70_sched_queue_background(kBackgroundTasks[31]), False);
    EXPECT_FALSE(chip.nvic().pending_exception(14)) << "a refused task must not pend PendSV";
    chip.nvic().set_pending_exception(14, true);
    chip.cpu_set_primask(false);  // PendSV drains the ring
    std::vector<int> expected;
    for (int i = 0; i < 31; ++i) expected.push_back(i);
    EXPECT_EQ(g_background_order, expected) << "round " << round;
    EXPECT_EQ(e70_sched_background_run(), False);
  }
}

TEST_F(Scheduler, TaskQueuedFromABackgroundTaskRunsInTheSameDrain) {
  EXPECT_EQ(e70_sched_queue_background(queue_inner_task), True);
  chip.run_for(100);
  EXPECT_EQ(g_background_order, (std::vector<int>{100, 101}));
  ASSERT_EQ(g_background_drain.size(), 2u);
  EXPECT_EQ(g_background_drain[0], g_background_drain[1]);
}

// ---------------------------------------------------------------------------------------
// Timestamps.

TEST_F(Scheduler, TimestampNeverGoesBackAcrossASecondsCarry) {
  e70_sched_init();
  // This run lasts 41 s; the watchdog's reset value would reset the chip at 16 s.
  chip.wdt().write(0x4, 0x00008000, 4);  // WDT_MR: WDDIS
  unsigned reads_with_a_carry_inside = 0;
  // Each read is TSL, TN, TSL at 40 cycles apart (thread level); moving the carry across
  // all three reads puts it between the seconds and nanoseconds readings at some phase.
  for (Cycles phase = 0; phase <= 160; phase += 4) {
    const uint64_t second = (phase / 4 + 1) * kSecond;
    chip.run_until(gmac().cycle_when_timer_reaches(second) - phase);
    const uint64_t before = timer_ns();
    const uint64_t accesses = chip.access_count();
    const uint64_t timestamp = e70_sched_get_timestamp_ns();
    const uint64_t after = timer_ns();
    EXPECT_GE(timestamp, before) << "phase " << phase;
    EXPECT_LE(timestamp, after) << "phase " << phase;
    if (chip.access_count() - accesses > 3) ++reads_with_a_carry_inside;
  }
  EXPECT_GT(reads_with_a_carry_inside, 0u) << "no phase put the carry inside a reading";
  chip.run_for(100000);  // clear of the last carry: the coarse time is the seconds count
  const uint32_t coarse = e70_sched_get_timestamp_sec();
  EXPECT_EQ(coarse, static_cast<uint32_t>(timer_ns() / kSecond));
  EXPECT_EQ(coarse, 41u);
}

// ---------------------------------------------------------------------------------------
// The timed tick.

TEST_F(Scheduler, TriggerRunsTheFirstGroupAtOnceThenOneGroupPerMillisecond) {
  start_with_trigger(g_three_groups);
  run_until_timer(5 * kMs + 500000);
  ASSERT_EQ(g_runs.size(), 6u);
  EXPECT_LT(g_runs[0].start_ns, 10000u);
  for (size_t i = 1; i < g_runs.size(); ++i) {
    EXPECT_TRUE(starts_at_slot(g_runs[i].start_ns, i * kMs)) << "run " << i;
    EXPECT_EQ(g_runs[i].group, static_cast<int>(i % 3));
  }
}

TEST_F(Scheduler, TicksWithoutATableStillRearmTheComparison) {
  start_with_trigger(nullptr);
  run_until_timer(10 * kMs + 500000);
  EXPECT_EQ(g_test_gmac_handler_entries, 11u);  // the trigger and slots 1..10 ms
  EXPECT_NE(gmac().compare_match_cycle(), vchip::kNever);
  e70_sched_set_tasks(g_three_groups);
  run_until_timer(12 * kMs + 500000);
  ASSERT_EQ(g_runs.size(), 2u);
  EXPECT_TRUE(starts_at_slot(g_runs[0].start_ns, 11 * kMs));
  EXPECT_EQ(g_runs[0].group, 0);
}

TASKPTR g_first_of_two[] = {record_group<0>, nullptr, record_group<1>, nullptr, nullptr};
TASKPTR g_replacement[] = {record_group<7>, nullptr, nullptr};

TEST_F(Scheduler, NewTimedTableTakesOverWhenTheRunningOneWraps) {
  start_with_trigger(g_first_of_two);
  e70_sched_set_tasks(g_replacement);
  run_until_timer(3 * kMs + 500000);
  std::vector<int> groups;
  for (const GroupRun& run : g_runs) groups.push_back(run.group);
  EXPECT_EQ(groups, (std::vector<int>{0, 1, 7, 7}));
}

TEST_F(Scheduler, SlotCarriesIntoTheNextSecond) {
  // Slot 999 ms + 1 ms: the nanoseconds reach 10^9 and become second 1, nanosecond 0.
  start_with_trigger(g_three_groups);
  run_past_slot(999 * kMs);
  EXPECT_EQ(gmac().read(0x0E0, 4), 1u);  // GMAC_SCL
  EXPECT_EQ(gmac().read(0x0DC, 4), 0u);  // GMAC_NSC
  run_past_slot(kSecond);
  EXPECT_TRUE(starts_at_slot(g_runs.back().start_ns, kSecond));
  EXPECT_EQ(g_runs.size(), 1001u);
}

TEST_F(Scheduler, SlotHalfAMillisecondBeforeASecondMovesHalfAMillisecondIntoTheNext) {
  e70_sched_init();
  e70_sched_set_tasks(g_three_groups);
  chip.nvic().set_enabled(kGmacIrq, true);
  run_until_timer(999200000);  // the tick comes before its slot, so it is not resynchronised
  e70_sched_test_place_next_slot(0, 999500000);
  e70_sched_trigger_gmac_irq();
  chip.run_for(100);
  EXPECT_EQ(gmac().read(0x0E0, 4), 1u);            // GMAC_SCL: second 1
  EXPECT_EQ(gmac().read(0x0DC, 4), 500000u >> 8);  // GMAC_NSC: 0.5 ms
  run_until_timer(kSecond + 900000);
  ASSERT_EQ(g_runs.size(), 2u);
  EXPECT_TRUE(starts_at_slot(g_runs[1].start_ns, kSecond + 500000));
}

TEST_F(Scheduler, TickFarBehindArmsTheFirstMillisecondAfterNowAndRunsOneGroup) {
  start_with_trigger(g_three_groups);
  run_past_slot(10 * kMs);
  // The interrupt is held off for 0.7 s: the 11 ms comparison matches meanwhile and its
  // tick is taken late.
  chip.nvic().set_enabled(kGmacIrq, false);
  run_until_timer(10 * kMs + 700 * kMs + 300000);
  const size_t runs_before = g_runs.size();
  chip.nvic().set_enabled(kGmacIrq, true);
  run_until_timer(712 * kMs + 500000);
  const std::vector<uint64_t> late = starts_between(11 * kMs, 713 * kMs);
  ASSERT_EQ(late.size(), 3u);
  EXPECT_EQ(g_runs.size(), runs_before + 3);
  EXPECT_LT(late[0] - (710 * kMs + 300000), 5000u);  // the late tick: one group
  EXPECT_TRUE(starts_at_slot(late[1], 711 * kMs));   // then the next whole millisecond
  EXPECT_TRUE(starts_at_slot(late[2], 712 * kMs));
}

TEST_F(Scheduler, GroupOfTwoAndAHalfPeriodsSkipsThePassedSlot) {
  g_long_group = 5;  // the group of the 5 ms slot
  g_long_group_ns = 2500000;
  start_with_trigger(g_three_groups);
  run_until_timer(10 * kMs);
  const std::vector<uint64_t> starts = starts_between(4 * kMs + kMs / 2, 10 * kMs);
  ASSERT_GE(starts.size(), 3u);
  EXPECT_TRUE(starts_at_slot(starts[0], 5 * kMs));
  // The next group follows at once (its slot, 6 ms, matched during the long group) ...
  EXPECT_LT(starts[1] - (starts[0] + 2500000), 5000u);
  // ... 7 ms has passed meanwhile and is dropped; the group after runs at 8 ms.
  EXPECT_TRUE(starts_at_slot(starts[2], 8 * kMs));
  EXPECT_EQ(starts.size(), 4u);  // 5, 7.5, 8 and 9 ms
  EXPECT_NEAR(e70_sched_get_max_exec_time_sec(), 2.5e-3, 3e-6);
}

TEST_F(Scheduler, SoftwareTriggerWhileArmedRunsAGroupAtOnceAndReplacesTheSlot) {
  start_with_trigger(g_three_groups);
  run_until_timer(20 * kMs + 300000);  // slot 21 ms is armed
  const size_t runs_before = g_runs.size();
  e70_sched_trigger_gmac_irq();
  chip.run_for(100);
  ASSERT_EQ(g_runs.size(), runs_before + 1);
  EXPECT_LT(g_runs.back().start_ns - (20 * kMs + 300000), 3000u);
  run_until_timer(24 * kMs + 500000);
  const std::vector<uint64_t> starts = starts_between(20 * kMs + 500000, 25 * kMs);
  ASSERT_EQ(starts.size(), 3u);  // nothing at 21 ms: the trigger took its group
  EXPECT_TRUE(starts_at_slot(starts[0], 22 * kMs));
  EXPECT_TRUE(starts_at_slot(starts[1], 23 * kMs));
  EXPECT_TRUE(starts_at_slot(starts[2], 24 * kMs));
  for (size_t i = 1; i < g_runs.size(); ++i)
    EXPECT_EQ(g_runs[i].group, (g_runs[i - 1].group + 1) % 3) << "table order broken at " << i;
}

// ---------------------------------------------------------------------------------------
// The watchdog.

class SchedulerWithWatchdog : public Scheduler {
 protected:
  // Start-up as the motor controller does it: nothing raises the first tick.
  void start_without_trigger() {
    e70_sched_init();
    e70_sched_watchdog_init();
    watchdog_started_ns = timer_ns();
    e70_sched_set_tasks(g_three_groups);
    chip.nvic().set_enabled(kGmacIrq, true);
    chip.nvic().set_enabled(kWdtIrq, true);
  }
  static constexpr uint64_t kWatchdogCountNs = 3906250;  // 128 / 32768 s
  uint64_t watchdog_started_ns = 0;
};

TEST_F(SchedulerWithWatchdog, FirstTickComesFromTheWatchdog) {
  start_without_trigger();
  run_until_timer(8 * kMs + 500000);
  ASSERT_EQ(g_runs.size(), 6u);  // the watchdog's tick at 3.9 ms, then slots 4..8 ms
  EXPECT_NEAR(static_cast<double>(g_runs[0].start_ns),
              static_cast<double>(watchdog_started_ns + kWatchdogCountNs), 5000.0);
  for (size_t i = 1; i < g_runs.size(); ++i)
    EXPECT_TRUE(starts_at_slot(g_runs[i].start_ns, (3 + i) * kMs));
  EXPECT_EQ(g_test_wdt_handler_entries, 1u);
  // The groups restart the watchdog from then on.
  run_until_timer(100 * kMs);
  EXPECT_EQ(g_test_wdt_handler_entries, 1u);
  EXPECT_EQ(chip.wdt().expiries(), 1u);
}

TEST_F(SchedulerWithWatchdog, WatchdogRestartsAStoppedTick) {
  start_without_trigger();
  run_past_slot(30 * kMs);
  // A lost comparison: the armed slot is moved behind the clock, so no match comes.
  chip.cpu_write(kGmacNsc, 0, 4);
  chip.cpu_write(kGmacScl, 0, 4);
  const uint64_t last_group = g_runs.back().start_ns;
  run_until_timer(40 * kMs + 500000);
  const std::vector<uint64_t> starts = starts_between(30 * kMs + 100000, 41 * kMs);
  // The watchdog's tick at 33.9 ms finds the stored slot (32 ms) passed and resynchronises
  // to 34 ms; the slots follow from there.
  ASSERT_EQ(starts.size(), 8u);
  EXPECT_NEAR(static_cast<double>(starts[0]), static_cast<double>(last_group + kWatchdogCountNs),
              5000.0);
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_TRUE(starts_at_slot(starts[i], (33 + i) * kMs));
  EXPECT_EQ(g_test_wdt_handler_entries, 2u);  // the first tick and this one
}

}  // namespace
