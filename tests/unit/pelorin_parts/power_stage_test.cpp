// The power stage's bridges and protection, driven at its inputs on a bare virtual chip.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "power_stage.h"
#include "same70.h"

namespace {

using vparts::FaultLine;
using vparts::Motor;
using vparts::PowerStage;

class PowerStageTest : public ::testing::Test {
 protected:
  PowerStageTest() : stage(chip, motor) {
    stage.on_error_line([this](bool low) { error_line.push_back(low); });
    for (FaultLine line :
         {FaultLine::kBatteryPositive, FaultLine::kBatteryNegative, FaultLine::kPhaseCurrent}) {
      stage.on_fault_line(line, [this, line](bool low) { edges.push_back({line, low}); });
    }
  }
  void run_us(double us) { chip.run_for(chip.cycles_from_seconds(us * 1e-6)); }
  // Toggles the re-arm line every 20 us for `us`.
  void toggle_rearm_line(double us, bool error_line_high = false) {
    for (double t = 0; t < us; t += 20) {
      rearm_level = !rearm_level;
      stage.rearm_line_changed(rearm_level, error_line_high);
      run_us(20);
    }
  }
  // The firmware's re-arm: error line held high, re-arm line low then high.
  void rearm_sequence() {
    rearm_level = false;
    stage.rearm_line_changed(false, true);
    run_us(1);
    rearm_level = true;
    stage.rearm_line_changed(true, true);
  }

