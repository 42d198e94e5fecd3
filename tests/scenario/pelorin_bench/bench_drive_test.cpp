// The bench build driving the motor: the TC4 loop's fixed 1.2 A command inside its +-3 A
// clamp, the current loop holding it, and the frames of ids 100-108 on UART0 at 57600 baud
// stamped with the free-running timer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "bench_scenario.h"

namespace pelorin_scenario {
namespace {

class BenchDrive : public BenchScenario {};

// Field-oriented control (the build's method) and six-step commutation, the method the
// current loop also has, each on a locked rotor.
class BenchCurrentLoop : public BenchScenario,
                         public ::testing::WithParamInterface<ControlMethod> {};

TEST_P(BenchCurrentLoop, HoldsTheFixedCommandOfOnePointTwoAmperes) {
  start_bench(bench_settings(), GetParam());
  run_for_ms(10);
  press_to_start();
  board().hold_rotor_speed(0.0);  // a locked rotor, so the current settles
  run_until_engaged();
  run_for_ms(30);
  EXPECT_EQ(s_motorCurrentCmd, 1.2f);
  const vboards::PelorinSample s = board().sample();
  EXPECT_FALSE(s.stage_latched);
  // The firmware measures at 125/16384 A per count, the board's converter is 165/16384:
  // the motor carries 165/125 of the firmware's figure.
  const double expected_A = 1.2 * kTrueAmperesPerMeasured;
  if (GetParam() == kBlockCommutation) {
    // Two windings carry the current in and out, the third none.
    double largest = 0, smallest = 1e9;
    for (double i : s.phase_current_A) {
      largest = std::max(largest, std::fabs(i));
      smallest = std::min(smallest, std::fabs(i));
    }
    EXPECT_NEAR(largest, expected_A, 0.06);
    EXPECT_LT(smallest, 0.05);
  } else {
    EXPECT_NEAR(e70_mc_get_Iq(), 1.2, 0.03);
    EXPECT_NEAR(e70_mc_get_Id(), 0.0, 0.03);
    EXPECT_NEAR(std::hypot(s.id_A, s.iq_A), expected_A, 0.05);
  }

  // A command written from elsewhere lasts only until the next TC4 pass, which sets 1.2 A
  // again (its clamp to +-3 A cannot act on that).
  s_motorCurrentCmd = 7.5f;
  run_until_next_entry(kTc4Irq);
  run_for_ms(0.05);
  EXPECT_EQ(s_motorCurrentCmd, 1.2f);
}

INSTANTIATE_TEST_SUITE_P(Methods, BenchCurrentLoop,
                         ::testing::Values(kSvpwmMinimumHarmonicDistortion, kBlockCommutation),
                         [](const ::testing::TestParamInfo<ControlMethod>& info) {
                           return std::string(info.param == kBlockCommutation ? "BlockCommutation"
                                                                              : "FieldOriented");
                         });

TEST_F(BenchDrive, FramesCarryIdsOneHundredToOneHundredEightStampedWithTheFreeRunningTimer) {
  start_bench();
  run_for_ms(10);
  const double pressed = press_to_start();
  run_until_engaged();
  // The dynamometer turns the rotor at 10 rad/s, so the position point has a known slope.
  constexpr double kRotorSpeed = 10.0;
  ramp_rotor_speed(kRotorSpeed);
  run_for_ms(20);
  const size_t first = frames().size();
  run_for_ms(300);
  ASSERT_GE(frames().size() - first, 18u);

  // 92 bytes of 10 bits at the UART's 150 MHz / (16 x 163) = 57515 baud, then at most
  // one TC4 period (200 us) until the loop finds the channel idle and starts the next.
  const double frame_s = 920.0 / (150e6 / (16.0 * 163.0));
  constexpr double kRadiansPerCount = 2.0 * std::numbers::pi / 4096.0;
  int jumps = 0;
  for (size_t i = first; i < frames().size(); ++i) {
    const ReceivedFrame& received = frames()[i];
    const jointlink::Frame& frame = received.frame;
    SCOPED_TRACE("frame at " + std::to_string(received.time_s) + " s");
    for (uint16_t k = 0; k < 9; ++k) {
      EXPECT_EQ(frame[k].id, 100 + k);
      EXPECT_EQ(frame[k].timestamp, frame[0].timestamp);
    }
    EXPECT_EQ(frame[1].value.as_float(), 0.0f);  // the speed estimate is overwritten with 0
    EXPECT_NEAR(frame[2].value.as_float(), e70_mc_get_Iq(), 0.2);
    for (uint16_t k = 4; k < 9; ++k) EXPECT_EQ(frame[k].value.as_uint(), frame[3].value.as_uint());
    // The stamp is the free-running timer (MCK/128) started just after the press, taken
    // when the TC4 pass builds the frame.  Its high half counts once at the start (the
    // software trigger sets the low half's TIOA, which clocks it), so the time reads 65536
    // ticks ahead from the first instant.  The first byte follows within three characters
    // (up to two of the previous frame still in the UART, then its own), plus the few tens
    // of microseconds from the press to the timer's start.
    const double stamp_s = (frame[0].timestamp - 65536.0) / kFreeRunningTicksPerSecond;
    const double char_s = frame_s / 92.0;
    EXPECT_GT(received.first_byte_s - pressed - stamp_s, char_s - 2e-6);
    EXPECT_LT(received.first_byte_s - pressed - stamp_s, 3 * char_s + 60e-6);
    if (i == first) continue;
    const ReceivedFrame& before = frames()[i - 1];
    const double interval = received.time_s - before.time_s;
    EXPECT_GE(interval, frame_s - 1e-6);
    EXPECT_LE(interval, frame_s + 210e-6);
    const double stamp_step = static_cast<double>(frame[0].timestamp - before.frame[0].timestamp) /
                              kFreeRunningTicksPerSecond;
    EXPECT_NEAR(stamp_step, interval, 210e-6);
    // Rotor position in rad: (index count x 4096 + count) x 2 pi / 4096.  The count
    // started where the alignment left the rotor and restarts at 0 on the index, so the
    // first index crossing adds that start position once.
    const double moved = frame[0].value.as_float() - before.frame[0].value.as_float();
    const double jump = moved - kRotorSpeed * stamp_step;
    if (std::fabs(jump) > 0.01) {
      ++jumps;
      EXPECT_NEAR(jump, g_commutationZeroAngleOffset * kRadiansPerCount, 0.02);
    }
  }
  EXPECT_LE(jumps, 1);
}

}  // namespace
}  // namespace pelorin_scenario
