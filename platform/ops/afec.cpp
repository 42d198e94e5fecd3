// AFEC operations on the AFEC registers of chip.h (SAM4E).
#include "afec.h"

#include "pmc.h"
#include "sysclk.h"

namespace {

// Turns calls on one AFEC instance into register accesses and keeps no state in memory: settings
// live in the caller's config records until they are written to the hardware. The module's clock
// must be on (afec_enable) before afec_init, and afec_init resets the module, so channel settings,
// trigger and channel enables belong after it. Channel numbers are checked before they become bit
// positions or selector values. The analog offset and per-channel result calls share the selector
// AFEC_CSELR, so two of them on one instance must not interleave.
constexpr uint32_t kChannels = 16;
constexpr uint32_t kLargestPrescaler = 255;
constexpr uint32_t kTriggerBits = AFEC_MR_TRGEN | AFEC_MR_TRGSEL_Msk | AFEC_MR_FREERUN;
constexpr uint32_t kGainFieldMask = 0x3;
constexpr uint32_t kAnalogOffsetMask = 0x3FF;

// Any pointer other than AFEC1 is taken as AFEC0, so callers must pass one of these two instances.
uint32_t peripheral_id(Afec* const afec) {
  return reinterpret_cast<uintptr_t>(afec) == reinterpret_cast<uintptr_t>(AFEC1) ? ID_AFEC1
                                                                                 : ID_AFEC0;
}

// Channel 5 gives 0x20 and AFEC_CHANNEL_ALL gives 0xFFFF. Any other number above 15 gives 0, which
// makes enable and disable skip their write and status read as 0.
uint32_t channel_bits(enum afec_channel_num afec_ch) {
  if (afec_ch == AFEC_CHANNEL_ALL) {
    return (1u << kChannels) - 1u;
  }
  return static_cast<uint32_t>(afec_ch) < kChannels ? 1u << afec_ch : 0u;
}

}  // namespace

void afec_get_config_defaults(struct afec_config* const cfg) {
  cfg->resolution = AFEC_12_BITS;
  // Sampled at the time of the call, so the system clock must already be at its final rate, or
  // afec_init derives the prescaler from a stale value.
  cfg->mck = sysclk_get_peripheral_hz();
  cfg->afec_clock = 6000000;
  cfg->startup_time = AFEC_STARTUP_TIME_4;
  cfg->settling_time = AFEC_SETTLING_TIME_0;
  cfg->tracktim = 2;
  cfg->transfer = 2;
  cfg->anach = true;
  cfg->useq = false;
  cfg->tag = true;
  cfg->stm = true;
  cfg->ibctl = 1;
}

void afec_ch_get_config_defaults(struct afec_ch_config* const cfg) {
  cfg->diff = false;
  cfg->gain = AFEC_GAINVALUE_0;
}

enum status_code afec_init(Afec* const afec, struct afec_config* config) {
  // The upper bound also keeps the prescaler formula from wrapping: at exactly mck / 2 the
  // quotient is 1 and the prescaler 0, and anything faster would give 0 - 1.
  if (config->afec_clock == 0 || config->afec_clock > config->mck / 2) {
    return STATUS_ERR_INVALID_ARG;
  }
  // With MCK at 120 MHz and 6 MHz wanted, 120 / 12 - 1 = 9. Above 255 the field is full, and the
  // clamp leaves the AFEC running at MCK / 512, faster than asked.
  uint32_t prescaler = config->mck / (2u * config->afec_clock) - 1u;
  if (prescaler > kLargestPrescaler) {
    prescaler = kLargestPrescaler;
  }
  afec->AFEC_CR = AFEC_CR_SWRST;
  // Written whole, so the trigger bits end up clear: software trigger until afec_set_trigger
  // changes it.
  afec->AFEC_MR = AFEC_MR_PRESCAL(prescaler) | static_cast<uint32_t>(config->startup_time) |
                  static_cast<uint32_t>(config->settling_time) |
                  AFEC_MR_TRACKTIM(config->tracktim) | AFEC_MR_TRANSFER(config->transfer) |
                  (config->anach ? AFEC_MR_ANACH : 0u) | (config->useq ? AFEC_MR_USEQ : 0u);
  afec->AFEC_EMR = static_cast<uint32_t>(config->resolution) | (config->tag ? AFEC_EMR_TAG : 0u) |
                   (config->stm ? AFEC_EMR_STM : 0u);
  afec->AFEC_ACR = AFEC_ACR_IBCTL(config->ibctl);
  return STATUS_OK;
}

