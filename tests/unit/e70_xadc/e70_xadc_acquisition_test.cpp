// The joint board's acquisition on the virtual board: PWM0 at 25 kHz starts an exchange
// in every period, the XDMAC moves seven words over the QSPI, and the samples of a known
// sine in each channel come back exactly; with a read-out longer than a period, the
// periods that find it unfinished start none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "xadc_board_fixture.h"

namespace {

using xadc_test::XadcBoard;

constexpr uint32_t kQspi = 0x4007C000u;
constexpr uint32_t kQspiScr = 0x20, kQspiWpmr = 0xE4;
constexpr uint32_t kQspiKey = 0x515350u << 8;

// The test's own expectation of a sine channel: amplitude (ch + 1) V, (ch + 1) x 37 Hz,
// phase ch x 0.5 rad, at the converter's 10 V full scale and 8192 codes.
double sine_volts(unsigned ch, double seconds) {
  return (ch + 1.0) * std::sin(2.0 * std::numbers::pi * (37.0 * (ch + 1.0)) * seconds + 0.5 * ch);
}
int16_t expected_sample(unsigned ch, double seconds) {
  const long code = std::lround(sine_volts(ch, seconds) / 10.0 * 8192.0);
  return static_cast<int16_t>(std::clamp(code, -8192L, 8191L) * 4);
}

class Acquisition : public XadcBoard {
 protected:
  Acquisition() {
    board = this;
    for (unsigned ch = 0; ch < 6; ++ch)
      converter.set_sine(ch, ch + 1.0, 37.0 * (ch + 1.0), 0.5 * ch);
    g_xadc_test_after_exchange = check_exchange;
  }
  ~Acquisition() override { board = nullptr; }

  // After every end of exchange: the module's samples are the words of the read-out just
  // taken, and those words are the converter's codes of the sine at its sampling instant.
  static void check_exchange() {
    Acquisition& b = *board;
    ++b.checked;
    const vparts::Xadc6::Readout& r = b.last_readout;
    if (r.conversion == 0) {
      ++b.before_first_conversion;
      return;
    }
    if (b.previous_conversion != 0 && r.conversion != b.previous_conversion + 1)
      ++b.skipped_conversions;
    b.previous_conversion = r.conversion;
    const double t = b.chip.seconds_from_cycles(r.sample_cycles);
    for (uint8_t ch = 0; ch < 6; ++ch) {
      const int16_t sample = sample_of(r.words[ch]);
      if (e70_xadc_get_raw_data(ch) != sample) ++b.module_mismatches;
      if (e70_xadc_get_raw_average(ch) != sample) ++b.module_mismatches;
      if (sample != expected_sample(ch, t)) ++b.converter_mismatches;
      b.largest[ch] = std::max<int>(b.largest[ch], sample);
    }
  }

  struct Counts {
    uint32_t pwm, exchanges;
    uint64_t words, conversions, readouts, checked;
  };
  Counts counts() {
    return {g_xadc_test_pwm_interrupts, g_xadc_test_exchanges, chip.qspi().words_transferred(),
            converter.conversions(),    converter.readouts(),  checked};
  }

  static Acquisition* board;
  uint64_t checked = 0;
  uint64_t before_first_conversion = 0;
  uint64_t previous_conversion = 0;
  uint64_t skipped_conversions = 0;
  uint64_t module_mismatches = 0;
  uint64_t converter_mismatches = 0;
  int largest[6] = {};
};

Acquisition* Acquisition::board = nullptr;

TEST_F(Acquisition, TwentyFiveThousandExchangesASecondWithExactSamples) {
  start_js();
  run_for_ms(100);
  const Counts before = counts();
  run_for_ms(1000);
  const Counts after = counts();

  EXPECT_EQ(after.pwm - before.pwm, 25000u);
  EXPECT_EQ(after.exchanges - before.exchanges, 25000u);
  EXPECT_EQ(after.words - before.words, 7u * 25000u);
  EXPECT_EQ(after.conversions - before.conversions, 25000u);
  EXPECT_EQ(after.readouts - before.readouts, 25000u);
  EXPECT_EQ(after.checked - before.checked, 25000u);

  EXPECT_EQ(module_mismatches, 0u);
  EXPECT_EQ(converter_mismatches, 0u);
  EXPECT_EQ(skipped_conversions, 0u);
  EXPECT_LE(before_first_conversion, 2u);
  EXPECT_EQ(converter.protocol_errors(), 0u);
  EXPECT_EQ(converter.incomplete_readouts(), 0u);
  EXPECT_EQ(chip.qspi().overruns(), 0u);
  // The sines were really sampled: each channel came close to its amplitude.
  for (unsigned ch = 0; ch < 6; ++ch)
    EXPECT_GT(largest[ch], 0.99 * (ch + 1) / 10.0 * 32768.0) << ch;
}

TEST_F(Acquisition, PeriodsThatFindTheExchangeUnfinishedStartNone) {
  start_js();
  // Slow the serial clock to MCK / 256: a read-out of 7 words now takes about 192 us,
  // longer than four periods of 40 us.
  chip.cpu_write(kQspi + kQspiWpmr, kQspiKey, 4);
  chip.cpu_write(kQspi + kQspiScr, (255u << 8) | 0x00050002u, 4);
  chip.cpu_write(kQspi + kQspiWpmr, kQspiKey | 1u, 4);
  run_for_ms(10);
  const Counts before = counts();
  run_for_ms(100);
  const Counts after = counts();

  EXPECT_EQ(after.pwm - before.pwm, 2500u);
  // Each exchange starts at a period boundary and ends within the fifth period after it:
  // the four periods in between start nothing.
  EXPECT_NEAR(static_cast<double>(after.exchanges - before.exchanges), 500.0, 1.0);
  EXPECT_EQ(after.words - before.words, 7u * (after.exchanges - before.exchanges));
  // The conversion-start output stays overridden while a read-out runs: one conversion per
  // exchange, none in the skipped periods.
  EXPECT_NEAR(static_cast<double>(after.conversions - before.conversions), 500.0, 1.0);
  EXPECT_EQ(converter.incomplete_readouts(), 0u);
  EXPECT_EQ(converter.protocol_errors(), 0u);
  EXPECT_EQ(module_mismatches, 0u);
  EXPECT_EQ(converter_mismatches, 0u);
  EXPECT_EQ(skipped_conversions, 0u);
}

}  // namespace
