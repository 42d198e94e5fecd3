// e70_afec on the virtual AFEC0: the set-up it programs, the channel fields (gain, offset,
// pin), the rule that only a complete set of results is collected and only its collection
// starts the next conversion, the overrun skip, and the calibration polynomial.
#include <gtest/gtest.h>

#include <cmath>

#include "board_fixture.h"
#include "e70_afec.h"

namespace {

constexpr uint32_t kAfec0 = 0x4003C000u;
constexpr uint32_t kCr = 0x00, kCgr = 0x54, kWpmr = 0xE4;
constexpr uint32_t kStart = 1u << 1;
constexpr double kReferenceVolts = 3.3;

class OnChipAdc : public vchip_test::Same70Test {
 protected:
  // The input that AFEC0 converts to `code` at 16 bits with gain 1 and analog offset `aoff`.
  static double volts_for(int code, unsigned aoff = 0) {
    return (aoff / 1024.0 + code / 65536.0) * kReferenceVolts;
  }
  void start_up() {
    e70_afec_0_init();
    e70_afec_0_set_resolution(16);
  }
  // Runs until every channel of `bits` has its end of conversion, at most 20 ms.
  void run_until_finished(uint32_t bits) {
    for (int step = 0; step < 20000 && (afec.end_of_conversion_bits() & bits) != bits; ++step)
      run_for_us(1);
    ASSERT_EQ(afec.end_of_conversion_bits() & bits, bits);
  }
  bool write_protected() { return (chip.cpu_read(kAfec0 + kWpmr, 4) & 1u) != 0; }

