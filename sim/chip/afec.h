// Analog front end controller AFEC0 of the SAM E70: twelve single-ended inputs, conversions
// started by software, hardware averaging, per-channel gain and analog offset.
//
// Modelled: AFEC_CR (SWRST, START), AFEC_MR, AFEC_EMR, AFEC_CHER/CHDR/CHSR, AFEC_LCDR (with
// the channel tag when EMR.TAG is set), AFEC_IER/IDR/IMR, AFEC_ISR (EOC0..11 cleared by
// reading that channel's AFEC_CDR, DRDY cleared by reading AFEC_LCDR, GOVRE cleared by
// reading AFEC_ISR), AFEC_OVER (OVRE0..11: a result finished while the channel's previous
// one was unread; cleared by reading AFEC_OVER), AFEC_CSELR/AFEC_CDR/AFEC_COCR (data and
// analog offset of the selected channel), AFEC_CGR, AFEC_DIFFR, AFEC_SHMR, AFEC_CECR,
// AFEC_ACR, AFEC_CWR, AFEC_SEQ1R/SEQ2R, AFEC_TEMPMR/TEMPCWR, AFEC_COSR/CVR as stored
// values, write protection (key "ADC") of MR, EMR, SEQ1R, SEQ2R, CHER, CHDR, CWR, CGR,
// DIFFR, COCR, TEMPMR, TEMPCWR, ACR, SHMR, COSR, CVR and CECR, and the interrupt (line 29)
// while ISR & IMR is non-zero.
//
// Timing: the converter clock is MCK / (PRESCAL + 1); one conversion of one channel takes
// kConverterClocksPerConversion converter clocks; the first start after a reset adds the
// STARTUP time.  With averaging (EMR.RES) and single-trigger mode (EMR.STM) one START
// converts the channels enabled at that moment in number order, the whole sequence repeated
// 4, 16, 64 or 256 times; each channel's EOC is set when its last conversion of the final
// pass ends.
//
// Results: the input of a channel is a voltage from set_input_volts() or a provider called
// when the channel's result is taken (at the end of its last conversion).  With VREFP
// `reference_volts`, gain g (GAIN code 0, 1, 2, 3 -> 1, 2, 4, 4) and the analog offset
// Voff = AOFF / 1024 * VREFP of the channel, x = (Vin - Voff) * g / VREFP and a result of
// b bits (12 without averaging, 13..16 with OSR4..OSR256) is round(x * 2^b), clamped to
// -2^(b-1) .. 2^(b-1) - 1 in signed mode and offset by 2^(b-1) (0 .. 2^b - 1) in unsigned
// mode.  Signed results are held in AFEC_CDR/AFEC_LCDR as 16-bit two's complement.
// Channel 11 is the chip's temperature sensor: 0.72 V at 27 degC, 2.33 mV per degC.
//
// Stopped with a message (not modelled): hardware triggers (MR.TRGEN), free-running mode,
// the user sequence (MR.USEQ), differential channels, the comparison mode, the reserved
// resolutions, averaging without single-trigger mode, and the sleep modes.  Simplified: a
// START while a sequence is running is ignored (and counted); TRACKTIM and TRANSFER are
// recorded only; results carry no noise.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "event_queue.h"
#include "peripheral.h"

namespace vchip {

// The SAM4E's AFEC adds the automatic calibration: AFEC_CR.AUTOCAL (bit 3) starts it and
// AFEC_ISR bit 31 (EOCAL) reports its end, cleared when the status is read.  The bit
// positions and the calibration time (kCalibrationClocks converter clocks) are not
// confirmed by our facts.  Its channels 12..15 are not modelled (enabling one stops the run).
struct AfecOptions {
  bool calibration = false;
};

class Afec : public Peripheral {
 public:
  static constexpr unsigned kChannels = 12;
  static constexpr unsigned kTemperatureChannel = 11;
  static constexpr Cycles kConverterClocksPerConversion = 20;
  static constexpr double kTemperatureSensorVoltsAt27C = 0.72;
  static constexpr double kTemperatureSensorVoltsPerDegree = 0.00233;

