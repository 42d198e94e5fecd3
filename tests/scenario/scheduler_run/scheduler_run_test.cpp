// Ten seconds of the scheduler on the virtual SAM E70 at its 1 ms period: every slot runs
// exactly one group, and the reported maximum execution time is the longest group.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "board_fixture.h"
#include "e70_scheduler.h"
#include "firmware_runner.h"

int firmware_main();

extern volatile uint32_t g_run_groups;
extern uint64_t g_run_group_start_ns[];
extern uint64_t g_run_group_end_ns[];
extern volatile uint32_t g_run_gmac_handler_entries;
extern volatile uint32_t g_run_wdt_handler_entries;

namespace {

constexpr uint64_t kMs = 1000000;  // ns of the scheduler clock
constexpr uint32_t kLongestGroup = 5000;

class SchedulerRun : public vchip_test::Same70Test {};

TEST_F(SchedulerRun, TenSecondsAtOneMillisecondRunOneGroupPerSlot) {
  vchip::FirmwareRunner runner(chip, [] { firmware_main(); });
  ASSERT_EQ(runner.run_for(chip.cycles_from_seconds(1e-3)), vchip::FirmwareRunner::State::Paused);
  // The run ends half a slot before the scheduler clock reads 10 s.
  const vchip::Cycles end = chip.gmac().cycle_when_timer_reaches(10000 * kMs - kMs / 2);
  ASSERT_EQ(runner.run_until(end), vchip::FirmwareRunner::State::Paused) << runner.stop_message();

  const uint32_t groups = g_run_groups;
  EXPECT_EQ(groups, 10000u);
  EXPECT_EQ(g_run_gmac_handler_entries, groups);
  // Slot k of the run is the whole millisecond nearest its group's start: 0 for the group
  // the start-up trigger runs at once, then 1 ms, 2 ms, ...  Each slot has one group.
  std::vector<unsigned> groups_in_slot(10000, 0);
  for (uint32_t i = 0; i < groups && i < 12000; ++i) {
    const uint64_t slot = (g_run_group_start_ns[i] + kMs / 2) / kMs;
    ASSERT_LT(slot, groups_in_slot.size()) << "group " << i;
    ++groups_in_slot[slot];
    // Up to 255 ns early (the comparison's resolution), a few microseconds late at most.
    const int64_t lateness_ns =
        static_cast<int64_t>(g_run_group_start_ns[i]) - static_cast<int64_t>(slot * kMs);
    EXPECT_GE(lateness_ns, -255) << "group " << i;
    EXPECT_LE(lateness_ns, 5000) << "group " << i;
  }
  for (size_t slot = 0; slot < groups_in_slot.size(); ++slot)
    EXPECT_EQ(groups_in_slot[slot], 1u) << "slot " << slot;

  // The longest group, measured from its own timestamps, against the module's maximum.
  uint64_t longest_ns = 0;
  uint32_t longest_group = 0;
  for (uint32_t i = 0; i < groups; ++i) {
    const uint64_t duration = g_run_group_end_ns[i] - g_run_group_start_ns[i];
    if (duration > longest_ns) {
      longest_ns = duration;
      longest_group = i;
    }
  }
  EXPECT_EQ(longest_group, kLongestGroup);
  const double reported_s = e70_sched_get_max_exec_time_sec();
  // The module's measurement spans the whole group (from its first task to its last), a
  // few register reads more than the work itself.
  EXPECT_GE(reported_s, static_cast<double>(longest_ns) * 1e-9 * (1 - 1e-6));
  EXPECT_LE(reported_s, static_cast<double>(longest_ns + 2000) * 1e-9);
  std::printf("groups %u, longest group %u: %.3f us measured, %.3f us reported\n", groups,
              longest_group, static_cast<double>(longest_ns) * 1e-3, reported_s * 1e6);

  // Every group restarted the watchdog in time.
  EXPECT_EQ(g_run_wdt_handler_entries, 0u);
  EXPECT_EQ(chip.wdt().expiries(), 0u);
}

}  // namespace
