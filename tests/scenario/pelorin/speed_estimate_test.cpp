// The 5 kHz speed estimate against the rotor's true electrical speed, with the rotor
// driven by a dynamometer: at constant speed it matches within what its integer
// arithmetic allows, after a reversal it recovers from the second edge, and with the
// rotor stopped it decays as one count over the elapsed time.
#include <cmath>
#include <string>
#include <vector>

#include "pelorin_scenario.h"

namespace pelorin_scenario {
namespace {

constexpr double kPolePairs = 10.0;
constexpr double kCaptureHz = 18.75e6;
constexpr double kScale = 287621.0;  // electrical rad/s per (count per capture tick)
constexpr double kRadiansPerCount = 2.0 * 3.14159265358979 * kPolePairs / 4096.0;

class SpeedEstimate : public PelorinScenario {
 protected:
  void ramp_to(double electrical_rad_s) { ramp_rotor_speed(electrical_rad_s / kPolePairs); }
  // An instant change of the dynamometer's speed.
  void jump_to(double electrical_rad_s) { board().hold_rotor_speed(electrical_rad_s / kPolePairs); }
  // The estimate right after the next TC4 pass.
  float next_estimate() {
    run_until_next_entry(kTc4Irq);
    run_for_ms(0.005);
    return s_rotorElectricSpeed;
  }
  // What the integer arithmetic allows over one 200 us pass: the quotient truncated to
  // a whole rad/s, and a capture tick of uncertainty at each end of the interval.
  static double resolution(double electrical_rad_s) {
    const double counts_per_pass = std::fabs(electrical_rad_s) / kRadiansPerCount * 200e-6;
    const double ticks =
        std::floor(counts_per_pass) / (std::fabs(electrical_rad_s) / kRadiansPerCount) * kCaptureHz;
    return 1.0 + std::fabs(electrical_rad_s) * 2.0 / ticks + 1e-5 * std::fabs(electrical_rad_s);
  }
};

class SpeedEstimateAtSpeed : public SpeedEstimate, public ::testing::WithParamInterface<double> {};

TEST_P(SpeedEstimateAtSpeed, MatchesTheTrueElectricalSpeedWithinTheArithmeticsResolution) {
  const double speed = GetParam();
  start_driving(0.0f);
  ramp_to(speed);
  run_for_ms(10);
  for (int pass = 0; pass < 25; ++pass) {
    const float estimate = next_estimate();
    EXPECT_NEAR(estimate, speed, resolution(speed)) << "pass " << pass;
  }
  // The edges the estimate counts are the sensor's: the firmware's count follows them.
  EXPECT_FALSE(board().power_stage().latched());
}

INSTANTIATE_TEST_SUITE_P(Speeds, SpeedEstimateAtSpeed,
                         ::testing::Values(150.0, 600.0, 1300.0, -450.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           const double v = info.param;
                           return std::string(v < 0 ? "Reverse" : "Forward") +
                                  std::to_string(static_cast<int>(std::fabs(v)));
                         });

TEST_F(SpeedEstimate, RecoversFromTheSecondEdgeAfterAReversal) {
  constexpr double kSpeed = 600.0;
  start_driving(0.0f);
  ramp_to(kSpeed);
  run_for_ms(10);
  ASSERT_NEAR(next_estimate(), kSpeed, resolution(kSpeed));
  // Reversed within one period (the current loop sees a short transient).
  jump_to(-kSpeed);
  // The pass that sees the direction change reports 0; the first edge after it measures
  // from time 0 and gives a speed near zero; from the second edge on it is right again.
  std::vector<float> passes;
  for (int pass = 0; pass < 6; ++pass) passes.push_back(next_estimate());
  EXPECT_EQ(passes[0], 0.0f);
  EXPECT_LE(passes[1], 0.0f);
  EXPECT_GT(passes[1], -0.05 * kSpeed);
  for (size_t k = 2; k < passes.size(); ++k)
    EXPECT_NEAR(passes[k], -kSpeed, resolution(kSpeed)) << "pass " << k;
}

TEST_F(SpeedEstimate, DecaysAsOneCountOverTheElapsedTimeOnceTheRotorStops) {
  start_driving(0.0f);
  double last_edge_s = 0;
  board().angle_sensor().on_a([&](bool) { last_edge_s = now_s(); });
  board().angle_sensor().on_b([&](bool) { last_edge_s = now_s(); });
  ramp_to(300.0);
  jump_to(0.0);
  run_for_ms(1);
  const double stopped_s = last_edge_s;
  float previous = next_estimate();
  for (int pass = 0; pass < 40; ++pass) {
    const float estimate = next_estimate();
    // At least 2 ms after the last edge the estimate is the speed one count over the
    // elapsed capture ticks would give, and it never rises.
    const double elapsed_s = now_s() - stopped_s;
    EXPECT_LE(estimate, previous);
    EXPECT_GE(estimate, 0.0f);
    if (elapsed_s > 2e-3) {
      EXPECT_NEAR(estimate * elapsed_s * kCaptureHz / kScale, 1.0, 0.02) << "pass " << pass;
    }
    previous = estimate;
  }
  // A second after the last edge it is at most 0.01534 rad/s.
  run_until_s(stopped_s + 1.0);
  EXPECT_LE(next_estimate(), 0.01534f);
  EXPECT_GT(s_rotorElectricSpeed, 0.0f);
}

}  // namespace
}  // namespace pelorin_scenario
