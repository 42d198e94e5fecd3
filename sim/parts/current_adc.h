// The motor controller's phase-current converter: a 14-bit simultaneous-sampling ADC of
// the LTC2351 kind in its three-channel mode, behind 1 mohm shunts and x20 amplifiers.
//
// Conversion: a rising edge on its CONV input samples the three phase currents at once;
// the result is ready conversion_time_s later.  Each channel reads
//   raw = round(offset - I / amperes_per_count + noise),  clamped to 0 .. 16383,
// so a raw value below its offset is a positive current (into the winding); the noise is
// Gaussian with the given rms, from a generator seeded by the settings.
//
// Read-out: 16-bit words, one per serial transfer.  A transfer after more than
// readout_gap_s without one begins a read-out; its words are, in order: 0..2 (the
// channels three-channel mode does not convert) read 0; 3, 4, 5 carry phases A, B, C in
// their low 14 bits with the channel number (0, 1, 2) in the top two; 6 reads 0.  The
// three phases of a read-out always come from one conversion: the latest one finished
// when word 3 starts (so a read-out whose data words come before the conversion ends
// gets the one before; at power-up, before any conversion, they read 0).  Words past the
// seventh read 0 and are counted.  A transfer
// that is not 16 bits long stops the run, as does a conversion with the channel-select
// line high (six-channel mode is not modelled).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <random>

#include "../chip/chip.h"
#include "../chip/usart.h"

namespace vparts {

struct CurrentAdcSettings {
  // Zero-current codes of phases A, B, C: mid-scale of a 3.3 V reference plus the
  // amplifiers' offsets.
  std::array<double, 3> offset_counts = {8192.0 + 23.4, 8192.0 - 41.7, 8192.0 + 12.2};
  double amperes_per_count = 0.01007080078125;  // 3.3 V / 16384 / (20 x 1 mohm)
  double noise_counts_rms = 1.0;
  uint64_t seed = 1;
  double conversion_time_s = 0.6e-6;
  // Bus idle time that separates two read-outs (within one the chip selects follow each
  // other by tens of nanoseconds; read-outs are a PWM period apart).
  double readout_gap_s = 1e-6;
};

struct CurrentAdcCounts {
  uint64_t conversions = 0;
  uint64_t words = 0;
  uint64_t words_beyond_readout = 0;
  uint64_t readouts = 0;
  uint64_t readouts_before_first_conversion = 0;
};

class CurrentAdc {
 public:
  static constexpr unsigned kWordsPerReadout = 7;
  static constexpr unsigned kFirstPhaseWord = 3;
  // The three phase currents, amperes, at the instant of the call.
  using CurrentSource = std::function<std::array<double, 3>()>;
  // The channel-select input: true = high (six-channel mode).
  using LineSource = std::function<bool()>;

  CurrentAdc(vchip::Chip& chip, CurrentAdcSettings settings, CurrentSource currents,
             LineSource six_channel_select);
  CurrentAdc(const CurrentAdc&) = delete;
  CurrentAdc& operator=(const CurrentAdc&) = delete;

  // CONV input level; a rising edge starts a conversion.
  void conversion_input(bool high);
  // One serial transfer: the word shifted out to the master.
  uint16_t transfer(const vchip::SpiCharacter& character);

  const CurrentAdcSettings& settings() const { return settings_; }
  const CurrentAdcCounts& counts() const { return counts_; }
  // The words of the latest finished conversion and the time of its sample.
  const std::array<uint16_t, kWordsPerReadout>& latest_words() const { return finished_; }
  vchip::Cycles latest_sample_cycles() const { return finished_sample_cycles_; }

 private:
  void start_conversion();
  void finish_conversion();
  uint16_t code_of(unsigned phase, double amperes);

  vchip::Chip& chip_;
  CurrentAdcSettings settings_;
  CurrentSource currents_;
  LineSource six_channel_select_;
  std::mt19937_64 random_;
  std::normal_distribution<double> noise_{0.0, 1.0};
  // The settings' times in cycles, once (the chip's clock is fixed for the run).
  vchip::Cycles conversion_cycles_;
  vchip::Cycles readout_gap_cycles_;

  bool conv_high_ = false;
  std::array<uint16_t, kWordsPerReadout> converting_{};
  vchip::Cycles converting_sample_cycles_ = 0;
  std::array<uint16_t, kWordsPerReadout> finished_{};
  vchip::Cycles finished_sample_cycles_ = 0;
  bool any_finished_ = false;
  std::array<uint16_t, kWordsPerReadout> readout_{};
  unsigned next_word_ = 0;
  bool any_transfer_ = false;
  vchip::Cycles last_transfer_end_cycles_ = 0;
  vchip::Event conversion_done_;
  CurrentAdcCounts counts_;
};

}  // namespace vparts
