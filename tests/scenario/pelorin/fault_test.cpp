// The power stage's protection under the firmware's supervision: each fault takes the
// controller off within about 1 ms and lights its colour in its LED slot; re-arming
// after 1 s twice, the third overload leaving the drive off; a persisting fault retried
// each second without counting; and a non-finite command rejected while the motor runs on.
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "pelorin_scenario.h"

namespace pelorin_scenario {
namespace {

using vboards::Injection;
using vboards::InjectionKind;

class Faults : public PelorinScenario {
 protected:
  // Injects now; returns the time the controller disengaged (fails beyond 1.2 ms).
  double inject_and_wait_disengaged(Injection injection) {
    injection.at_s = now_s();
    if (injection.kind == InjectionKind::kStuckFaultLine && injection.until_s >= 0)
      injection.until_s += now_s();
    const double at = now_s();
    board().schedule(injection);
    EXPECT_TRUE(run_until([] { return g_isControllerEngaged == 0; }, 1.2e-3, 5e-6))
        << "still engaged 1.2 ms after the fault";
    EXPECT_TRUE(board().power_stage().latched());
    EXPECT_FALSE(chip().pio('A').level(5)) << "error line PA5 not low";
    return at;
  }
  // Runs until the controller is engaged again; returns that time (or -1).
  double run_until_rearmed(double limit_s) {
    if (!run_until([] { return g_isControllerEngaged != 0; }, limit_s, 100e-6)) return -1.0;
    return now_s();
  }
  // Whether the LED lights `colour` for one slot, in the place of slot `slot`, during the
  // second that starts at `second`.  Slots are 50 ms steps counted on a 1 ms task, so each
  // lasts about 51 ms, and the first of a second may be cut short by the step timer
  // running on from the second before: slot k starts within a slot of k x 50.7 ms.
  ::testing::AssertionResult slot_lit(double second, unsigned slot, vparts::LedColour colour) {
    const auto& history = board().led().history();
    for (size_t k = 0; k + 1 < history.size(); ++k) {
      const double start = chip().seconds_from_cycles(history[k].time_cycles) - second;
      if (history[k].colour != colour || start < 0 || start >= 1.0) continue;
      const double length = chip().seconds_from_cycles(history[k + 1].time_cycles) - second - start;
      const double earliest = (slot == 0 ? 0.0 : slot - 1) * 0.0507 - 0.005;
      const double latest = slot * 0.0507 + 0.005;
      if (start < earliest || start > latest || length < 0.045 || length > 0.056) {
        return ::testing::AssertionFailure()
               << "lit at +" << start << " s for " << length << " s, not in slot " << slot;
      }
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "colour not lit in the second from " << second;
  }
  bool dark_during(double second, vparts::LedColour colour) {
    for (const auto& sample : board().led().history()) {
      const double t = chip().seconds_from_cycles(sample.time_cycles) - second;
      if (t >= 0 && t < 1.0 && sample.colour == colour) return false;
    }
    return true;
  }
};

struct FaultCase {
  const char* name;
  Injection injection;
  unsigned slot;
  vparts::LedColour colour;
};

// Names the case in test output (its bytes are of no help).
void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

// The fault colours the supervision may show.
const FaultCase kOtherColours[] = {
    {"red", {}, 4, {255, 0, 0}},
    {"orange", {}, 8, {255, 75, 0}},
    {"yellow", {}, 10, {200, 255, 0}},
    {"white", {}, 14, {150, 255, 255}},
};

class FaultColours : public Faults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultColours, TakesTheControllerOffWithinAMillisecondAndLightsItsSlot) {
  const FaultCase& fault = GetParam();
  start_driving(1.0f);
  // Just after a whole second, so the fault's slot comes round before the re-arm clears
  // the colours at the next second.
  run_until_s(1.01);
  const double at = inject_and_wait_disengaged(fault.injection);
  EXPECT_LT(now_s() - at, 1.1e-3);
  // The motor is left to coast: no current flows once the windings have emptied.
  run_for_ms(5);
  for (double i : board().sample().phase_current_A) EXPECT_EQ(i, 0.0);
  run_until_s(1.95);
  EXPECT_TRUE(slot_lit(1.0, fault.slot, fault.colour));
  for (const FaultCase& other : kOtherColours) {
    if (!(other.colour == fault.colour)) {
      EXPECT_TRUE(dark_during(1.0, other.colour)) << other.name;
    }
  }
}

const FaultCase kFaultCases[] = {
    {"PhaseOvercurrentRed", {InjectionKind::kPhaseOvercurrent}, 4, {255, 0, 0}},
    {"BatteryOvercurrentOrange", {InjectionKind::kBatteryOvercurrent}, 8, {255, 75, 0}},
    {"StuckNegativeBatteryLineYellow",
     {InjectionKind::kStuckFaultLine, 0.0, vparts::FaultLine::kBatteryNegative, 0.3},
     10,
     {200, 255, 0}},
    {"DeadWatchdogWhite", {InjectionKind::kDeadWatchdog}, 14, {150, 255, 255}},
    {"NegativeBatteryPulseYellow", {InjectionKind::kNegativeBatteryPulse}, 10, {200, 255, 0}},
};

INSTANTIATE_TEST_SUITE_P(EachFault, FaultColours, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(Faults, OverloadsAreReArmedAfterASecondTwiceAndTheThirdLeavesTheDriveOff) {
  start_driving(1.0f);
  run_for_ms(50);
  const Injection overload{InjectionKind::kPhaseOvercurrent};
  for (int overload_number = 1; overload_number <= 2; ++overload_number) {
    SCOPED_TRACE("overload " + std::to_string(overload_number));
    const double at = inject_and_wait_disengaged(overload);
    const double rearmed = run_until_rearmed(1.1);
    ASSERT_GT(rearmed, 0) << "not re-armed";
    EXPECT_GT(rearmed - at, 1.0);
    EXPECT_LT(rearmed - at, 1.005);
    EXPECT_FALSE(board().power_stage().latched());
    EXPECT_TRUE(chip().pio('A').level(5));
    // The drive runs again: the current follows the command.
    run_for_ms(20);
    EXPECT_NEAR(board().sample().iq_A, 1.0, 0.4);
  }
  inject_and_wait_disengaged(overload);
  EXPECT_LT(run_until_rearmed(2.5), 0) << "re-armed after the third overload";
  EXPECT_TRUE(board().power_stage().latched());
  EXPECT_EQ(board().power_stage().counts().rearms, 3u);  // start-up and two recoveries
  // The red slot stays lit: the LEDs keep their fault colours.
  const double second = std::floor(now_s());
  EXPECT_TRUE(slot_lit(second - 1, 4, {255, 0, 0}));
  EXPECT_TRUE(slot_lit(second - 2, 4, {255, 0, 0}));
}

TEST_F(Faults, APersistingFaultIsRetriedEachSecondWithoutBeingCounted) {
  start_driving(1.0f);
  run_for_ms(50);
  // The phase fault line held low for 3.5 s: every attempt finds it low and fails.
  const double at = inject_and_wait_disengaged(
      {InjectionKind::kStuckFaultLine, 0.0, vparts::FaultLine::kPhaseCurrent, 3.5});
  const double rearmed = run_until_rearmed(4.5);
  ASSERT_GT(rearmed, 0);
  // The attempts come about a second apart; the fourth, after the line was freed,
  // succeeds.
  EXPECT_GT(rearmed - at, 4.0);
  EXPECT_LT(rearmed - at, 4.02);
  // The failed attempts touched no pin: the stage saw only the successful re-arm.
  EXPECT_EQ(board().power_stage().counts().refused_rearms, 0u);
  // That was the first counted recovery: one more overload is still re-armed ...
  run_for_ms(100);
  inject_and_wait_disengaged({InjectionKind::kPhaseOvercurrent});
  EXPECT_GT(run_until_rearmed(1.1), 0);
  // ... and only the next leaves the drive off.
  run_for_ms(100);
  inject_and_wait_disengaged({InjectionKind::kPhaseOvercurrent});
  EXPECT_LT(run_until_rearmed(2.2), 0);
}

TEST_F(Faults, ADeadWatchdogMakesEveryReArmFailAtTheReleasedErrorLine) {
  start_driving(0.5f);
  run_for_ms(50);
  const double at = inject_and_wait_disengaged({InjectionKind::kDeadWatchdog});
  EXPECT_LT(run_until_rearmed(3.5), 0);
  // With no fault line low each attempt runs the whole sequence, and the stage refuses
  // it: once a second.
  const auto refused = board().power_stage().counts().refused_rearms;
  EXPECT_GE(refused, 3u);
  EXPECT_LE(refused, 4u);
  EXPECT_GT(now_s() - at, 3.4);
}

TEST_F(Faults, ANonFiniteCommandIsRejectedAndTheMotorRunsOnTheLastGoodOne) {
  start_driving(2.0f);
  run_for_ms(10);
  const double speed_before = board().motor().rotor_speed_rad_s();
  send(kCurrentCommandId, std::numeric_limits<float>::quiet_NaN());
  send(kKiIqId, std::numeric_limits<float>::infinity());
  send(kKpIqId, -std::numeric_limits<float>::infinity());
  run_for_ms(10);
  EXPECT_EQ(e70_motor_io_get_rejected_command_count(), 3u);
  EXPECT_EQ(s_motorCurrentCmd, 2.0f);
  EXPECT_FALSE(std::isnan(e70_mc_get_Iq()));
  // Still driven with 2 A (less the ramp error of the accelerating rotor), faster.
  EXPECT_NEAR(board().sample().iq_A, 2.0, 0.5);
  EXPECT_GT(board().motor().rotor_speed_rad_s(), speed_before + 10.0);
  // The table still echoes the last good command.
  run_for_ms(30);
  bool echoed_good = false;
  for (const auto& [time_s, frame, first_byte_s] : frames()) {
    if (frame[8].id != kCurrentCommandId) continue;
    EXPECT_FALSE(std::isnan(frame[8].value.as_float()));
    echoed_good = echoed_good || frame[8].value.as_float() == 2.0f;
  }
  EXPECT_TRUE(echoed_good);
}

}  // namespace
}  // namespace pelorin_scenario
