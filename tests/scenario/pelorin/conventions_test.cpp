// The board's conventions seen through the firmware: its rotor count is the sensor's
// angle from the commutation zero, before and after crossings of the index in both
// directions, and its phase currents are the motor's, sign included.
#include <cmath>

#include "pelorin_scenario.h"

namespace pelorin_scenario {
namespace {

constexpr double kCommutationZeroTurns = 9471.0 / 16384.0;
constexpr double kAmperesPerCount = 0.01007080078125;

class Conventions : public PelorinScenario {
 protected:
  // Counts between two 12-bit positions, either way round.
  static int count_distance(long a, long b) {
    const long d = ((a - b) % 4096 + 4096) % 4096;
    return static_cast<int>(std::min(d, 4096 - d));
  }
  // The count the firmware should hold for the rotor's present angle: the sensor's
  // reading from the commutation zero, in 4096ths of a turn.
  long expected_count() {
    const double turns = board().sensor_turns() - kCommutationZeroTurns;
    return static_cast<long>(std::floor((turns - std::floor(turns)) * 4096.0));
  }
  // The quadrature count from the sensor's own zero (the start-up position).
  long expected_quadrature_count() {
    const double turns = board().sensor_turns() - board().angle_sensor().zero_position() / 16384.0;
    return static_cast<long>(std::floor((turns - std::floor(turns)) * 4096.0));
  }
  void check_counts(const char* where) {
    SCOPED_TRACE(where);
    run_for_ms(2);  // the next PWM and telemetry passes at rest
    EXPECT_LE(count_distance(g_encoderCnt, expected_count()), 2);
    const auto& frame = frames().back().frame;
    EXPECT_LE(count_distance(static_cast<long>(frame[kRotorCountId].value.as_float()),
                             expected_quadrature_count()),
              1);
  }
};

TEST_F(Conventions, TheFirmwaresCountIsTheSensorAngleFromTheCommutationZeroAcrossTheIndex) {
  vboards::PelorinSettings settings;
  settings.motor.initial_rotor_angle_rad = 2.2;  // any start works
  start(settings);
  run_until_engaged();
  send_gains(kScenarioKi, kScenarioKp);
  run_for_ms(5);
  check_counts("at start-up");
  // Forward through the index four times, then back through it six times.
  ramp_rotor_speed(30.0);
  run_for_ms(900);
  ramp_rotor_speed(0.0);
  EXPECT_GT(board().motor().rotor_angle_rad(), 2.2 + 4 * 6.2832);
  check_counts("after turning forward");
  ramp_rotor_speed(-30.0);
  run_for_ms(1400);
  ramp_rotor_speed(0.0);
  EXPECT_LT(board().motor().rotor_angle_rad(), 2.2 - 2 * 6.2832);
  check_counts("after turning back");
}

TEST_F(Conventions, TheFirmwareReadsThePhaseCurrentsTheMotorCarriesSignIncluded) {
  vboards::PelorinSettings settings;
  settings.current_adc.noise_counts_rms = 0.0;
  settings.motor.initial_rotor_angle_rad = 0.37;
  start(settings);
  run_until_engaged();
  board().hold_rotor_speed(0.0);
  send_gains(kScenarioKi, kScenarioKp);
  run_for_ms(5);
  command_current(3.0f);
  run_for_ms(5);
  const vboards::PelorinSample s = board().sample();
  double magnitude = 0;
  for (unsigned k = 0; k < 3; ++k) {
    const double measured = (g_a2dOffset[k] - g_a2dLatestSampledDataSet[k]) * kAmperesPerCount;
    EXPECT_NEAR(measured, s.phase_current_A[k], 0.02) << "phase " << k;
    magnitude = std::max(magnitude, std::fabs(s.phase_current_A[k]));
  }
  EXPECT_GT(magnitude, 2.0);  // a real current, not zeros
  EXPECT_NEAR(e70_mc_get_Iq(), s.iq_A, 0.03);
  EXPECT_NEAR(s.iq_A, 3.0, 0.05);
}

}  // namespace
}  // namespace pelorin_scenario
