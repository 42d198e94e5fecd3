// Speed estimate on the board: the first call with edges after reset gives 0; at a
// constant speed (the dynamometer holds the shaft) the estimate is within the resolution
// of its integer count change, and above 18.2 counts per 5 kHz pass the count change is
// taken one count larger, as the image's rule says.  (The 32-bit wrap of the capture
// counter comes after 71.6 s at 60 MHz; get_interval across it is a unit test of the
// image's arithmetic.)
#include <cmath>

#include "brevant_scenario.h"

namespace brevant_scenario {
namespace {

constexpr double kCountsPerRad = 4096.0 / (2.0 * 3.14159265358979);
constexpr double kLoopPeriodS = 1.0 / 5000.0;

TEST_F(BrevantScenario, TheFirstEstimateWithEdgesAfterResetIsZero) {
  start();
  board().hold_rotor_speed(30.0);  // turning before the image starts its loop
  run_for_ms(20);
  press_switch(40);
  ASSERT_TRUE(run_until([&] { return handler_entries(kTc4Irq) >= 1; }, 0.1, 5e-6));
  run_for_ms(0.05);
  EXPECT_EQ(g_rotorElectricSpeed, 0.0f);
  ASSERT_TRUE(run_until([&] { return handler_entries(kTc4Irq) >= 3; }, 0.01, 5e-6));
  EXPECT_NEAR(g_rotorElectricSpeed / 6.0, 30.0, 30.0 / (30.0 * kCountsPerRad * kLoopPeriodS));
}

struct SpeedCase {
  double rad_s;  // mechanical, at the shaft
};

class SpeedTable : public BrevantScenario, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedTable, AtAConstantSpeedTheEstimateIsWithinItsCountResolution) {
  const double speed = GetParam().rad_s;
  start_engaged();
  board().hold_rotor_speed(speed);
  run_for_ms(20);
  const double counts_per_pass = std::fabs(speed) * kCountsPerRad * kLoopPeriodS;
  // The rule adds a count (away from zero) once a pass sees more than 18.2.
  const double expected =
      counts_per_pass > 18.204444
          ? speed * (std::floor(counts_per_pass) + 1.0) / std::floor(counts_per_pass)
          : speed;
  // One count of the integer count change, relative to the counts of a pass.
  const double resolution = std::fabs(speed) / std::floor(counts_per_pass);
  for (int pass = 0; pass < 50; ++pass) {
    const uint64_t before = handler_entries(kTc4Irq);
    ASSERT_TRUE(run_until([&] { return handler_entries(kTc4Irq) > before; }, 1e-3, 5e-6));
    run_for_ms(0.05);
    EXPECT_NEAR(g_rotorElectricSpeed / 6.0, expected, resolution) << "pass " << pass;
  }
}

INSTANTIATE_TEST_SUITE_P(Speeds, SpeedTable,
                         ::testing::Values(SpeedCase{10.0}, SpeedCase{-45.0}, SpeedCase{120.0},
                                           SpeedCase{200.0}, SpeedCase{-300.0}),
                         [](const ::testing::TestParamInfo<SpeedCase>& info) {
                           const double v = info.param.rad_s;
                           return std::string(v < 0 ? "minus" : "plus") +
                                  std::to_string(static_cast<int>(std::fabs(v))) + "rad_s";
                         });

}  // namespace
}  // namespace brevant_scenario
