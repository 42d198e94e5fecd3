// Torque control through the host link, for each of the five current-loop methods: a
// 2 A step followed without steady error (rotor held by the dynamometer, so no back-EMF
// ramp), the motor accelerating in the command's direction and reversing with it, and
// the command clamped to 5 A.
//
// The field-oriented loop runs on the host's gains and settles within a few hundred
// microseconds.  The six-step loop has fixed gains, KP_GAIN = MOTOR_L / TAU with TAU =
// 0.4 ms; its current flows through two windings in series (2 MOTOR_L), so its
// closed-loop time constant is 2 MOTOR_L / KP_GAIN = 0.8 ms, 90 % after about 1.8 ms.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pelorin_scenario.h"

namespace pelorin_scenario {
namespace {

class Torque : public PelorinScenario, public ::testing::WithParamInterface<ControlMethod> {
 protected:
  bool six_step() const { return GetParam() == kBlockCommutation; }
  double rise_limit_s() const { return six_step() ? 2.0e-3 : 500e-6; }
  // The current the loop controls: the q-axis current for field orientation, the current
  // of the two conducting windings for six-step commutation.
  double controlled_current_A() {
    const vboards::PelorinSample s = board().sample();
    if (!six_step()) return s.iq_A;
    double largest = 0;
    for (double i : s.phase_current_A) largest = std::max(largest, std::fabs(i));
    return largest;
  }
  // The controlled current every `step_s` for `span_s`, from now.
  std::vector<double> record(double span_s, double step_s) {
    std::vector<double> trace;
    const double end = now_s() + span_s;
    while (now_s() < end - 1e-9) {
      run_until_s(now_s() + step_s);
      trace.push_back(controlled_current_A());
    }
    return trace;
  }
};

std::string method_name(const ::testing::TestParamInfo<ControlMethod>& info) {
  static const char* const kNames[] = {"BlockCommutation", "SvpwmMinimumHarmonicDistortion",
                                       "SvpwmMinimumSwitchingLoss", "MinimumReference",
                                       "AverageMinMaxReference"};
  return kNames[info.param];
}

TEST_P(Torque, TwoAmpereStepFollowedWithinAFewHundredMicrosecondsWithoutSteadyError) {
  start(vboards::PelorinSettings{}, GetParam());
  run_until_engaged();
  board().hold_rotor_speed(0.0);
  send_gains(kScenarioKi, kScenarioKp);
  run_for_ms(5);
  command_current(2.0f);
  constexpr double kStep = 10e-6;
  const std::vector<double> trace = record(8e-3, kStep);
  const auto reached = std::find_if(trace.begin(), trace.end(), [](double i) { return i >= 1.8; });
  ASSERT_NE(reached, trace.end()) << "the current never reached 90 % of the step";
  const double rise_s = (reached - trace.begin() + 1) * kStep;
  EXPECT_LT(rise_s, rise_limit_s());
  const double peak = *std::max_element(trace.begin(), trace.end());
  EXPECT_LT(peak, 2.2) << "overshoot";
  // Steady state: the last 4 ms average on the command, every sample close to it.
  double sum = 0;
  for (size_t k = trace.size() / 2; k < trace.size(); ++k) {
    sum += trace[k];
    EXPECT_NEAR(trace[k], 2.0, 0.1) << "at " << (k + 1) * kStep * 1e3 << " ms";
  }
  EXPECT_NEAR(sum / (trace.size() - trace.size() / 2), 2.0, 0.02);
  if (!six_step()) {
    EXPECT_NEAR(board().sample().id_A, 0.0, 0.1);
    // The firmware measures what the motor carries.
    EXPECT_NEAR(e70_mc_get_Iq(), board().sample().iq_A, 0.1);
  }
  EXPECT_FALSE(board().power_stage().latched());
}

TEST_P(Torque, MotorAcceleratesTheCommandsWayAndANegativeCommandReversesIt) {
  start_driving(2.0f, GetParam());
  const double start_angle = board().motor().joint_angle_rad();
  run_for_ms(30);
  const vparts::Motor& motor = board().motor();
  // Expected from the torque constant, the inertia and 30 ms, less friction.  Six-step
  // loses torque at every commutation while the next winding's current builds up.
  const double ideal_speed =
      motor.torque_constant_Nm_per_A() * 2.0 / motor.total_inertia_kg_m2() * 30e-3;
  EXPECT_GT(motor.rotor_speed_rad_s(), (six_step() ? 0.5 : 0.75) * ideal_speed);
  EXPECT_LT(motor.rotor_speed_rad_s(), 1.02 * ideal_speed);
  EXPECT_GT(motor.joint_angle_rad(), start_angle);
  EXPECT_GT(s_rotorElectricSpeed, 0.0f);

  command_current(-2.0f);
  run_for_ms(60);
  EXPECT_LT(motor.rotor_speed_rad_s(), -0.2 * ideal_speed);
  EXPECT_LT(s_rotorElectricSpeed, 0.0f);
  EXPECT_FALSE(board().power_stage().latched());
}

TEST_P(Torque, CommandClampedToFiveAmperesBothWays) {
  start(vboards::PelorinSettings{}, GetParam());
  run_until_engaged();
  board().hold_rotor_speed(0.0);
  send_gains(kScenarioKi, kScenarioKp);
  run_for_ms(5);
  for (float command : {9.0f, -9.0f}) {
    SCOPED_TRACE("command " + std::to_string(command));
    send(kCurrentCommandId, command);
    // A packet is parsed by the receive pass after the one that moved its bytes (at most
    // 4 ms); from then on the table pass writes the host's value every millisecond and
    // the next TC4 pass, at most 200 us later, clamps it.
    const float limit = std::copysign(5.0f, command);
    ASSERT_TRUE(run_until([&] { return s_motorCurrentCmd == limit; }, 4.5e-3, 10e-6));
    run_for_ms(10);
    // Still clamped: the table pass has written the host's value again each millisecond,
    // and the next TC4 pass (within 200 us of any instant) brings it back to the limit.
    EXPECT_TRUE(run_until([&] { return s_motorCurrentCmd == limit; }, 250e-6, 5e-6));
    // Each millisecond the table pass writes the host's 9 A again, and until the next TC4
    // pass clamps it the loop follows it: for up to 200 us the current rises towards 9 A
    // (7.6 A at most with the field-oriented loop's 0.19 ms, far from the 12 A trip), then
    // returns to the limit (the slower six-step loop only part of the way).
    std::vector<double> trace = record(4e-3, 20e-6);
    for (double& i : trace) i = std::fabs(i);
    EXPECT_LT(*std::max_element(trace.begin(), trace.end()), 7.7);
    std::nth_element(trace.begin(), trace.begin() + trace.size() / 2, trace.end());
    const double median = trace[trace.size() / 2];
    EXPECT_GT(median, 4.95);
    EXPECT_LT(median, six_step() ? 5.5 : 5.05);
  }
  // The host's own value is what the table echoes.
  bool echoed = false;
  for (const auto& [time_s, frame, first_byte_s] : frames())
    echoed = echoed || (frame[8].id == kCurrentCommandId && frame[8].value.as_float() == -9.0f);
  EXPECT_TRUE(echoed);
  EXPECT_FALSE(board().power_stage().latched());
}

INSTANTIATE_TEST_SUITE_P(EachMethod, Torque,
                         ::testing::Values(kBlockCommutation, kSvpwmMinimumHarmonicDistortion,
                                           kSvpwmMinimumSwitchingLoss, kMinimumReference,
                                           kAverageMinMaxReference),
                         method_name);

}  // namespace
}  // namespace pelorin_scenario
