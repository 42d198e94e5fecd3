// The six-channel 14-bit converter of the joint-sensor board, read over SPI.
//
// Conversion: a start (the rising edge of the conversion-start pulse, PWML0 of PWM0
// channel 0 on the joint board, or start_conversion() from a board that makes the pulse
// otherwise) samples all six inputs at that instant; the results are ready
// `conversion_time_ns` later.  A start while a conversion is still running abandons it.
//
// Read-out: after a start, the first 16-bit word read (chip select low, one word per chip
// select) latches the results of the latest completed conversion (all zeros before the
// first); words 0..5 carry channels 0..5, word 6 is the trailing unused word
// (`trailing_word`), and further words read as 0 until the next start.  Each result is a
// 14-bit two's complement code in the low 14 bits, the top two bits 0:
// code = round(volts / full_scale_volts * 8192), clamped to -8192 .. 8191.  A word that is
// not 16 bits long, or that follows the previous one without chip select rising between
// them, is counted as a protocol error (it is answered all the same).
//
// Signals per channel: a constant, a sine (amplitude, frequency, phase, offset), or samples
// replayed at a given rate in a loop (from memory or a text file of one value per line, in
// volts; '#' starts a comment).  A raw word can replace a channel's result, to present
// words the converter itself never makes (top bits set).  No noise is modelled.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Relative paths: a test that also sees the firmware's include folders must not pick up
// the firmware's chip.h or pwm.h here.
#include "../chip/chip.h"
#include "../chip/pwm.h"
#include "../chip/qspi.h"

namespace vparts {

struct Xadc6Settings {
  double full_scale_volts = 10.0;  // input range +-full scale
  double conversion_time_ns = 1000.0;
  uint16_t trailing_word = 0;
};

class Xadc6 {
 public:
  static constexpr unsigned kChannels = 6;
  static constexpr unsigned kWordsPerReadout = 7;
  static constexpr int kCodeLimit = 8192;  // 14-bit two's complement

  // One complete read-out: the seven words as shifted out, and which conversion they hold.
  struct Readout {
    uint64_t conversion = 0;          // 1 for the first conversion, 0: none completed yet
    vchip::Cycles sample_cycles = 0;  // when that conversion sampled its inputs
    vchip::Cycles first_word_cycles = 0;
    std::array<uint16_t, kWordsPerReadout> words{};
  };
  using ReadoutObserver = std::function<void(const Readout&)>;

  explicit Xadc6(vchip::Chip& chip, Xadc6Settings settings = {});

  // Wiring.
  void connect_spi(vchip::Qspi& qspi);
  void connect_conversion_start(vchip::Pwm& pwm, unsigned channel);
  void start_conversion();

  // Signals.
  void set_constant(unsigned channel, double volts);
  void set_sine(unsigned channel, double amplitude_volts, double frequency_hz,
                double phase_radians = 0.0, double offset_volts = 0.0);
  void set_samples(unsigned channel, std::vector<double> volts, double sample_rate_hz);
  // Returns false with a message in `error` when the file cannot be used; the channel's
  // signal is then unchanged.
  bool set_samples_from_file(unsigned channel, const std::string& path, double sample_rate_hz,
                             std::string* error);
  void set_raw_word(unsigned channel, uint16_t word);
  void clear_raw_word(unsigned channel);
  void set_trailing_word(uint16_t word) { settings_.trailing_word = word; }

  // The input of a channel at a time, and the word the converter makes of a voltage.
  double volts_at(unsigned channel, vchip::Cycles when) const;
  uint16_t word_of(double volts) const;

  // The SPI slave: one word per call.
  uint16_t answer(const vchip::SpiCharacter& character);
  void on_readout(ReadoutObserver observer) { observers_.push_back(std::move(observer)); }

  uint64_t conversions() const { return conversions_; }
  uint64_t abandoned_conversions() const { return abandoned_conversions_; }
  uint64_t readouts() const { return readouts_; }
  uint64_t incomplete_readouts() const { return incomplete_readouts_; }
  uint64_t protocol_errors() const { return protocol_errors_; }
  const Xadc6Settings& settings() const { return settings_; }

 private:
  struct Signal {
    enum class Kind { kConstant, kSine, kSamples } kind = Kind::kConstant;
    double volts = 0.0;  // constant, or the sine's offset
    double amplitude_volts = 0.0;
    double frequency_hz = 0.0;
    double radians_per_second = 0.0;  // 2 pi frequency_hz, the sine argument's first product
    double phase_radians = 0.0;
    std::vector<double> samples;
    double sample_rate_hz = 0.0;
  };
  struct Conversion {
    uint64_t index = 0;
    vchip::Cycles sample_cycles = 0;
    vchip::Cycles ready_cycles = 0;
    std::array<uint16_t, kChannels> words{};
  };

  void check_channel(unsigned channel) const;
  // A signal's value `t` seconds into the run (volts_at() with the time converted).
  static double signal_volts(const Signal& signal, double t);
  void promote_finished_conversion();
  // The read-out's first word takes the latest completed conversion; its last tells the
  // observers and returns that word.  Out of line, so that the words between need no stack
  // frame.
  [[gnu::noinline]] void latch_readout();
  [[gnu::noinline]] uint16_t complete_readout();
  // After a channel's signal or raw word changed: whether a conversion computes its word,
  // or copies the word worked out here (a raw word, or a constant's code).
  void refresh_fixed_word(unsigned channel);

  vchip::Chip& chip_;
  Xadc6Settings settings_;
  std::array<Signal, kChannels> signals_;
  std::array<bool, kChannels> raw_override_{};
  std::array<uint16_t, kChannels> raw_words_{};
  // What start_conversion() does per channel: copy fixed_words_ or compute (a sine or samples).
  std::array<bool, kChannels> computed_{};
  std::array<uint16_t, kChannels> fixed_words_{};
  vchip::Cycles conversion_cycles_ = 0;  // conversion_time_ns in cycles
  Conversion completed_;                 // index 0: none yet
  Conversion running_;
  bool converting_ = false;
  unsigned word_index_ = 0;  // next word of the read-out
  Readout readout_;
  bool chip_select_rose_ = true;
  std::vector<ReadoutObserver> observers_;
  uint64_t conversions_ = 0;
  uint64_t abandoned_conversions_ = 0;
  uint64_t readouts_ = 0;
  uint64_t incomplete_readouts_ = 0;
  uint64_t protocol_errors_ = 0;
};

}  // namespace vparts
