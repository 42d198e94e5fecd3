/*
 * Models the converter on chip time without scheduling events of its own. A start samples the
 * inputs into running_, which becomes completed_ only when a later start or the first word of a
 * read-out finds its ready time passed. The read-out then serves a copy, so a conversion finishing
 * midway cannot mix into the words. Signal changes do part of the work early: each setter ends in
 * refresh_fixed_word(), and start_conversion() relies on that to know which channels it can copy
 * and which it must compute.
 */
#include "xadc6.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>

namespace vparts {

Xadc6::Xadc6(vchip::Chip& chip, Xadc6Settings settings) : chip_(chip), settings_(settings) {
  // The negated comparison also refuses a NaN, which `<= 0.0` would let through to the division in
  // word_of().
  if (!(settings_.full_scale_volts > 0.0)) chip_.fail("converter full scale must be positive");
  if (settings_.conversion_time_ns < 0.0) chip_.fail("converter conversion time is negative");
  conversion_cycles_ = chip_.cycles_from_seconds(settings_.conversion_time_ns * 1e-9);
  for (unsigned ch = 0; ch < kChannels; ++ch) refresh_fixed_word(ch);
}

// A raw word wins over the signal, which stays stored and takes effect again after
// clear_raw_word(). A computed channel keeps its old fixed word, which does no harm because
// start_conversion() overwrites it.
void Xadc6::refresh_fixed_word(unsigned channel) {
  const Signal& signal = signals_[channel];
  computed_[channel] = !raw_override_[channel] && signal.kind != Signal::Kind::kConstant;
  if (raw_override_[channel])
    fixed_words_[channel] = raw_words_[channel];
  else if (!computed_[channel])
    fixed_words_[channel] = word_of(signal.volts);
}

void Xadc6::check_channel(unsigned channel) const {
  if (channel >= kChannels)
    chip_.fail("converter channel " + std::to_string(channel) + " does not exist (0..5)");
}

// Both callbacks hold `this`, so the converter must stay in place for as long as the SPI may call
// it. The rise of chip select is only remembered here; answer() uses it up with the next word.
void Xadc6::connect_spi(vchip::Qspi& qspi) {
  qspi.connect_spi_slave([this](const vchip::SpiCharacter& c) { return answer(c); });
  qspi.on_chip_select([this](bool high, vchip::Cycles) {
    if (high) chip_select_rose_ = true;
  });
}

void Xadc6::connect_conversion_start(vchip::Pwm& pwm, unsigned channel) {
  // Starting from the present level keeps a line that is already high from counting as a rising
  // edge. The callback compares levels because it also receives changes that leave PWML as it was.
  bool previous = pwm.pwml(channel);
  pwm.on_output_change(channel, [this, previous](vchip::Cycles, bool, bool pwml) mutable {
    if (pwml && !previous) start_conversion();
    previous = pwml;
  });
}

void Xadc6::set_constant(unsigned channel, double volts) {
  check_channel(channel);
  // A fresh Signal drops the former sine or samples. A raw word stays in force, so conversions go
  // on giving it until it is cleared.
  signals_[channel] = Signal{};
  signals_[channel].volts = volts;
  refresh_fixed_word(channel);
}

void Xadc6::set_sine(unsigned channel, double amplitude_volts, double frequency_hz,
                     double phase_radians, double offset_volts) {
  check_channel(channel);
  Signal signal;
  signal.kind = Signal::Kind::kSine;
  signal.volts = offset_volts;
  signal.amplitude_volts = amplitude_volts;
  signal.frequency_hz = frequency_hz;
  signal.radians_per_second = 2.0 * std::numbers::pi * frequency_hz;
  signal.phase_radians = phase_radians;
  signals_[channel] = std::move(signal);
  refresh_fixed_word(channel);
}

void Xadc6::set_samples(unsigned channel, std::vector<double> volts, double sample_rate_hz) {
  check_channel(channel);
  // signal_volts() takes the index modulo the number of samples, so an empty list would divide by
  // zero.
  if (volts.empty()) chip_.fail("converter channel " + std::to_string(channel) + ": no samples");
  if (!(sample_rate_hz > 0.0)) chip_.fail("converter sample rate must be positive");
  Signal signal;
  signal.kind = Signal::Kind::kSamples;
  signal.samples = std::move(volts);
  signal.sample_rate_hz = sample_rate_hz;
  signals_[channel] = std::move(signal);
  refresh_fixed_word(channel);
}

// Bad input is reported through `error` instead of chip_.fail(), so the checks of set_samples()
// are made here first. The values gather in a local vector and reach the channel only once the
// whole file has been accepted.
bool Xadc6::set_samples_from_file(unsigned channel, const std::string& path, double sample_rate_hz,
                                  std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (channel >= kChannels) {
    *error = "converter channel " + std::to_string(channel) + " does not exist (0..5)";
    return false;
  }
  if (!(sample_rate_hz > 0.0)) {
    *error = "sample rate of " + path + " must be positive";
    return false;
  }
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open sample file " + path;
    return false;
  }
  std::vector<double> volts;
  std::string line;
  unsigned line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    // Stripping "\r" lets files with CRLF line ends through; lines left blank, or holding only a
    // comment, are skipped but still counted for the messages.
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    const size_t last = line.find_last_not_of(" \t\r");
    const std::string text = line.substr(first, last - first + 1);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The number must use up the whole text, so "1.5 V" and "1.5 2.0" are refused, as are "nan",
    // "inf" and values too large for a double.
    if (end != text.c_str() + text.size() || !std::isfinite(value)) {
      *error = path + ":" + std::to_string(line_number) + ": '" + text + "' is not a voltage";
      return false;
    }
    volts.push_back(value);
  }
  // getline() also ends the loop on a read error; bad() tells that from a normal end of file, so a
  // partly read file is not taken as complete.
  if (in.bad()) {
    *error = "cannot read sample file " + path;
    return false;
  }
  if (volts.empty()) {
    *error = "sample file " + path + " holds no samples";
    return false;
  }
  set_samples(channel, std::move(volts), sample_rate_hz);
  return true;
}

