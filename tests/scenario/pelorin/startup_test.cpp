// Start-up of the pelorin image on its board: a quiet console, offsets learned from the
// first 1000 read-outs (40 ms), the controller engaged, the loops at their rates, and the
// telemetry frames every 2 ms.
#include <cmath>
#include <set>

#include "pelorin_scenario.h"

namespace pelorin_scenario {
namespace {

class StartUp : public PelorinScenario {};

TEST_F(StartUp, OffsetsLearnedFromTheFirstThousandReadOutsThenTheControllerEngages) {
  start();
  ASSERT_TRUE(run_until([&] { return handler_entries(kPwm0Irq) > 0; }, 0.2, 1e-6));
  const double first_period_s = now_s();
  EXPECT_EQ(handler_entries(kTc4Irq), 0u);
  ASSERT_TRUE(run_until([] { return g_isControllerEngaged != 0; }, 0.1, 1e-6));
  const double engaged_s = now_s();

  // The 1000th read-out, started by the 1000th PWM interrupt, engages in its own handler.
  EXPECT_EQ(handler_entries(kXdmacIrq), 1000u);
  EXPECT_EQ(handler_entries(kPwm0Irq), 1000u);
  // 999 periods after the first interrupt, plus the 1000th read-out (seven 16-bit words
  // at 25 MHz with their chip-select gaps, about 5 us).
  EXPECT_NEAR(engaged_s - first_period_s, 999 * 40e-6 + 5e-6, 3e-6);
  EXPECT_TRUE(g_isA2dOffsetCalculated);
  EXPECT_TRUE(g_recordingData);
  // The rotor stands in BRAKE while learning: the offsets are the converter's zero codes
  // (noise of 1 count rms averages to 0.03 over 1000 samples).
  const auto& converter = board().current_adc().settings();
  for (unsigned k = 0; k < 3; ++k)
    EXPECT_NEAR(g_a2dOffset[k], converter.offset_counts[k], 0.15) << "phase " << k;
  // Start-up is quiet when the board is healthy: no failure message.
  EXPECT_EQ(console_text(), "");
  // The power stage was re-armed by the start-up sequence and stays armed.
  EXPECT_FALSE(board().power_stage().latched());
  EXPECT_EQ(board().power_stage().counts().rearms, 1u);
}

TEST_F(StartUp, CurrentLoopTc4AndSchedulerRunAtTheirRates) {
  start();
  run_until_engaged();
  run_for_ms(1);
  const uint64_t pwm = handler_entries(kPwm0Irq), dma = handler_entries(kXdmacIrq);
  const uint64_t tc4 = handler_entries(kTc4Irq), gmac = handler_entries(kGmacIrq);
  run_for_ms(100);
  EXPECT_NEAR(static_cast<double>(handler_entries(kPwm0Irq) - pwm), 2500, 1);
  EXPECT_NEAR(static_cast<double>(handler_entries(kXdmacIrq) - dma), 2500, 1);
  EXPECT_NEAR(static_cast<double>(handler_entries(kTc4Irq) - tc4), 500, 1);
  EXPECT_NEAR(static_cast<double>(handler_entries(kGmacIrq) - gmac), 100, 1);
  // TC4 comes every 200 us.
  const double a = run_until_next_entry(kTc4Irq);
  const double b = run_until_next_entry(kTc4Irq);
  EXPECT_NEAR(b - a, 200e-6, 3e-6);
}

TEST_F(StartUp, TelemetryFramesEveryTwoMillisecondsCarryIdsZeroToSevenAndARotatingEntry) {
  start();
  run_until_engaged();
  run_for_ms(5);
  const size_t first = frames().size();
  run_for_ms(100);
  ASSERT_GE(frames().size() - first, 49u);
  ASSERT_LE(frames().size() - first, 51u);

  const double expected_battery_V = 20.0;
  // The chip's sensor reads 0.72 V at 27 degC; the firmware's polynomial turns its code
  // into its own degrees.
  const double chip_code = std::round(0.72 / 3.3 * 65536.0);
  const double expected_chip_temperature = -352.506989 + 0.0270399004 * chip_code;
  uint16_t expected_rotating = 0;
  for (size_t i = first; i < frames().size(); ++i) {
    const auto& [time_s, frame, first_byte_s] = frames()[i];
    SCOPED_TRACE("frame at " + std::to_string(time_s) + " s");
    if (i > first) {
      EXPECT_NEAR(time_s - frames()[i - 1].time_s, 2e-3, 20e-6);
    }
    for (uint16_t id = 0; id < 8; ++id) {
      EXPECT_EQ(frame[id].id, id);
      EXPECT_EQ(frame[id].timestamp, frame[0].timestamp);
    }
    // Id 0 is the time of the table pass in microseconds of the scheduler's clock (which
    // starts with the scheduler, early in start-up): it steps by 2000 from frame to frame,
    // and the frame follows its pass at nearly the same distance each time.
    const double pass_s = frame[kTimeId].value.as_float() * 1e-6;
    EXPECT_EQ(frame[kTimeId].timestamp, static_cast<uint32_t>(frame[kTimeId].value.as_float()));
    if (i > first) {
      const auto& before = frames()[i - 1];
      // (within a few microseconds: the pass may be pre-empted before it reads the clock)
      EXPECT_NEAR(static_cast<double>(frame[kTimeId].timestamp - before.frame[kTimeId].timestamp),
                  2000.0, 4.0);
      EXPECT_NEAR(first_byte_s - pass_s,
                  before.first_byte_s - before.frame[kTimeId].value.as_float() * 1e-6, 5e-6);
    }
    EXPECT_LT(pass_s, first_byte_s);
    for (uint16_t id = kPhaseACurrentId; id < kPhaseACurrentId + 3; ++id)
      EXPECT_NEAR(frame[id].value.as_float(), 0.0, 0.1) << "id " << id;
    EXPECT_NEAR(frame[kBatteryVoltageId].value.as_float(), expected_battery_V, 0.01);
    EXPECT_NEAR(frame[kChipTemperatureId].value.as_float(), expected_chip_temperature, 0.05);
    // The ninth point runs through 8..19; with no host packet yet its values are zero.
    const uint16_t rotating = frame[8].id;
    EXPECT_GE(rotating, 8);
    EXPECT_LE(rotating, 19);
    if (expected_rotating != 0) {
      EXPECT_EQ(rotating, expected_rotating);
    }
    expected_rotating = rotating == 19 ? 8 : rotating + 1;
    EXPECT_EQ(frame[8].value.as_uint(), 0u);
  }
}

}  // namespace
}  // namespace pelorin_scenario
