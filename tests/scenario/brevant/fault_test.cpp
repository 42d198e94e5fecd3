// Faults: the error line low gives three flashes per cycle and clears when it goes high
// (the drive is not stopped by it); two faults at once blink the higher code; a dead angle
// sensor at start-up prints its message, blinks two flashes and stops the main level
// while the interrupts run; a debounce started during a fault completes only after it
// clears; a stage that latches on a fault stays latched.
#include <cmath>

#include "brevant_scenario.h"

namespace brevant_scenario {
namespace {

using vboards::Led;

TEST_F(BrevantScenario, ErrorLineLowGivesThreeFlashesAndClearsWhenItGoesHigh) {
  start_engaged();
  run_for_ms(50);
  const double low_s = now_s();
  board().set_error_line_pulled_low(true);
  run_for_ms(5);
  EXPECT_NE(g_faultStatus & kMotorCurrentFault, 0u);
  run_until_s(low_s + 6.0);  // 2.25 s a cycle: 1 s dark, five 250 ms steps
  EXPECT_EQ(flashes_per_cycle(board().led_history(Led::kRed), low_s, now_s()),
            (std::vector<unsigned>{3, 3}));
  EXPECT_TRUE(g_isControllerEngaged) << "the image does not stop the drive on the error line";
  EXPECT_FALSE(board().sample().stage_latched);
  board().set_error_line_pulled_low(false);
  run_for_ms(5);
  EXPECT_EQ(g_faultStatus, 0u);
  run_for_ms(1500);  // the blink in progress ends at its next step
  const size_t changes = board().led_history(Led::kRed).size();
  run_for_ms(3000);
  EXPECT_EQ(board().led_history(Led::kRed).size(), changes) << "no more flashes";
}

TEST_F(BrevantScenario, TwoFaultsAtOnceBlinkTheHigherCode) {
  start_engaged();
  move_rotor_to_count(78507);  // joint limit: one flash on its own
  ASSERT_NE(g_faultStatus & kJointLimitFault, 0u);
  board().set_error_line_pulled_low(true);
  const double both_s = now_s();
  run_until_s(both_s + 6.0);
  EXPECT_EQ(g_faultStatus, kJointLimitFault | kMotorCurrentFault);
  const auto cycles = flashes_per_cycle(board().led_history(Led::kRed), both_s, now_s());
  ASSERT_GE(cycles.size(), 2u);
  for (unsigned n : cycles) EXPECT_EQ(n, 3u);
}

TEST_F(BrevantScenario, ADeadAngleSensorStopsTheMainLevelWithTwoFlashes) {
  vboards::BrevantSettings settings;
  settings.angle_sensor_dead = true;
  start(settings);
  run_until_s(0.2);
  const std::string console = console_text();
  EXPECT_NE(console.find("No progress can be made.\n"), std::string::npos) << console;
  EXPECT_EQ(console.find("-- Test Code --"), std::string::npos)
      << "start-up ends before the switch prompt";
  EXPECT_EQ(g_faultStatus, kAngleSensorFault);
  // The main level has stopped: nothing toggles the external watchdog line any more, and a
  // press is not taken; the blink interrupt goes on.
  const uint64_t blink_entries = handler_entries(kTc3Irq);
  unsigned watchdog_line_changes = 0;
  chip().pio('D').on_change([&](uint32_t changed, uint32_t) {
    if (changed & (1u << 19)) ++watchdog_line_changes;
  });
  press_switch(400);
  run_until_s(4.5);  // 1.75 s a cycle
  EXPECT_GT(handler_entries(kTc3Irq), blink_entries + 5);
  EXPECT_EQ(handler_entries(kPwmIrq), 0u);
  EXPECT_EQ(watchdog_line_changes, 0u);
  EXPECT_EQ(flashes_per_cycle(board().led_history(Led::kRed), 0.0, now_s()),
            (std::vector<unsigned>{2, 2}));
}

TEST_F(BrevantScenario, ADebounceStartedDuringAFaultCompletesOnlyAfterItClears) {
  start_engaged();
  board().set_error_line_pulled_low(true);
  run_for_ms(300);
  const double pressed_s = now_s();
  board().set_switch_pressed(true);  // held for good
  run_for_ms(1500);
  EXPECT_TRUE(DebouncingInEffect);
  EXPECT_FALSE(g_isKeyPressed);
  EXPECT_FALSE(g_isStiffControllerActive) << "the handler serves only the blink code";
  board().set_error_line_pulled_low(false);
  const double cleared_s = now_s();
  ASSERT_TRUE(run_until([] { return g_isStiffControllerActive != 0; }, 2.0, 1e-3));
  // The pending blink step (at most 1 s) and then six readings 40 ms apart.
  EXPECT_GT(now_s() - cleared_s, 0.2);
  EXPECT_LT(now_s() - cleared_s, 1.0 + 6 * 0.04 + 0.01);
  EXPECT_GT(now_s() - pressed_s, 1.5);
}

TEST_F(BrevantScenario, AStageThatLatchesOnAFaultStaysLatchedAndHoldsTheErrorLineLow) {
  start_engaged();
  run_for_ms(50);
  board().schedule_phase_overcurrent(now_s());
  run_for_ms(5);
  const vboards::BrevantSample s = board().sample();
  EXPECT_TRUE(s.stage_latched);
  EXPECT_EQ(board().power_stage().counts().latch_trips, 1u);
  EXPECT_NE(g_faultStatus & kMotorCurrentFault, 0u);
  run_for_ms(2000);
  EXPECT_TRUE(board().sample().stage_latched) << "nothing in the image re-arms it";
  EXPECT_NE(g_faultStatus & kMotorCurrentFault, 0u);
  EXPECT_EQ(board().power_stage().counts().rearms, 1u) << "only the start-up one";
}

}  // namespace
}  // namespace brevant_scenario
