// What each TC3 compare event does in the brevant image: the red-LED blink code of the
// fault word (the highest fault bit wins) and the switch debounce (six low readings 40 ms
// apart), and how a fault holds a debounce back until it clears.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "main.h"

namespace {

// The switch as the debounce reads it, one level per reading; reading past the script is
// a test error.
std::vector<bool> g_switch_low_script;
size_t g_switch_reads = 0;
Bool scripted_switch() {
  EXPECT_LT(g_switch_reads, g_switch_low_script.size()) << "the switch was read once too often";
  const bool low =
      g_switch_reads < g_switch_low_script.size() && g_switch_low_script[g_switch_reads];
  ++g_switch_reads;
  return low;
}

// One TC3 event; whether it ended a blink cycle cut short is kept in g_blink_ended.
Bool g_blink_ended = false;
tc3_action_t tc3_event(fault_status_t faults) {
  return tc3_next_action(faults, scripted_switch, &g_blink_ended);
}

// Red flashes in one blink cycle of `faults`: steps until a cycle starts (a dark phase),
// then the toggles until the next dark phase; 2n + 1 toggles light the LED n + 1 times.
int flashes_per_cycle(fault_status_t faults) {
  int guard = 0;
  while (tc3_event(faults) != TC3_BLINK_DARK && ++guard < 100) {
  }
  int toggles = 0;
  tc3_action_t action;
  while ((action = tc3_event(faults)) == TC3_BLINK_TOGGLE) ++toggles;
  EXPECT_EQ(action, TC3_BLINK_DARK);
  EXPECT_EQ(toggles % 2, 1) << "the LED would end the cycle lit";
  return (toggles + 1) / 2;
}

TEST(BlinkCode, FlashesOfTheHighestFaultBit) {
  const struct {
    fault_status_t faults;
    int flashes;
  } cases[] = {
      {JOINT_LIMIT_FAULT, 1},
      {ANGLE_SENSOR_FAULT, 2},
      {MOTOR_CURRENT_FAULT, 3},
      {BATTERY_CURRENT_FAULT_NEG, 4},
      {BATTERY_CURRENT_FAULT_POS, 5},
      {JOINT_LIMIT_FAULT | MOTOR_CURRENT_FAULT, 3},  // two faults at once: the higher code
      {JOINT_LIMIT_FAULT | ANGLE_SENSOR_FAULT, 2},
      {0x1F, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(flashes_per_cycle(c.faults), c.flashes) << int(c.faults);
  EXPECT_EQ(g_switch_reads, 0u) << "a fault cycle reads no switch";
}

TEST(BlinkCode, RepeatsEveryCycle) {
  for (int cycle = 0; cycle < 3; ++cycle) EXPECT_EQ(flashes_per_cycle(MOTOR_CURRENT_FAULT), 3);
}

TEST(BlinkCode, AFaultClearedInTheMiddleOfACycleEndsItAndTheNextStartsAfresh) {
  DebouncingInEffect = false;
  // One whole cycle ends in the dark phase of the next; then its first flash.
  EXPECT_EQ(flashes_per_cycle(MOTOR_CURRENT_FAULT), 3);
  EXPECT_EQ(tc3_event(MOTOR_CURRENT_FAULT), TC3_BLINK_TOGGLE);  // red on
  EXPECT_FALSE(g_blink_ended);
  // The error line went high again: the next event switches red off and stops.
  EXPECT_EQ(tc3_event(NO_FAULT), TC3_STOP);
  EXPECT_TRUE(g_blink_ended);
  EXPECT_EQ(tc3_event(NO_FAULT), TC3_STOP);
  EXPECT_FALSE(g_blink_ended) << "only the first event after the cycle ends it";
  // The next fault shows its whole code from a dark phase.
  EXPECT_EQ(tc3_event(JOINT_LIMIT_FAULT), TC3_BLINK_DARK);
  EXPECT_EQ(flashes_per_cycle(JOINT_LIMIT_FAULT), 1);
}

void start_debounce() {
  // As run_debouncer leaves the state (its timer writes are TC3_Handler's affair).
  DebounceCntr = 5;
  DebouncingInEffect = true;
  g_isKeyPressed = false;
}

std::string run_without_fault(const std::vector<bool>& switch_low) {
  g_switch_low_script = switch_low;
  g_switch_reads = 0;
  std::string actions;
  for (size_t step = 0; step < switch_low.size() + 1; ++step) {
    const tc3_action_t action = tc3_event(NO_FAULT);
    actions += action == TC3_DEBOUNCE_AGAIN ? 'a' : action == TC3_STOP ? 's' : '?';
    if (action == TC3_STOP) break;
  }
  return actions;
}

TEST(Debounce, SixLowReadingsMakeOnePress) {
  const struct {
    std::vector<bool> low;
    std::string actions;  // a: re-check in 40 ms, s: compare interrupt off
    bool pressed;
  } cases[] = {
      {{true, true, true, true, true, true}, "aaaaas", true},
      {{true, true, true, false}, "aaas", false},  // released at the fourth re-check
      {{false}, "s", false},
      {{true, true, true, true, true, false}, "aaaaas", false},  // released at the last one
  };
  for (const auto& c : cases) {
    start_debounce();
    EXPECT_EQ(run_without_fault(c.low), c.actions);
    EXPECT_EQ(g_switch_reads, c.low.size());
    EXPECT_EQ(bool(g_isKeyPressed), c.pressed) << c.actions;
    EXPECT_FALSE(DebouncingInEffect);
  }
}

TEST(Debounce, NoDebounceRunningStopsTheCompareWithoutReadingTheSwitch) {
  DebouncingInEffect = false;
  g_switch_low_script.clear();
  g_switch_reads = 0;
  EXPECT_EQ(tc3_event(NO_FAULT), TC3_STOP);
  EXPECT_EQ(g_switch_reads, 0u);
}

TEST(Debounce, StartedDuringAFaultCompletesOnlyAfterItClears) {
  start_debounce();
  g_switch_low_script.assign(6, true);
  g_switch_reads = 0;
  // While the error line is low, every event serves the blink code only.
  for (int step = 0; step < 20; ++step) {
    const tc3_action_t action = tc3_event(MOTOR_CURRENT_FAULT);
    EXPECT_TRUE(action == TC3_BLINK_DARK || action == TC3_BLINK_TOGGLE) << step;
  }
  EXPECT_EQ(g_switch_reads, 0u);
  EXPECT_EQ(DebounceCntr, 5u);
  EXPECT_TRUE(DebouncingInEffect);
  EXPECT_FALSE(g_isKeyPressed);
  // Cleared: the debounce takes up its six readings.
  std::string actions;
  for (int step = 0; step < 6; ++step)
    actions += tc3_event(NO_FAULT) == TC3_DEBOUNCE_AGAIN ? 'a' : 's';
  EXPECT_EQ(actions, "aaaaas");
  EXPECT_TRUE(g_isKeyPressed);
}

}  // namespace
