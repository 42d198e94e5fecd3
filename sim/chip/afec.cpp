/*
 * Answers register accesses for a software-started converter and plays its conversions out on the
 * chip's event queue. A START written to the control register is checked, copies the enabled
 * channels and schedules the first result; each event then stores one result, sets its flags and
 * schedules the next until the copied channels run out. Settings are kept as written and decoded
 * when needed, so gain, offset and resolution count as they stand when a result is taken. Status
 * flags and the interrupt mask together set the interrupt line, and several reads clear flags.
 */
#include "afec.h"

#include <bit>
#include <cmath>

#include "chip.h"
#include "register_names.h"

namespace vchip {

namespace {

const RegisterName kNames[] = {
    {0x00, "AFEC_CR"},     {0x04, "AFEC_MR"},      {0x08, "AFEC_EMR"},  {0x0C, "AFEC_SEQ1R"},
    {0x10, "AFEC_SEQ2R"},  {0x14, "AFEC_CHER"},    {0x18, "AFEC_CHDR"}, {0x1C, "AFEC_CHSR"},
    {0x20, "AFEC_LCDR"},   {0x24, "AFEC_IER"},     {0x28, "AFEC_IDR"},  {0x2C, "AFEC_IMR"},
    {0x30, "AFEC_ISR"},    {0x4C, "AFEC_OVER"},    {0x50, "AFEC_CWR"},  {0x54, "AFEC_CGR"},
    {0x60, "AFEC_DIFFR"},  {0x64, "AFEC_CSELR"},   {0x68, "AFEC_CDR"},  {0x6C, "AFEC_COCR"},
    {0x70, "AFEC_TEMPMR"}, {0x74, "AFEC_TEMPCWR"}, {0x94, "AFEC_ACR"},  {0xA0, "AFEC_SHMR"},
    {0xD0, "AFEC_COSR"},   {0xD4, "AFEC_CVR"},     {0xD8, "AFEC_CECR"}, {0xE4, "AFEC_WPMR"},
    {0xE8, "AFEC_WPSR"},
};

constexpr uint32_t kWriteProtectKey = 0x414443u;  // "ADC"
constexpr uint32_t kChannelMask = 0xFFFu;

// AFEC_CR.
constexpr uint32_t kSoftwareReset = 1u << 0;
constexpr uint32_t kStart = 1u << 1;
constexpr uint32_t kAutoCalibration = 1u << 3;  // SAM4E

// AFEC_MR.
constexpr uint32_t kMrResetValue = 0x30000000u;
constexpr uint32_t kHardwareTrigger = 1u << 0;  // TRGEN
constexpr uint32_t kSleep = 1u << 5;
constexpr uint32_t kFastWakeUp = 1u << 6;
constexpr uint32_t kFreeRun = 1u << 7;
constexpr uint32_t kUserSequence = 1u << 31;

// AFEC_EMR.
constexpr uint32_t kTag = 1u << 24;
constexpr uint32_t kSingleTrigger = 1u << 25;  // STM
constexpr uint32_t kCompareMode = 0x3u;        // CMPMODE

// AFEC_ISR.
constexpr uint32_t kDataReady = 1u << 24;
constexpr uint32_t kGeneralOverrun = 1u << 25;
// The mask register takes bits 0..11, 24..26 and 30. status() never produces 26 or 30, so
// unmasking those has no effect on the line.
constexpr uint32_t kInterruptBits = 0x47000FFFu;

// Start-up times of MR.STARTUP, in converter clocks.
constexpr Cycles kStartupClocks[16] = {0,   8,   16,  24,  64,  80,  96,  112,
                                       512, 576, 640, 704, 768, 832, 896, 960};

// Results are clamped to at most 16 signed bits beforehand, so this keeps their value: -32768
// stays -32768.
int32_t to_sixteen_bits(int32_t value) { return static_cast<int16_t>(value & 0xFFFF); }

}  // namespace

// The events take their names from this->name() because the parameter has already been moved into
// the base class. reset() uses the chip's event queue and interrupt controller, so both must exist
// before an Afec is built.
Afec::Afec(Chip& chip, std::string name, uint32_t base, unsigned id, AfecOptions options)
    : Peripheral(chip, std::move(name), base, 0x100, static_cast<int>(id)),
      id_(id),
      options_(options),
      calibration_(this->name() + " calibration",
                   [this] {
                     end_of_calibration_ = true;
                     ++calibrations_;
                     update_irq();
                   }),
      sequence_(this->name() + " conversion", [this] { convert_next(); }) {
  reset();
}

std::string Afec::register_name(uint32_t offset) const {
  return lookup_register_name(kNames, offset);
}

// Drops the channel's provider as well, since input_volts() would otherwise go on preferring it.
void Afec::set_input_volts(unsigned channel, double volts) {
  if (channel >= kChannels) fail("input of channel " + std::to_string(channel) + " set");
  input_volts_[channel] = volts;
  providers_[channel] = nullptr;
}

void Afec::set_input_provider(unsigned channel, InputProvider provider) {
  if (channel >= kChannels) fail("provider of channel " + std::to_string(channel) + " set");
  providers_[channel] = std::move(provider);
}

void Afec::set_chip_temperature_celsius(double celsius) { chip_temperature_celsius_ = celsius; }

// Cancels both events first, so that no conversion or calibration begun earlier can write into the
// cleared registers. The inputs, temperature, reference voltage, counters and write-protection bit
// keep their values.
void Afec::reset() {
  chip_.events().cancel(sequence_);
  chip_.events().cancel(calibration_);
  end_of_calibration_ = false;
  mr_ = kMrResetValue;
  emr_ = seq1r_ = seq2r_ = chsr_ = imr_ = cwr_ = cgr_ = diffr_ = cselr_ = 0;
  tempmr_ = tempcwr_ = acr_ = shmr_ = cosr_ = cvr_ = cecr_ = 0;
  aoff_.fill(0);
  data_.fill(0);
  eoc_ = over_ = lcdr_ = 0;
  drdy_ = govre_ = false;
  started_since_reset_ = false;
  sequence_channels_ = 0;
  update_irq();
}

// The calibration runs on the converter clock; a new AUTOCAL restarts it.
void Afec::start_calibration() {
  end_of_calibration_ = false;
  // PRESCAL 5 gives 6 MCK cycles per converter clock, so a calibration lasts 320 * 6 = 1920
  // cycles.
  const Cycles clock = (((mr_ >> 8) & 0xFFu) + 1u);
  chip_.events().schedule_in(calibration_, kCalibrationClocks * clock);
  update_irq();
}

// Codes 2..5 gain one bit for each fourfold averaging in oversampling(). The default also catches
// 6 and 7, which check_start_is_modelled() refuses at a START.
unsigned Afec::result_bits() const {
  switch ((emr_ >> 16) & 0x7u) {
    case 1: return 10;
    case 2: return 13;
    case 3: return 14;
    case 4: return 15;
    case 5: return 16;
    default: return 12;
  }
}

unsigned Afec::oversampling() const {
  switch ((emr_ >> 16) & 0x7u) {
    case 2: return 4;
    case 3: return 16;
    case 4: return 64;
    case 5: return 256;
    default: return 1;
  }
}

// With PRESCAL 5 this is 6 * 20 = 120 MCK cycles.
Cycles Afec::conversion_cycles() const {
  const Cycles prescale = ((mr_ >> 8) & 0xFFu) + 1;
  return prescale * kConverterClocksPerConversion;
}

// A provider comes first, even on the temperature channel; without one, channel 11 follows the
// chip temperature and ignores a constant set for it.
double Afec::input_volts(unsigned channel) {
  if (providers_[channel]) return providers_[channel]();
  if (channel == kTemperatureChannel)
    return kTemperatureSensorVoltsAt27C +
           kTemperatureSensorVoltsPerDegree * (chip_temperature_celsius_ - 27.0);
  return input_volts_[channel];
}

// Example at 27 degC on channel 11 with gain 1, 12 bits and 3.3 V: AOFF 512 subtracts 1.65 V,
// (0.72 - 1.65) / 3.3 * 4096 rounds to -1154, and the unsigned result is -1154 + 2048 = 894.
int32_t Afec::result_of(unsigned channel) {
  static constexpr double kGains[4] = {1.0, 2.0, 4.0, 4.0};
  const double offset_volts = static_cast<double>(aoff_[channel]) / 1024.0 * reference_volts_;
  const double fraction =
      (input_volts(channel) - offset_volts) * kGains[gain_code(channel)] / reference_volts_;
  const unsigned bits = result_bits();
  const double half_scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
  double code = std::round(fraction * 2.0 * half_scale);
  // The clamp comes before the integer cast, which is undefined for values out of range. A NaN
  // from a provider ends as the lowest code, because fmax returns its other argument.
  code = std::fmin(std::fmax(code, -half_scale), half_scale - 1.0);
  const uint32_t signmode = (emr_ >> 28) & 0x3u;
  // Single-ended channels are signed in SIGNMODE 1 (SE signed, diff unsigned) and 3.
  const bool is_signed = signmode == 1 || signmode == 3;
  const int32_t value = static_cast<int32_t>(code);
  return is_signed ? to_sixteen_bits(value) : value + static_cast<int32_t>(half_scale);
}

// These checks run at START and not when the registers are written, so firmware may pass through
// unsupported settings while it configures the converter.
void Afec::check_start_is_modelled() const {
  if (mr_ & (kHardwareTrigger | kFreeRun))
    fail("conversion started with a hardware trigger or free-running mode (AFEC_MR " + hex32(mr_) +
         "): not modelled");
  if (mr_ & kUserSequence)
    fail("conversion started with the user sequence (MR.USEQ): not modelled");
  if (mr_ & (kSleep | kFastWakeUp)) fail("conversion started in a sleep mode: not modelled");
  // DIFFR matters only for enabled channels; a differential bit on a disabled one is accepted.
  if ((diffr_ & chsr_) != 0)
    fail("conversion of a differential channel (AFEC_DIFFR " + hex32(diffr_) + "): not modelled");
  if ((emr_ & kCompareMode) != 0) fail("comparison mode (EMR.CMPMODE): not modelled");
  const uint32_t res = (emr_ >> 16) & 0x7u;
  if (res == 6 || res == 7) fail("conversion started with a reserved EMR.RES value");
  if (oversampling() > 1 && (emr_ & kSingleTrigger) == 0)
    fail("averaging without single-trigger mode (EMR.STM): not modelled");
}

void Afec::start() {
  ++starts_;
  // A pending event means a sequence is still running. This START returns before the checks and
  // leaves the sequence untouched.
  if (sequence_.scheduled()) {
    ++ignored_starts_;
    return;
  }
  check_start_is_modelled();
  // The copy fixes the channel set, so CHER and CHDR writes during the sequence affect only the
  // next START.
  sequence_channels_ = chsr_;
  next_channel_ = 0;
  // Without this return the search for the first set bit below would never find one. The start-up
  // time also stays due for the next START.
  if (sequence_channels_ == 0) return;
  Cycles delay = 0;
  if (!started_since_reset_) {
    delay += (((mr_ >> 8) & 0xFFu) + 1) * kStartupClocks[(mr_ >> 16) & 0xFu];
    started_since_reset_ = true;
  }
  // Every pass but the last converts all channels; the results come in the last pass.
  const Cycles channel_count = static_cast<Cycles>(std::popcount(sequence_channels_));
  // Channels 0, 2 and 11 with 16-fold averaging wait 15 * 3 = 45 conversions here. The first
  // result comes after the 46th, at 5520 cycles with PRESCAL 5, and the others follow 120 cycles
  // apart.
  delay += (oversampling() - 1) * channel_count * conversion_cycles();
  while (((sequence_channels_ >> next_channel_) & 1u) == 0) ++next_channel_;
  chip_.events().schedule_in(sequence_, delay + conversion_cycles());
}

void Afec::convert_next() {
  const unsigned channel = next_channel_;
  const uint32_t bit = 1u << channel;
  data_[channel] = result_of(channel);
  // An unread result is overwritten all the same; OVER only records that it was lost.
  if (eoc_ & bit) over_ |= bit;
  eoc_ |= bit;
  // Reading a channel's CDR does not clear DRDY, so a second result sets GOVRE unless LCDR was
  // read in between.
  if (drdy_) govre_ = true;
  drdy_ = true;
  // The mask keeps the sign bits of a negative result out of the tag: -1154 on channel 11 reads as
  // 0x0B00FB7E.
  lcdr_ =
      (static_cast<uint32_t>(data_[channel]) & 0xFFFFu) | ((emr_ & kTag) ? (channel << 24) : 0u);
  update_irq();
  ++next_channel_;
  while (next_channel_ < kChannels && ((sequence_channels_ >> next_channel_) & 1u) == 0)
    ++next_channel_;
  if (next_channel_ < kChannels) {
    chip_.events().schedule_in(sequence_, conversion_cycles());
  } else {
    ++sequences_completed_;
  }
}

uint32_t Afec::status() const {
  return eoc_ | (drdy_ ? kDataReady : 0u) | (govre_ ? kGeneralOverrun : 0u) |
         (end_of_calibration_ ? kEndOfCalibration : 0u);
}

// The line is a level recomputed from scratch, so whatever changes a status bit or the mask must
// call this afterwards. The OVER bits are not part of status() and need no call.
void Afec::update_irq() { chip_.nvic().set_line(id_, (status() & imr_) != 0); }

// CR, CSELR and the interrupt mask registers are left out, so conversions can be started and read
// under protection. WPMR is left out too, or protection could not be lifted again.
bool Afec::is_protected(uint32_t offset) const {
  switch (offset) {
    case 0x04:
    case 0x08:
    case 0x0C:
    case 0x10:
    case 0x14:
    case 0x18:
    case 0x50:
    case 0x54:
    case 0x60:
    case 0x6C:
    case 0x70:
    case 0x74:
    case 0x94:
    case 0xA0:
    case 0xD0:
    case 0xD4:
    case 0xD8: return true;
    default: return false;
  }
}

uint32_t Afec::read(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  switch (offset) {
    case 0x04: return mr_;
    case 0x08: return emr_;
    case 0x0C: return seq1r_;
    case 0x10: return seq2r_;
    case 0x1C: return chsr_;
    case 0x20: {
      drdy_ = false;
      update_irq();
      return lcdr_;
    }
    case 0x2C: return imr_;
    case 0x30: {
      // The value is taken before the flags are cleared, so the reader sees them once. EOC and
      // DRDY survive this read.
      const uint32_t value = status();
      govre_ = false;
      end_of_calibration_ = false;
      update_irq();
      return value;
    }
    case 0x4C: {
      const uint32_t value = over_;
      over_ = 0;
      return value;
    }
    case 0x50: return cwr_;
    case 0x54: return cgr_;
    case 0x60: return diffr_;
    case 0x64: return cselr_;
    case 0x68: {
      const unsigned channel = cselr_;
      // CSELR holds four bits, so 12..15 can be selected; the check keeps them from indexing past
      // the twelve results.
      if (channel >= kChannels) fail("AFEC_CDR read with AFEC_CSELR " + std::to_string(channel));
      eoc_ &= ~(1u << channel);
      update_irq();
      return static_cast<uint32_t>(data_[channel]) & 0xFFFFu;
    }
    case 0x6C: return cselr_ < kChannels ? aoff_[cselr_] : 0u;
    case 0x70: return tempmr_;
    case 0x74: return tempcwr_;
    case 0x94: return acr_;
    case 0xA0: return shmr_;
    case 0xD0: return cosr_;
    case 0xD4: return cvr_;
    case 0xD8: return cecr_;
    case 0xE4: return wpmr_;
    case 0xE8: return 0;
    default: unmodelled(offset, false, 0);
  }
}

void Afec::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  if (is_protected(offset)) check_write_protection((wpmr_ & 1u) != 0, offset);
  switch (offset) {
    case 0x00:
      // A reset overrides the other bits of the same write: a START sent with it is dropped.
      if (value & kSoftwareReset) {
        reset();
        return;
      }
      if (options_.calibration && (value & kAutoCalibration)) start_calibration();
      if (value & kStart) start();
      return;
    case 0x04: mr_ = value; return;
    case 0x08: emr_ = value; return;
    case 0x0C: seq1r_ = value; return;
    case 0x10: seq2r_ = value; return;
    case 0x14:
      // With the calibration option a channel above 11 stops the run; without it the extra bits
      // are silently masked off.
      if (options_.calibration && (value & ~kChannelMask))
        fail("AFEC_CHER " + hex32(value) + " enables a channel above 11: not modelled");
      chsr_ |= value & kChannelMask;
      return;
    case 0x18: chsr_ &= ~value; return;
    case 0x24:
      imr_ |= value & (kInterruptBits | (options_.calibration ? kEndOfCalibration : 0u));
      update_irq();
      return;
    case 0x28:
      imr_ &= ~value;
      update_irq();
      return;
    case 0x50: cwr_ = value; return;
    // Two gain bits for each of the twelve channels make 24 bits.
    case 0x54: cgr_ = value & 0xFFFFFFu; return;
    case 0x60: diffr_ = value & kChannelMask; return;
    case 0x64: cselr_ = value & 0xFu; return;
    case 0x6C:
      if (cselr_ >= kChannels) fail("AFEC_COCR written with AFEC_CSELR " + std::to_string(cselr_));
      aoff_[cselr_] = value & 0x3FFu;
      return;
    case 0x70: tempmr_ = value; return;
    case 0x74: tempcwr_ = value; return;
    case 0x94: acr_ = value; return;
    case 0xA0: shmr_ = value & kChannelMask; return;
    case 0xD0: cosr_ = value; return;
    case 0xD4: cvr_ = value; return;
    case 0xD8: cecr_ = value & kChannelMask; return;
    case 0xE4:
      // The key fills the upper three bytes: 0x41444301 turns protection on and 0x41444300 turns
      // it off.
      if ((value >> 8) != kWriteProtectKey) fail("AFEC_WPMR written without its key 0x414443");
      wpmr_ = value & 1u;
      return;
    default: unmodelled(offset, true, value);
  }
}

}  // namespace vchip
