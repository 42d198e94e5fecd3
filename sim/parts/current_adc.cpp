/*
 * Passes each sample through three buffers so that conversion and read-out can overlap. A rising
 * edge in conversion_input() samples the currents into converting_, the conversion_done_ event
 * moves them to finished_, and transfer() copies finished_ to readout_ when the first phase word
 * is due. A conversion that ends during a read-out therefore cannot mix two samples.
 */
#include "current_adc.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vparts {

namespace {
// Largest 14-bit code; clamping to it keeps a code out of the two channel bits above.
constexpr double kFullScaleCode = 16383.0;
}  // namespace

CurrentAdc::CurrentAdc(vchip::Chip& chip, CurrentAdcSettings settings, CurrentSource currents,
                       LineSource six_channel_select)
    : chip_(chip),
      settings_(settings),
      currents_(std::move(currents)),
      six_channel_select_(std::move(six_channel_select)),
      random_(settings.seed),
      conversion_cycles_(chip.cycles_from_seconds(settings.conversion_time_s)),
      readout_gap_cycles_(chip.cycles_from_seconds(settings.readout_gap_s)),
      conversion_done_("current converter conversion", [this] { finish_conversion(); }) {}

void CurrentAdc::conversion_input(bool high) {
  const bool rising = high && !conv_high_;
  conv_high_ = high;
  if (rising) start_conversion();
}

uint16_t CurrentAdc::code_of(unsigned phase, double amperes) {
  // With the default settings and no noise, 10 A in phase A gives 8215.4 - 992.97 = 7222.43,
  // stored as 7222.
  double code = settings_.offset_counts[phase] - amperes / settings_.amperes_per_count;
  if (settings_.noise_counts_rms > 0) code += settings_.noise_counts_rms * noise_(random_);
  code = std::clamp(std::round(code), 0.0, kFullScaleCode);
  return static_cast<uint16_t>(code);
}

void CurrentAdc::start_conversion() {
  if (six_channel_select_ && six_channel_select_()) {
    chip_.fail(
        "current converter: a conversion started with the channel-select line (PA13) high; "
        "six-channel mode is not modelled");
  }
  // The abandoned conversion never reaches finished_, so it is not counted and read-outs keep the
  // result before it.
  if (conversion_done_.scheduled()) {
    // The converter is busy: a new pulse restarts it on the new sample.
    chip_.events().cancel(conversion_done_);
  }
  const std::array<double, 3> amperes = currents_();
  converting_.fill(0);
  for (unsigned phase = 0; phase < 3; ++phase) {
    // Phase 1 gets tag 0x4000, so code 7222 (0x1C36) goes out as 0x5C36.
    const uint16_t tag = static_cast<uint16_t>(phase << 14);
    converting_[kFirstPhaseWord + phase] =
        static_cast<uint16_t>(tag | code_of(phase, amperes[phase]));
  }
  converting_sample_cycles_ = chip_.now();
  chip_.events().schedule_in(conversion_done_, conversion_cycles_);
}

void CurrentAdc::finish_conversion() {
  finished_ = converting_;
  finished_sample_cycles_ = converting_sample_cycles_;
  any_finished_ = true;
  ++counts_.conversions;
}

uint16_t CurrentAdc::transfer(const vchip::SpiCharacter& character) {
  if (character.bits != 16) {
    chip_.fail("current converter: a " + std::to_string(character.bits) +
               "-bit transfer; the converter is read in 16-bit words");
  }
  ++counts_.words;
  // Idle time counts from the last word's end; a gap exactly at the limit continues the read-out.
  if (!any_transfer_ || character.start_cycles > last_transfer_end_cycles_ + readout_gap_cycles_) {
    next_word_ = 0;
    ++counts_.readouts;
  }
  if (next_word_ == kFirstPhaseWord) {
    readout_ = finished_;
    if (!any_finished_) ++counts_.readouts_before_first_conversion;
  }
  any_transfer_ = true;
  last_transfer_end_cycles_ = character.end_cycles;
  // next_word_ stops at 7, which keeps the index below in range until a new read-out resets it.
  if (next_word_ >= kWordsPerReadout) {
    ++counts_.words_beyond_readout;
    return 0;
  }
  return readout_[next_word_++];
}

}  // namespace vparts
