// The phase-current converter: conversion, read-out framing and words, noise.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "current_adc.h"
#include "same70.h"

namespace {

using vparts::CurrentAdc;
using vparts::CurrentAdcSettings;

// The converter reads currents and six_channels through callbacks, so a test sets these fields
// after make() and the next conversion sees them.
class CurrentAdcTest : public ::testing::Test {
 protected:
  void make(CurrentAdcSettings settings) {
    adc = std::make_unique<CurrentAdc>(
        chip, settings, [this] { return currents; }, [this] { return six_channels; });
  }
  void run_us(double us) { chip.run_for(chip.cycles_from_seconds(us * 1e-6)); }
  void pulse() {
    adc->conversion_input(true);
    adc->conversion_input(false);
  }
  // A read-out of `words` transfers, 0.7 us apart, starting now.
  std::vector<uint16_t> read_out(unsigned words = 7) {
    std::vector<uint16_t> out;
    for (unsigned k = 0; k < words; ++k) {
      vchip::SpiCharacter c;
      c.bits = 16;
      // Each transfer takes its time from the chip's clock. Word k starts k * 0.7 us after the
      // call, so word 3, the first data word, starts at 2.1 us.
      c.start_cycles = chip.now();
      c.end_cycles = chip.now() + 96;
      out.push_back(adc->transfer(c));
      run_us(0.7);
    }
    return out;
  }

  vchip::Same70 chip;
  std::array<double, 3> currents{};
  bool six_channels = false;
  std::unique_ptr<CurrentAdc> adc;
};

TEST_F(CurrentAdcTest, ReadOutCarriesTheThreePhasesOfOneConversionInWordsThreeToFive) {
  CurrentAdcSettings settings;
  // Without noise a code is exactly the rounded value, which allows the equality checks below.
  settings.noise_counts_rms = 0;
  make(settings);
  currents = {2.0, -0.5, -1.5};
  pulse();
  run_us(1);
  const std::vector<uint16_t> words = read_out(8);
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(words[1], 0);
  EXPECT_EQ(words[2], 0);
  for (unsigned phase = 0; phase < 3; ++phase) {
    const uint16_t word = words[3 + phase];
    // The top two bits carry the phase number, the low 14 the code.
    EXPECT_EQ(word >> 14, phase);
    const double expected =
        std::round(settings.offset_counts[phase] - currents[phase] / settings.amperes_per_count);
    EXPECT_EQ(word & 0x3FFF, expected) << phase;
  }
  EXPECT_EQ(words[6], 0);
  EXPECT_EQ(words[7], 0);
  EXPECT_EQ(adc->counts().words_beyond_readout, 1u);
  // A positive current reads below the offset.
  EXPECT_LT(words[3] & 0x3FFF, settings.offset_counts[0]);
}

TEST_F(CurrentAdcTest, AReadOutWhoseDataWordsComeBeforeTheConversionEndsGetsThePreviousOne) {
  CurrentAdcSettings settings;
  settings.noise_counts_rms = 0;
  // Longer than the 2.1 us before word 3, so a read-out started right after the pulse overtakes
  // the conversion.
  settings.conversion_time_s = 5e-6;
  make(settings);
  currents = {1.0, 0.0, -1.0};
  pulse();
  run_us(6);
  read_out();
  run_us(30);
  currents = {3.0, 0.0, -3.0};
  pulse();
  const std::vector<uint16_t> early = read_out();  // word 3 at 2.1 us: still converting
  run_us(30);
  // No pulse precedes this read-out, so its 3 A can only come from the second conversion.
  const std::vector<uint16_t> late = read_out();
  const double per_count = settings.amperes_per_count;
  EXPECT_NEAR((settings.offset_counts[0] - (early[3] & 0x3FFF)) * per_count, 1.0, per_count);
  EXPECT_NEAR((settings.offset_counts[0] - (late[3] & 0x3FFF)) * per_count, 3.0, per_count);
  EXPECT_EQ(adc->counts().readouts, 3u);
}

TEST_F(CurrentAdcTest, NoiseIsSeededAndHasItsRms) {
  CurrentAdcSettings settings;
  settings.noise_counts_rms = 2.0;
  std::array<std::vector<int>, 2> runs;
  // Each pass builds a new converter while the chip's time runs on: equal runs show that the noise
  // depends on the seed and not on the time.
  for (auto& codes : runs) {
    make(settings);
    for (int k = 0; k < 2000; ++k) {
      pulse();
      run_us(1);
      codes.push_back(read_out()[3] & 0x3FFF);
      run_us(5);
    }
  }
  EXPECT_EQ(runs[0], runs[1]);
  double sum = 0, squares = 0;
  for (int code : runs[0]) {
    // A 14-bit code squared stays below 2^28, so the int product cannot overflow.
    sum += code;
    squares += code * code;
  }
  const double mean = sum / runs[0].size();
  const double rms = std::sqrt(squares / runs[0].size() - mean * mean);
  EXPECT_NEAR(mean, settings.offset_counts[0], 0.2);
  // Rounding to whole counts adds a variance of 1/12 to the noise: sqrt(4 + 1/12) = 2.02. The
  // spread of this estimate over 2000 samples is about 0.03, well inside 0.15.
  EXPECT_NEAR(rms, std::hypot(2.0, std::sqrt(1.0 / 12.0)), 0.15);
}

TEST_F(CurrentAdcTest, SixChannelModeAndWrongWordLengthsStopTheRun) {
  make(CurrentAdcSettings{});
  six_channels = true;
  EXPECT_THROW(pulse(), vchip::RunStopped);
  vchip::SpiCharacter eight_bits;
  eight_bits.bits = 8;
  EXPECT_THROW(adc->transfer(eight_bits), vchip::RunStopped);
}

}  // namespace