  vchip::Afec& afec = chip.afec0();
};

TEST_F(OnChipAdc, InitProgramsTheFrontEndAndLeavesItProtected) {
  start_up();
  EXPECT_EQ(afec.mode_register(), 0x12841800u);
  EXPECT_EQ(afec.extended_mode_register(), 0x33050000u);
  EXPECT_EQ(afec.enabled_channels(), 0u);
  EXPECT_FALSE(afec.converting());
  EXPECT_TRUE(write_protected());
  // One conversion: 20 converter clocks of MCK / 25.
  EXPECT_EQ(afec.conversion_cycles(), 500u);
  EXPECT_EQ(afec.oversampling(), 256u);
}

TEST_F(OnChipAdc, StartValueIsTheBuildSettingUntilTheFirstSet) {
  start_up();
  for (uint8_t ch = 0; ch <= 11; ++ch) {
    EXPECT_EQ(e70_afec_0_get_data(ch), E70_AFEC_TEST_EXPECTED_START) << int(ch);
    EXPECT_EQ(e70_afec_0_get_polyfit(ch), static_cast<float>(E70_AFEC_TEST_EXPECTED_START));
  }
  e70_afec_0_enable_channel(11, 0, 0);
  e70_afec_0_update();
  run_for_us(500);  // the conversion is still running
  e70_afec_0_update();
  EXPECT_EQ(e70_afec_0_get_data(11), E70_AFEC_TEST_EXPECTED_START);
}

TEST_F(OnChipAdc, ResolutionSelectsTheAveraging) {
  start_up();
  const struct {
    uint8_t bits;
    uint32_t res;
  } cases[] = {{12, 0}, {13, 2}, {14, 3}, {15, 4}, {16, 5}};
  for (const auto& test : cases) {
    e70_afec_0_set_resolution(test.bits);
    EXPECT_EQ(afec.extended_mode_register(), 0x33000000u | (test.res << 16)) << int(test.bits);
    EXPECT_TRUE(write_protected());
  }
  // Outside 12..16 nothing changes.
  e70_afec_0_set_resolution(17);
  e70_afec_0_set_resolution(11);
  EXPECT_EQ(afec.extended_mode_register(), 0x33050000u);
}

TEST_F(OnChipAdc, ChannelFieldsKeepOnlyTheirLowBitsAndHandOverThePin) {
  start_up();
  const struct {
    uint8_t ch, gain;
    uint16_t offset;
    unsigned gain_code;
    uint32_t aoff;
    char port;
    unsigned pin;
  } cases[] = {
      {0, 0, 1024, 0, 0, 'D', 30},  // offset 1024: only the low 10 bits count
      {1, 0, 1535, 0, 511, 'A', 21}, {2, 5, 0, 1, 0, 'B', 3},  // gain 5: only the low 2 bits count
      {3, 3, 1023, 3, 1023, 'E', 5}, {10, 2, 512, 2, 512, 'B', 0},
  };
  uint32_t enabled = 0;
  for (const auto& test : cases) {
    e70_afec_0_enable_channel(test.ch, test.gain, test.offset);
    enabled |= 1u << test.ch;
    EXPECT_EQ(afec.enabled_channels(), enabled);
    EXPECT_EQ(afec.gain_code(test.ch), test.gain_code) << int(test.ch);
    EXPECT_EQ(afec.analog_offset(test.ch), test.aoff) << int(test.ch);
    EXPECT_FALSE(chip.pio(test.port).pio_controlled(test.pin)) << int(test.ch);
  }
  // The other channels' gain fields were kept.
  EXPECT_EQ(chip.cpu_read(kAfec0 + kCgr, 4), 0x2000D0u);
  for (char port : {'A', 'B', 'D', 'E'}) EXPECT_TRUE(chip.pio(port).write_protected()) << port;
  EXPECT_EQ(chip.pio('C').touched_pins(), 0u);
  EXPECT_TRUE(write_protected());
}

TEST_F(OnChipAdc, ChannelTwelveIsIgnored) {
  start_up();
  e70_afec_0_enable_channel(12, 1, 100);
  e70_afec_0_calibrate_channel(12, 5.0f, 5.0f, 5.0f, 5.0f);
  EXPECT_EQ(afec.enabled_channels(), 0u);
  EXPECT_EQ(chip.cpu_read(kAfec0 + kCgr, 4), 0u);
  for (char port : {'A', 'B', 'C', 'D', 'E'}) EXPECT_EQ(chip.pio(port).touched_pins(), 0u);
  EXPECT_EQ(e70_afec_0_get_polyfit(12), 0.0f);
  for (uint8_t ch = 0; ch <= 11; ++ch)
    EXPECT_EQ(e70_afec_0_get_polyfit(ch), static_cast<float>(E70_AFEC_TEST_EXPECTED_START));
  // Enabling channel 11 (no pin) touches no port either.
  e70_afec_0_enable_channel(11, 0, 0);
  EXPECT_EQ(afec.enabled_channels(), 0x800u);
  for (char port : {'A', 'B', 'C', 'D', 'E'}) EXPECT_EQ(chip.pio(port).touched_pins(), 0u);
}

TEST_F(OnChipAdc, CollectsOnlyACompleteSetAndOnlyThenStartsAgain) {
  start_up();
  e70_afec_0_enable_channel(6, 0, 0);
  e70_afec_0_enable_channel(11, 0, 0);
  ASSERT_EQ(afec.enabled_channels(), 0x840u);
  afec.set_input_volts(6, volts_for(1234));
  const int16_t chip_temperature_code = static_cast<int16_t>(std::round(0.72 / 3.3 * 65536));

  e70_afec_0_update();
  EXPECT_EQ(afec.starts(), 1u);
  e70_afec_0_update();  // nothing finished yet: no second start
  EXPECT_EQ(afec.starts(), 1u);

  // Channel 6 finishes one conversion before channel 11.
  run_until_finished(0x040);
  ASSERT_EQ(afec.end_of_conversion_bits(), 0x040u);
  e70_afec_0_update();
  EXPECT_EQ(e70_afec_0_get_data(6), E70_AFEC_TEST_EXPECTED_START);
  EXPECT_EQ(afec.starts(), 1u);

  run_until_finished(0x840);
  e70_afec_0_update();
  EXPECT_EQ(e70_afec_0_get_data(6), 1234);
  EXPECT_EQ(e70_afec_0_get_data(11), chip_temperature_code);
  EXPECT_EQ(afec.end_of_conversion_bits(), 0u);  // reading the data cleared them
  EXPECT_EQ(afec.starts(), 2u);
  EXPECT_TRUE(afec.converting());
}

TEST_F(OnChipAdc, AnOverrunSkipsTheCollectionUntilALaterUpdate) {
  start_up();
  e70_afec_0_enable_channel(6, 0, 0);
  e70_afec_0_enable_channel(11, 0, 0);
  afec.set_input_volts(6, volts_for(100));
  e70_afec_0_update();
  run_until_finished(0x840);
  e70_afec_0_update();  // collects 100 and starts the second conversion
  ASSERT_EQ(e70_afec_0_get_data(6), 100);

  afec.set_input_volts(6, volts_for(200));
  run_until_finished(0x840);
  // Another start before the set was collected: its results overrun the unread ones.
  afec.set_input_volts(6, volts_for(300));
  chip.cpu_write(kAfec0 + kCr, kStart, 4);
  run_for_ms(2);
  ASSERT_EQ(afec.overrun_bits(), 0x840u);
  const uint64_t starts = afec.starts();

  e70_afec_0_update();
  EXPECT_EQ(e70_afec_0_get_data(6), 100);
  EXPECT_EQ(afec.starts(), starts);
  EXPECT_EQ(afec.overrun_bits(), 0u);  // the read cleared the report

  e70_afec_0_update();
  EXPECT_EQ(e70_afec_0_get_data(6), 300);
  EXPECT_EQ(afec.starts(), starts + 1);
}

TEST_F(OnChipAdc, PolynomialIsAppliedToTheLatestRawValue) {
  start_up();
  e70_afec_0_enable_channel(7, 0, 512);
  const struct {
    float c0, c1, c2, c3;
    int code;
    float expected;
  } cases[] = {
      {2.0f, 3.0f, 0.0f, 0.0f, -100, -298.0f},
      {0.0f, 0.0f, 0.0f, 1.0f, 10, 1000.0f},
      {0.0f, 1.0f, 0.0f, 0.0f, -32768, -32768.0f},
      {1.0f, 0.0f, 0.5f, 0.0f, 4, 9.0f},
  };
  e70_afec_0_update();
  for (const auto& test : cases) {
    afec.set_input_volts(7, volts_for(test.code, 512));
    e70_afec_0_calibrate_channel(7, test.c0, test.c1, test.c2, test.c3);
    run_until_finished(0x080);
    e70_afec_0_update();
    ASSERT_EQ(e70_afec_0_get_data(7), test.code);
    EXPECT_EQ(e70_afec_0_get_polyfit(7), test.expected) << test.code;
  }
}

// The motor controller's channels: battery voltage, battery current, board and motor
// temperature and the chip's temperature sensor, updated once per millisecond.
TEST_F(OnChipAdc, MotorControllerChannelsFollowTheirInputsSetBySet) {
  start_up();
  e70_afec_0_enable_channel(6, 0, 0);
  e70_afec_0_enable_channel(7, 0, 512);
  e70_afec_0_enable_channel(8, 0, 512);
  e70_afec_0_enable_channel(9, 0, 512);
  e70_afec_0_enable_channel(11, 0, 0);
  e70_afec_0_calibrate_channel(6, -3.64363217f, 0.0013255775f, 0.0f, 0.0f);
  e70_afec_0_calibrate_channel(11, -352.506989f, 0.0270399004f, 0.0f, 0.0f);
  afec.set_input_volts(6, volts_for(20854));  // 24 V behind the divider
  afec.set_input_volts(7, volts_for(-1000, 512));
  afec.set_input_volts(8, volts_for(2000, 512));
  afec.set_input_volts(9, volts_for(3000, 512));
  afec.set_chip_temperature_celsius(40.0);

  for (int ms = 0; ms < 30; ++ms) {
    e70_afec_0_update();
    run_for_ms(1);
  }
  // A set of five channels at OSR256 takes about 4.3 ms: one collected every 5 updates.
  EXPECT_GE(afec.starts(), 6u);
  EXPECT_EQ(afec.ignored_starts(), 0u);
  EXPECT_NEAR(e70_afec_0_get_polyfit(6), 24.0f, 0.002f);
  EXPECT_EQ(e70_afec_0_get_data(7), -1000);
  EXPECT_EQ(e70_afec_0_get_data(8), 2000);
  EXPECT_EQ(e70_afec_0_get_data(9), 3000);
  EXPECT_EQ(e70_afec_0_get_data(11), afec.last_result(11));
  EXPECT_GT(e70_afec_0_get_polyfit(11), 0.0f);
}

}  // namespace
