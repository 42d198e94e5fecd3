// The drive after a re-arm on a motor that kept turning: the current loop starts from the
// voltage the turning motor needs, so the phase current rises to the command without
// tripping the stage again, for each current-loop method, at several speeds and
// commands; and the run that used to use up both re-arms (a command on a free motor, one
// stuck fault line) now recovers with one trip.
//
// The margin: in the 10 ms after the re-arm no phase current exceeds the command's
// magnitude by more than 1 A with field orientation, 1.5 A with six-step commutation
// (its slower loop rings once, and every commutation ripples its current), nor the 5 A
// command limit by more than 1 A: half the 12 A protection level.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pelorin_scenario.h"

namespace pelorin_scenario {
namespace {

using vboards::Injection;
using vboards::InjectionKind;

constexpr double kFocOvershootMarginA = 1.0;
constexpr double kSixStepOvershootMarginA = 1.5;
constexpr double kLimitMarginA = 1.0;
constexpr double kCommandLimitA = 5.0;

struct RearmCase {
  const char* name;
  ControlMethod method;
  double speed_rad_s;  // held by the dynamometer, mechanical
  float command_A;
};

void PrintTo(const RearmCase& c, std::ostream* out) { *out << c.name; }

class RearmOnATurningMotor : public PelorinScenario,
                             public ::testing::WithParamInterface<RearmCase> {
 protected:
  double largest_phase_current() {
    double largest = 0;
    for (double i : board().sample().phase_current_A) largest = std::max(largest, std::fabs(i));
    return largest;
  }
  // The largest phase current over `span_s`, looked at every 5 us.
  double peak_phase_current(double span_s) {
    double peak = 0;
    const double end = now_s() + span_s;
    while (now_s() < end) {
      run_until_s(now_s() + 5e-6);
      peak = std::max(peak, largest_phase_current());
    }
    return peak;
  }
  bool six_step() const { return GetParam().method == kBlockCommutation; }
  // The current the loop controls: q-axis current, or the six-step pair's current with
  // the sign of the command.
  double controlled_current() {
    const vboards::PelorinSample s = board().sample();
    if (!six_step()) return s.iq_A;
    double largest = 0;
    for (double i : s.phase_current_A) largest = std::max(largest, std::fabs(i));
    return std::copysign(largest, GetParam().command_A);
  }
  // Its mean over `span_s`, every 20 us (the six-step current ripples at each commutation).
  double mean_controlled_current(double span_s) {
    double sum = 0;
    int count = 0;
    const double end = now_s() + span_s;
    while (now_s() < end) {
      run_until_s(now_s() + 20e-6);
      sum += controlled_current();
      ++count;
    }
    return sum / count;
  }
};

TEST_P(RearmOnATurningMotor, CurrentFollowsTheCommandWithoutAnotherTrip) {
  const RearmCase& c = GetParam();
  start(vboards::PelorinSettings{}, c.method);
  run_until_engaged();
  board().hold_rotor_speed(0.0);
  send_gains(kScenarioKi, kScenarioKp);
  run_for_ms(5);
  command_current(c.command_A);
  ramp_rotor_speed(c.speed_rad_s, 40e-3);
  run_for_ms(10);
  ASSERT_FALSE(board().power_stage().latched()) << "tripped before the fault";
  const uint64_t trips_before = board().power_stage().counts().latch_trips;

  Injection fault{InjectionKind::kPhaseOvercurrent};
  fault.at_s = now_s();
  board().schedule(fault);
  ASSERT_TRUE(run_until([] { return g_isControllerEngaged == 0; }, 1.2e-3, 5e-6));
  ASSERT_TRUE(run_until([] { return g_isControllerEngaged != 0; }, 1.1, 100e-6)) << "not re-armed";

  // The first 10 ms after the re-arm, where the old integrators used to trip the stage.
  const double peak = peak_phase_current(10e-3);
  EXPECT_LT(peak, std::fabs(c.command_A) +
                      (six_step() ? kSixStepOvershootMarginA : kFocOvershootMarginA));
  EXPECT_LT(peak, kCommandLimitA + kLimitMarginA);
  run_for_ms(20);
  EXPECT_EQ(board().power_stage().counts().latch_trips, trips_before + 1)
      << "the stage tripped again after the re-arm";
  EXPECT_FALSE(board().power_stage().latched());
  EXPECT_NEAR(mean_controlled_current(2e-3), c.command_A, six_step() ? 0.5 : 0.2);
  RecordProperty("peak_phase_current_A", std::to_string(peak));
}

// Speeds up to 110 rad/s (7.4 V of back-EMF, 80 % of the field-oriented loop's axis
// voltage), forward and backward, with driving and braking commands.
const RearmCase kCases[] = {
    {"SvpwmMinDistortion_Rest_2A", kSvpwmMinimumHarmonicDistortion, 0.0, 2.0f},
    {"SvpwmMinDistortion_40_1A", kSvpwmMinimumHarmonicDistortion, 40.0, 1.0f},
    {"SvpwmMinDistortion_110_3A", kSvpwmMinimumHarmonicDistortion, 110.0, 3.0f},
    {"SvpwmMinDistortion_Backward80_Braking2A", kSvpwmMinimumHarmonicDistortion, -80.0, 2.0f},
    {"SvpwmMinSwitching_40_Minus1A", kSvpwmMinimumSwitchingLoss, 40.0, -1.0f},
    {"SvpwmMinSwitching_110_2A", kSvpwmMinimumSwitchingLoss, 110.0, 2.0f},
    {"MinReference_80_1A", kMinimumReference, 80.0, 1.0f},
    {"MinReference_110_Minus3A", kMinimumReference, 110.0, -3.0f},
    {"AvgMinMaxReference_40_3A", kAverageMinMaxReference, 40.0, 3.0f},
    {"AvgMinMaxReference_Backward110_Minus1A", kAverageMinMaxReference, -110.0, -1.0f},
    {"BlockCommutation_40_2A", kBlockCommutation, 40.0, 2.0f},
    {"BlockCommutation_110_1A", kBlockCommutation, 110.0, 1.0f},
    {"BlockCommutation_Backward80_Minus2A", kBlockCommutation, -80.0, -2.0f},
};

INSTANTIATE_TEST_SUITE_P(MethodsSpeedsCommands, RearmOnATurningMotor, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RearmCase>& info) {
                           return std::string(info.param.name);
                         });

class FreeMotorRearm : public PelorinScenario,
                       public ::testing::WithParamInterface<ControlMethod> {};

// A command on a free motor, then one fault line held low for 1.2 s while the motor
// coasts: the one trip is recovered once the line is free, and the motor is driven again
// at the speed it has left.
TEST_P(FreeMotorRearm, OneStuckLineCostsOneTripAndTheDriveRunsOn) {
  start_driving(1.0f, GetParam());
  run_until_s(0.3);
  Injection stuck{InjectionKind::kStuckFaultLine, now_s(), vparts::FaultLine::kBatteryPositive,
                  now_s() + 1.2};
  board().schedule(stuck);
  ASSERT_TRUE(run_until([] { return g_isControllerEngaged == 0; }, 1.2e-3, 5e-6));
  ASSERT_TRUE(run_until([] { return g_isControllerEngaged != 0; }, 2.2, 100e-6));
  const double speed_at_rearm = board().sample().rotor_speed_rad_s;
  EXPECT_GT(speed_at_rearm, 20.0) << "the motor should still be turning";
  run_for_ms(100);
  const vparts::PowerStageCounts& counts = board().power_stage().counts();
  EXPECT_EQ(counts.latch_trips, 1u);
  EXPECT_EQ(counts.rearms, 2u);  // start-up and the recovery
  EXPECT_FALSE(board().power_stage().latched());
  // Driven again: faster than it was at the re-arm.
  EXPECT_GT(board().sample().rotor_speed_rad_s, speed_at_rearm + 5.0);
}

std::string method_name(const ::testing::TestParamInfo<ControlMethod>& info) {
  static const char* const kNames[] = {"BlockCommutation", "SvpwmMinimumHarmonicDistortion",
                                       "SvpwmMinimumSwitchingLoss", "MinimumReference",
                                       "AverageMinMaxReference"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(EachMethod, FreeMotorRearm,
                         ::testing::Values(kBlockCommutation, kSvpwmMinimumHarmonicDistortion,
                                           kSvpwmMinimumSwitchingLoss, kMinimumReference,
                                           kAverageMinMaxReference),
                         method_name);

}  // namespace
}  // namespace pelorin_scenario