void afec_ch_set_config(Afec* const afec, const enum afec_channel_num channel,
                        struct afec_ch_config* config) {
  if (static_cast<uint32_t>(channel) >= kChannels) {
    return;
  }
  const uint32_t bit = 1u << channel;
  afec->AFEC_DIFFR = (afec->AFEC_DIFFR & ~bit) | (config->diff ? bit : 0u);
  // Each channel has a two-bit gain field: channel 5 uses bits 10 and 11, so gain value 2 there is
  // 0x800.
  const uint32_t gain_shift = 2u * channel;
  afec->AFEC_CGR = (afec->AFEC_CGR & ~(kGainFieldMask << gain_shift)) |
                   ((static_cast<uint32_t>(config->gain) & kGainFieldMask) << gain_shift);
}

void afec_set_trigger(Afec* const afec, const enum afec_trigger trigger) {
  // Masking both sides keeps the prescaler and timing fields that afec_init put in the same
  // register.
  afec->AFEC_MR = (afec->AFEC_MR & ~kTriggerBits) | (static_cast<uint32_t>(trigger) & kTriggerBits);
}

void afec_channel_set_analog_offset(Afec* const afec, enum afec_channel_num afec_ch,
                                    uint16_t aoffset) {
  if (static_cast<uint32_t>(afec_ch) >= kChannels) {
    return;
  }
  // The selector goes first, because AFEC_COCR addresses whichever channel AFEC_CSELR names.
  afec->AFEC_CSELR = static_cast<uint32_t>(afec_ch);
  afec->AFEC_COCR = aoffset & kAnalogOffsetMask;
}

void afec_channel_enable(Afec* const afec, const enum afec_channel_num afec_ch) {
  if (const uint32_t bits = channel_bits(afec_ch)) {
    afec->AFEC_CHER = bits;
  }
}

void afec_channel_disable(Afec* const afec, const enum afec_channel_num afec_ch) {
  if (const uint32_t bits = channel_bits(afec_ch)) {
    afec->AFEC_CHDR = bits;
  }
}

// For AFEC_CHANNEL_ALL the answer is 1 as soon as one channel is enabled, not only when all are.
uint32_t afec_channel_get_status(Afec* const afec, const enum afec_channel_num afec_ch) {
  return (afec->AFEC_CHSR & channel_bits(afec_ch)) != 0 ? 1u : 0u;
}

void afec_enable(Afec* const afec) { pmc_enable_periph_clk(peripheral_id(afec)); }

void afec_disable(Afec* const afec) { pmc_disable_periph_clk(peripheral_id(afec)); }

void afec_start_calibration(Afec* const afec) { afec->AFEC_CR = AFEC_CR_AUTOCAL; }

void afec_start_software_conversion(Afec* const afec) { afec->AFEC_CR = AFEC_CR_START; }

uint32_t afec_get_latest_value(Afec* const afec) { return afec->AFEC_LCDR; }

uint32_t afec_channel_get_value(Afec* const afec, enum afec_channel_num afec_ch) {
  if (static_cast<uint32_t>(afec_ch) >= kChannels) {
    return 0;
  }
  // AFEC_CDR shows the result of the selected channel, so the selection must precede the read.
  afec->AFEC_CSELR = static_cast<uint32_t>(afec_ch);
  return afec->AFEC_CDR;
}

uint32_t afec_get_interrupt_status(Afec* const afec) { return afec->AFEC_ISR; }

// Only the 1 bits act; sources left 0 keep their present enable state, here and in
// afec_disable_interrupt.
void afec_enable_interrupt(Afec* const afec, uint32_t ul_sources) { afec->AFEC_IER = ul_sources; }

void afec_disable_interrupt(Afec* const afec, uint32_t ul_sources) { afec->AFEC_IDR = ul_sources; }