  struct Edge {
    FaultLine line;
    bool low;
  };
  vchip::Same70 chip;
  Motor motor;
  PowerStage stage;
  std::vector<bool> error_line;
  std::vector<Edge> edges;
  bool rearm_level = false;
};

TEST_F(PowerStageTest, TripLevelAndBatteryLimitsFollowTheirCodes) {
  struct Code {
    uint16_t dac;
    double trip_A;
  };
  for (const Code& c : {Code{2072, 12.0}, Code{2048, 0.0}, Code{1000, 0.0}, Code{2100, 26.0}}) {
    stage.set_phase_trip_code(c.dac);
    EXPECT_DOUBLE_EQ(stage.phase_trip_level_A(), c.trip_A) << c.dac;
  }
  // The eight limit codes of the board: n on PE0..PE2, its complement on PE3..PE5.
  const uint32_t codes[8] = {0x38, 0x31, 0x2A, 0x23, 0x1C, 0x15, 0x0E, 0x07};
  for (unsigned n = 0; n < 8; ++n) {
    stage.set_battery_limit_lines(codes[n] | 0xC0u);  // lines above PE5 do not count
    EXPECT_DOUBLE_EQ(stage.battery_limit_positive_A(), 9.0 + 8.25 * n) << n;
    EXPECT_DOUBLE_EQ(stage.battery_limit_negative_A(), 9.0 + 8.25 * n) << n;
  }
}

TEST_F(PowerStageTest, PowersUpLatchedAndOnlyTheReArmSequenceEnablesIt) {
  EXPECT_TRUE(stage.latched());
  stage.set_phase_trip_code(2072);
  // Toggling alone (the firmware's watchdog toggles) does not re-arm.
  toggle_rearm_line(200);
  EXPECT_TRUE(stage.latched());
  rearm_sequence();
  EXPECT_FALSE(stage.latched());
  EXPECT_EQ(error_line, std::vector<bool>({false}));
  EXPECT_EQ(stage.counts().rearms, 1u);
}

TEST_F(PowerStageTest, AnOvercurrentPulseLatchesTheStageAndPulsesItsLineInsideOneSpan) {
  stage.set_phase_trip_code(2072);
  rearm_sequence();
  for (unsigned x = 0; x < 3; ++x) stage.set_enable(x, true);
  stage.inject_phase_overcurrent();
  EXPECT_TRUE(stage.latched());
  EXPECT_TRUE(stage.fault_line_low(FaultLine::kPhaseCurrent));
  toggle_rearm_line(100);  // keeps the watchdog fed; 20 us pulse ends meanwhile
  EXPECT_FALSE(stage.fault_line_low(FaultLine::kPhaseCurrent));
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_TRUE(edges[0].low);
  EXPECT_FALSE(edges[1].low);
  EXPECT_EQ(error_line, std::vector<bool>({false, true}));
  // While latched the bridges drive nothing.
  stage.advance_to_now();
  for (unsigned x = 0; x < 3; ++x) EXPECT_FALSE(motor.conducting(x));
  rearm_sequence();
  EXPECT_FALSE(stage.latched());
}

TEST_F(PowerStageTest, AReArmIsRefusedWhileAFaultLineIsStuckLow) {
  stage.set_phase_trip_code(2072);
  rearm_sequence();
  stage.set_fault_line_stuck(FaultLine::kBatteryNegative, true);
  EXPECT_TRUE(stage.latched());
  rearm_sequence();
  EXPECT_TRUE(stage.latched());
  EXPECT_EQ(stage.counts().refused_rearms, 1u);
  stage.set_fault_line_stuck(FaultLine::kBatteryNegative, false);
  rearm_sequence();
  EXPECT_FALSE(stage.latched());
}

TEST_F(PowerStageTest, TheWatchdogExpiresWithoutEdgesAndLatchesTheStage) {
  stage.set_phase_trip_code(2072);
  rearm_sequence();
  toggle_rearm_line(3000);
  EXPECT_FALSE(stage.latched());
  run_us(1500);
  EXPECT_FALSE(stage.watchdog_expired());
  run_us(200);  // 1.6 ms after the last edge
  EXPECT_TRUE(stage.watchdog_expired());
  EXPECT_TRUE(stage.latched());
  EXPECT_TRUE(edges.empty()) << "a fault line moved: an expired watchdog names no cause";
  // The next edge revives the watchdog; the latch waits for the re-arm sequence.
  toggle_rearm_line(100);
  EXPECT_FALSE(stage.watchdog_expired());
  EXPECT_TRUE(stage.latched());
  rearm_sequence();
  EXPECT_FALSE(stage.latched());
  // A dead watchdog stays expired whatever the line does.
  stage.set_watchdog_dead(true);
  toggle_rearm_line(100);
  rearm_sequence();
  EXPECT_TRUE(stage.latched());
}

TEST_F(PowerStageTest, EnabledBridgesAverageTheirDutyAndTheSupplyCarriesItsShare) {
  stage.set_phase_trip_code(2072);
  rearm_sequence();
  motor.hold_speed(0.0);
  for (unsigned x = 0; x < 3; ++x) stage.set_enable(x, true);
  stage.set_pwm_high_fraction(0, 0.52);
  stage.set_pwm_high_fraction(1, 0.50);
  stage.set_pwm_high_fraction(2, 0.50);
  toggle_rearm_line(20000);
  stage.advance_to_now();
  // 0.4 V across A against B and C in parallel: 0.267 V on A's winding.
  const double expected_A = 0.4 * 2.0 / 3.0 / motor.parameters().phase_resistance_ohm;
  EXPECT_NEAR(motor.phase_currents_A()[0], expected_A, 0.01 * expected_A);
  // Supply current: the high-side share of each phase's current.
  const auto& i = motor.phase_currents_A();
  EXPECT_NEAR(stage.supply_current_A(), 0.52 * i[0] + 0.5 * (i[1] + i[2]), 1e-9);
  EXPECT_FALSE(stage.latched());
}

// The motor's exact solution takes a span in one step, but a trip inside it must act
// where sub-steps find it: a span of 200 us in which the current passes the trip level
// ends as 40 spans of 5 us do.
TEST(PowerStageSpans, AnOvercurrentInsideALongSpanTripsWhereASubStepFindsIt) {
  struct Bench {
    vchip::Same70 chip;
    Motor motor;
    PowerStage stage{chip, motor};
    Bench() {
      motor.hold_speed(0.0);
      stage.set_phase_trip_code(2072);  // 12 A
      stage.rearm_line_changed(false, true);
      chip.run_for(chip.cycles_from_seconds(1e-6));
      stage.rearm_line_changed(true, true);
      for (unsigned x = 0; x < 3; ++x) stage.set_enable(x, true);
      stage.set_pwm_high_fraction(0, 1.0);  // 20 V across A against B and C
    }
  };
  Bench one_span;
  Bench short_spans;
  ASSERT_FALSE(one_span.stage.latched());
  const vchip::Cycles step = one_span.chip.cycles_from_seconds(5e-6);
  for (int k = 0; k < 40; ++k) {
    short_spans.chip.run_for(step);
    short_spans.stage.advance_to_now();
  }
  one_span.chip.run_for(40 * step);
  one_span.stage.advance_to_now();

  for (const Bench* bench : {&one_span, &short_spans}) {
    EXPECT_TRUE(bench->stage.latched());
    EXPECT_EQ(bench->stage.counts().latch_trips, 1u);
  }
  // Tripped at the same sub-step: the windings have emptied through the diodes alike.
  for (unsigned x = 0; x < 3; ++x)
    EXPECT_NEAR(one_span.motor.phase_currents_A()[x], short_spans.motor.phase_currents_A()[x],
                1e-9);
  EXPECT_GT(std::fabs(short_spans.motor.phase_currents_A()[0]), 0.1);
}

}  // namespace