void Xadc6::set_raw_word(unsigned channel, uint16_t word) {
  check_channel(channel);
  raw_override_[channel] = true;
  raw_words_[channel] = word;
  refresh_fixed_word(channel);
}

void Xadc6::clear_raw_word(unsigned channel) {
  check_channel(channel);
  raw_override_[channel] = false;
  refresh_fixed_word(channel);
}

// Gives the signal itself, even while a raw word replaces the channel's result.
double Xadc6::volts_at(unsigned channel, vchip::Cycles when) const {
  check_channel(channel);
  return signal_volts(signals_[channel], chip_.seconds_from_cycles(when));
}

double Xadc6::signal_volts(const Signal& signal, double t) {
  switch (signal.kind) {
    case Signal::Kind::kConstant: return signal.volts;
    case Signal::Kind::kSine:
      return signal.volts + signal.amplitude_volts *
                                std::sin(signal.radians_per_second * t + signal.phase_radians);
    case Signal::Kind::kSamples: {
      // Each sample holds until the next, without interpolation. With 3 samples at 1000 Hz, t =
      // 4.5 ms gives floor(4.5) = 4 and 4 % 3 = 1, the second sample.
      const auto index = static_cast<uint64_t>(std::floor(t * signal.sample_rate_hz));
      return signal.samples[index % signal.samples.size()];
    }
  }
  return 0.0;
}

// At a full scale of 10 V, 5 V gives 4096 (0x1000), -5 V gives -4096, masked to 0x3000, and 10 V
// gives 8192, clamped to 8191 (0x1FFF). The clamp must come before the cast, since converting a
// double outside the int32_t range is undefined.
uint16_t Xadc6::word_of(double volts) const {
  double code = std::round(volts / settings_.full_scale_volts * kCodeLimit);
  // The clamp of fmin(fmax(code, -8192), 8191) without the library calls: NaN, as fmax
  // gives it, becomes -8192.
  if (!(code >= -kCodeLimit))
    code = -kCodeLimit;
  else if (code > kCodeLimit - 1)
    code = kCodeLimit - 1;
  return static_cast<uint16_t>(static_cast<int32_t>(code) & 0x3FFF);
}

void Xadc6::promote_finished_conversion() {
  // A result counts as ready at its ready time itself, not one cycle later.
  if (converting_ && running_.ready_cycles <= chip_.now()) {
    completed_ = running_;
    converting_ = false;
  }
}

void Xadc6::start_conversion() {
  // Must come first: otherwise a conversion that has finished but was not yet promoted would be
  // counted as abandoned and its results overwritten.
  promote_finished_conversion();
  if (converting_) ++abandoned_conversions_;
  // An index of 0 means nothing was read since the last start and 7 means all was read; only 1 to
  // 6 is a read-out cut short.
  if (word_index_ > 0 && word_index_ < kWordsPerReadout) ++incomplete_readouts_;
  word_index_ = 0;
  const vchip::Cycles now = chip_.now();
  running_.index = ++conversions_;
  running_.sample_cycles = now;
  running_.ready_cycles = now + conversion_cycles_;
  // Every channel is sampled at the same instant: its time in seconds is converted once.
  // Constants and raw words were worked out when they were set.
  const double t = chip_.seconds_from_cycles(now);
  running_.words = fixed_words_;
  for (unsigned ch = 0; ch < kChannels; ++ch)
    if (computed_[ch]) running_.words[ch] = word_of(signal_volts(signals_[ch], t));
  converting_ = true;
}

uint16_t Xadc6::answer(const vchip::SpiCharacter& character) {
  // A word with both faults counts once. The flag starts out true, so the very first word needs no
  // earlier rise.
  if (character.bits != 16 || !chip_select_rose_) ++protocol_errors_;
  chip_select_rose_ = false;
  if (word_index_ == 0) latch_readout();
  if (word_index_ >= kWordsPerReadout) return 0;
  // The index moves on before the observers run, so an observer that starts a conversion does not
  // make this read-out count as incomplete.
  const unsigned index = word_index_++;
  if (index == kWordsPerReadout - 1) return complete_readout();
  return readout_.words[index];
}

void Xadc6::latch_readout() {
  // No start need have happened since the conversion finished, so the promotion is made here too.
  // Without it the read-out would give the results before it.
  promote_finished_conversion();
  readout_.conversion = completed_.index;
  readout_.sample_cycles = completed_.sample_cycles;
  readout_.first_word_cycles = chip_.now();
  for (unsigned ch = 0; ch < kChannels; ++ch) readout_.words[ch] = completed_.words[ch];
  readout_.words[kChannels] = settings_.trailing_word;
}

uint16_t Xadc6::complete_readout() {
  ++readouts_;
  // Observers run while the last word is still being answered, before it is returned to the SPI.
  for (auto& observer : observers_) observer(readout_);
  return readout_.words[kWordsPerReadout - 1];
}

}  // namespace vparts