  using InputProvider = std::function<double()>;  // volts at the moment it is called

  static constexpr Cycles kCalibrationClocks = 320;
  static constexpr uint32_t kEndOfCalibration = 1u << 31;

  Afec(Chip& chip, std::string name, uint32_t base, unsigned id, AfecOptions options = {});
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;

  // Board side.  A provider, once set, wins over the constant voltage.
  void set_input_volts(unsigned channel, double volts);
  void set_input_provider(unsigned channel, InputProvider provider);
  void set_chip_temperature_celsius(double celsius);
  void set_reference_volts(double volts) { reference_volts_ = volts; }

  // State for tests and summaries.
  bool converting() const { return sequence_.scheduled(); }
  uint32_t enabled_channels() const { return chsr_; }
  uint32_t mode_register() const { return mr_; }
  uint32_t extended_mode_register() const { return emr_; }
  unsigned gain_code(unsigned channel) const { return (cgr_ >> (2 * channel)) & 3u; }
  uint32_t analog_offset(unsigned channel) const { return aoff_[channel]; }
  uint32_t end_of_conversion_bits() const { return eoc_; }
  uint32_t overrun_bits() const { return over_; }
  int32_t last_result(unsigned channel) const { return data_[channel]; }
  unsigned result_bits() const;
  unsigned oversampling() const;
  Cycles conversion_cycles() const;
  uint64_t starts() const { return starts_; }
  uint64_t ignored_starts() const { return ignored_starts_; }
  uint64_t sequences_completed() const { return sequences_completed_; }
  bool calibrating() const { return calibration_.scheduled(); }
  uint64_t calibrations() const { return calibrations_; }

 private:
  void reset();
  void start();
  void check_start_is_modelled() const;
  void convert_next();
  int32_t result_of(unsigned channel);
  double input_volts(unsigned channel);
  bool is_protected(uint32_t offset) const;
  uint32_t status() const;
  void update_irq();

  void start_calibration();

  unsigned id_;
  AfecOptions options_;
  bool end_of_calibration_ = false;
  uint64_t calibrations_ = 0;
  Event calibration_;
  double reference_volts_ = 3.3;
  std::array<double, kChannels> input_volts_{};
  std::array<InputProvider, kChannels> providers_;
  double chip_temperature_celsius_ = 27.0;

  uint32_t mr_ = 0;
  uint32_t emr_ = 0;
  uint32_t seq1r_ = 0, seq2r_ = 0;
  uint32_t chsr_ = 0;
  uint32_t imr_ = 0;
  uint32_t cwr_ = 0;
  uint32_t cgr_ = 0;
  uint32_t diffr_ = 0;
  uint32_t cselr_ = 0;
  uint32_t tempmr_ = 0, tempcwr_ = 0;
  uint32_t acr_ = 0;
  uint32_t shmr_ = 0;
  uint32_t cosr_ = 0, cvr_ = 0, cecr_ = 0;
  uint32_t wpmr_ = 0;
  std::array<uint32_t, kChannels> aoff_{};
  std::array<int32_t, kChannels> data_{};  // as AFEC_CDR shows it (16 bits)
  uint32_t eoc_ = 0;
  uint32_t over_ = 0;
  bool drdy_ = false;
  bool govre_ = false;
  uint32_t lcdr_ = 0;
  bool started_since_reset_ = false;

  // The sequence in flight: the channels converted and the one whose result comes next.
  uint32_t sequence_channels_ = 0;
  unsigned next_channel_ = 0;
  Event sequence_;
  uint64_t starts_ = 0;
  uint64_t ignored_starts_ = 0;
  uint64_t sequences_completed_ = 0;
};

}  // namespace vchip
