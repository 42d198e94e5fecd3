// Start-up: the image lights every LED, prints its two console lines and moves nothing
// until the switch is pressed; after the press it learns the current offsets in 1000
// read-outs (33 ms), starts the 5 kHz loop, engages inside the limits and sends frames
// of ids 100..108 back to back, one about every millisecond.
#include <cmath>

#include "brevant_scenario.h"

namespace brevant_scenario {
namespace {

using vboards::Led;

TEST_F(BrevantScenario, BeforeThePressAllLedsAreLitTheConsoleAsksAndNothingMoves) {
  start();
  run_until_s(0.3);
  // puts adds its newline after the line's own "\r\n".
  EXPECT_EQ(console_text(), "\n-- Test Code --\r\n\nPress SW0 button to start.\n\n\n");
  for (Led led : {Led::kRed, Led::kGreen, Led::kBlue})
    EXPECT_TRUE(board().led_lit(led)) << "LED " << static_cast<unsigned>(led);
  EXPECT_EQ(handler_entries(kPwmIrq), 0u);
  EXPECT_EQ(handler_entries(kTc4Irq), 0u);
  EXPECT_TRUE(frames().empty());
  const vboards::BrevantSample s = board().sample();
  for (unsigned x = 0; x < 3; ++x) EXPECT_FALSE(s.enabled[x]) << "phase " << x;
  EXPECT_EQ(s.rotor_angle_rad, 0.0);
  EXPECT_TRUE(s.stage_latched) << "nothing has re-armed the stage yet";
}

TEST_F(BrevantScenario, AfterThePressTheOffsetsAreLearnedInAThousandReadOutsThenTc4Engages) {
  start();
  run_for_ms(20);
  press_switch(40);
  ASSERT_TRUE(run_until([&] { return handler_entries(kPwmIrq) > 0; }, 0.01, 10e-6));
  const double first_pwm_s = now_s();
  EXPECT_FALSE(board().led_lit(Led::kRed));
  EXPECT_FALSE(board().led_lit(Led::kGreen));
  EXPECT_FALSE(board().led_lit(Led::kBlue));
  ASSERT_TRUE(run_until([] { return g_isA2dOffsetCalculated != 0; }, 0.05, 10e-6));
  const double learned_s = now_s();
  EXPECT_EQ(g_adcOffsetDataCntr, 1000u);
  EXPECT_EQ(handler_entries(kSpiIrq), 1000u);
  EXPECT_NEAR(learned_s - first_pwm_s, 1000 / 30000.0, 100e-6) << "1000 read-outs at 30 kHz";
  EXPECT_EQ(handler_entries(kTc4Irq), 0u) << "the loop timer starts with the offsets";
  // The zero-current codes of the converter (no current flows: the stage is braking a
  // motor at rest).  The first read-out comes before the first conversion (the pulse
  // chain gives its first pulse in the period after the first interrupt), so it reads 0
  // and pulls each mean down by 1/1000 of the code.
  const auto& offsets = board().settings().current_adc.offset_counts;
  const unsigned early =
      static_cast<unsigned>(board().current_adc().counts().readouts_before_first_conversion);
  EXPECT_EQ(early, 1u);
  for (unsigned k = 0; k < 3; ++k)
    EXPECT_NEAR(g_a2dOffset[k], offsets[k] * (1000 - early) / 1000.0, 0.5) << "phase " << k;

  ASSERT_TRUE(run_until([] { return g_isControllerEngaged != 0; }, 1e-3, 10e-6));
  EXPECT_EQ(handler_entries(kTc4Irq), 1u) << "the first pass engages";
  EXPECT_FALSE(board().sample().stage_latched) << "the start-up sequence re-armed the stage";
  EXPECT_EQ(g_faultStatus, 0u);
}

TEST_F(BrevantScenario, FramesOfIds100To108LeaveBackToBackAndEachIsValid) {
  start_engaged();
  const size_t before = frames().size();
  run_for_ms(60);
  ASSERT_GE(frames().size() - before, 55u);
  EXPECT_EQ(decoder().counters().checksum_failures, 0u);
  const double character_s = 10.0 / board().chip().uart0().programmed_baud();
  for (size_t i = before; i < frames().size(); ++i) {
    const jointlink::Frame& frame = frames()[i].frame;
    for (unsigned k = 0; k < frame.size(); ++k) EXPECT_EQ(frame[k].id, 100 + k) << "frame " << i;
    for (unsigned k = 4; k < frame.size(); ++k)
      EXPECT_EQ(frame[k].value.as_uint(), frame[3].value.as_uint()) << "ids 104..108 repeat id 103";
    for (unsigned k = 1; k < frame.size(); ++k)
      EXPECT_EQ(frame[k].timestamp, frame[0].timestamp) << "one time for the whole frame";
    if (i > before) {
      // The next frame starts at the first 5 kHz pass after the previous one was handed
      // to the UART: 92 characters, at most one loop period later.
      const double gap_s = frames()[i].first_byte_s - frames()[i - 1].first_byte_s;
      EXPECT_GE(gap_s, 92 * character_s - 1e-6);
      EXPECT_LE(gap_s, 92 * character_s + 200e-6 + 1e-6);
      // Timestamps count the free-running timer at 937500 Hz.
      const double stamped_s = (frame[0].timestamp - frames()[i - 1].frame[0].timestamp) / 937500.0;
      EXPECT_NEAR(stamped_s, gap_s, 201e-6);
    }
  }
}

}  // namespace
}  // namespace brevant_scenario
