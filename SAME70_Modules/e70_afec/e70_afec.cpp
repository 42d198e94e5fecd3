/*
 * Runs the converter as a polled cycle: start-up code resets it, switches channels on and loads
 * coefficients, then a periodic call gathers the finished results and starts the next round. The
 * bits in s_enabled_channels tie the two phases together, since enabling a channel adds its bit
 * and collection waits until the converter reports exactly that set. Results land in s_ch_data_0,
 * from which the getters return the raw code or a cubic polynomial of it. Initialisation has to
 * come first, because it resets the channel settings and the coefficients.
 */
#include "e70_afec.h"

#include "chip.h"
#include "pmc.h"

static_assert(E70_AFEC_0_ACR == (AFEC_ACR_PGA0EN | AFEC_ACR_PGA1EN | AFEC_ACR_IBCTL(1)),
              "programmable gain amplifiers on, bias current 1");
static_assert(E70_AFEC_0_MR == (AFEC_MR_PRESCAL(24) | AFEC_MR_STARTUP_SUT64 | AFEC_MR_ONE |
                                AFEC_MR_TRACKTIM(2) | AFEC_MR_TRANSFER(1)),
              "software start only, converter clock = MCK / 25");
static_assert(E70_AFEC_0_EMR == (AFEC_EMR_RES_OSR256 | AFEC_EMR_TAG | AFEC_EMR_STM |
                                 AFEC_EMR_SIGNMODE_ALL_SIGNED),
              "one start gives one fully averaged, signed result");

// Written by e70_afec_0_update (timed level) and e70_afec_0_init; read whole by the getters.
static volatile int16_t s_ch_data_0[E70_AFEC_0_CHANNELS];
// Written in start-up code only.
static float s_0_cal_0[E70_AFEC_0_CHANNELS];
static float s_0_cal_1[E70_AFEC_0_CHANNELS];
static float s_0_cal_2[E70_AFEC_0_CHANNELS];
static float s_0_cal_3[E70_AFEC_0_CHANNELS];
// Bit n set once channel n is enabled; never cleared.
static uint16_t s_enabled_channels = 0;

// The port and pin of each channel's input; channel 11 is internal and has neither.
static const char s_channel_ports[E70_AFEC_0_CHANNELS] = {'D', 'A', 'B', 'E', 'E', 'B',
                                                          'A', 'A', 'A', 'A', 'B', 0};
// Entry n belongs to the same channel as entry n of s_channel_ports, so both tables change
// together: channel 2 is 'B' with PIO_PB3.
static const uint32_t s_channel_pins[E70_AFEC_0_CHANNELS] = {PIO_PD30, PIO_PA21, PIO_PB3,  PIO_PE5,
                                                             PIO_PE4,  PIO_PB2,  PIO_PA17, PIO_PA18,
                                                             PIO_PA19, PIO_PA20, PIO_PB0,  0};

// Null, the answer for channel 11's port 0, tells the enable call that there is no pin to hand
// over.
static Pio* e70_afec_0_port_of(char port) {
  switch (port) {
    case 'A': return PIOA;
    case 'B': return PIOB;
    case 'D': return PIOD;
    case 'E': return PIOE;
    default: return nullptr;
  }
}

// The key without WPEN lifts the write protection; the set-up sequences below sit between this
// call and its counterpart because protected registers ignore writes while WPEN is set.
static void e70_afec_0_protection_off(void) { AFEC0->AFEC_WPMR = AFEC_WPMR_WPKEY_PASSWD; }
static void e70_afec_0_protection_on(void) {
  AFEC0->AFEC_WPMR = AFEC_WPMR_WPKEY_PASSWD | AFEC_WPMR_WPEN;
}

void e70_afec_0_init(void) {
  for (unsigned ch = 0; ch < E70_AFEC_0_CHANNELS; ++ch) {
    s_ch_data_0[ch] = E70_AFEC_RAW_START_VALUE;
    // Coefficients 0, 1, 0, 0 make the polynomial return the raw result unchanged until a
    // calibration is stored: raw 1200 gives 1200.0.
    s_0_cal_0[ch] = 0.0f;
    s_0_cal_1[ch] = 1.0f;
    s_0_cal_2[ch] = 0.0f;
    s_0_cal_3[ch] = 0.0f;
  }
  pmc_enable_periph_clk(ID_AFEC0);

  e70_afec_0_protection_off();
  // The reset precedes the other settings, which it would otherwise wipe.
  AFEC0->AFEC_CR = AFEC_CR_SWRST;
  AFEC0->AFEC_MR = 0;
  AFEC0->AFEC_ACR = E70_AFEC_0_ACR;
  AFEC0->AFEC_MR = E70_AFEC_0_MR;
  AFEC0->AFEC_EMR = E70_AFEC_0_EMR;
  AFEC0->AFEC_CHDR = E70_AFEC_0_EOC_MASK;
  AFEC0->AFEC_IER = 0;
  AFEC0->AFEC_IDR = E70_AFEC_0_IDR_ALL;
  AFEC0->AFEC_CGR = 0;
  AFEC0->AFEC_DIFFR = 0;
  AFEC0->AFEC_SHMR = 0;
  AFEC0->AFEC_CECR = 0;
  e70_afec_0_protection_on();
}

// Each fourfold increase in averaged samples adds one bit to the basic 12: 4 samples give 13 bits,
// 256 give 16.
void e70_afec_0_set_resolution(uint8_t bits) {
  uint32_t res;
  switch (bits) {
    case 12: res = AFEC_EMR_RES_NO_AVERAGE; break;
    case 13: res = AFEC_EMR_RES_OSR4; break;
    case 14: res = AFEC_EMR_RES_OSR16; break;
    case 15: res = AFEC_EMR_RES_OSR64; break;
    case 16: res = AFEC_EMR_RES_OSR256; break;
    default: return;  // every caller passes 16
  }
  e70_afec_0_protection_off();
  AFEC0->AFEC_EMR &= ~AFEC_EMR_RES_Msk;
  AFEC0->AFEC_EMR |= res;
  e70_afec_0_protection_on();
}

void e70_afec_0_enable_channel(uint8_t ch, uint8_t hw_gain, uint16_t hw_offset) {
  if (ch > E70_AFEC_0_MAX_CHANNEL) return;
  s_enabled_channels = static_cast<uint16_t>(s_enabled_channels | (1u << ch));

  Pio* const ports[] = {PIOA, PIOB, PIOD, PIOE};
  for (Pio* port : ports) port->PIO_WPMR = PIO_WPMR_WPKEY_PASSWD;
  Pio* const channel_port = e70_afec_0_port_of(s_channel_ports[ch]);
  if (channel_port != nullptr) channel_port->PIO_PDR = s_channel_pins[ch];
  for (Pio* port : ports) port->PIO_WPMR = PIO_WPMR_WPKEY_PASSWD | PIO_WPMR_WPEN;

  // Two gain bits per channel: channel 5 with code 2 clears bits 10 and 11, then sets 0x800.
  const uint32_t gain_shift = 2u * ch;
  e70_afec_0_protection_off();
  AFEC0->AFEC_CHER = 1u << ch;
  AFEC0->AFEC_CGR &= ~(0x3u << gain_shift);
  AFEC0->AFEC_CGR |= (hw_gain & 0x3u) << gain_shift;
  // e70_afec_0_update uses the same selector for its data reads, so it must not run between these
  // two writes.
  AFEC0->AFEC_CSELR = ch;
  AFEC0->AFEC_COCR = hw_offset & 0x3FFu;  // the analog offset of the channel just selected
  e70_afec_0_protection_on();
}

void e70_afec_0_calibrate_channel(uint8_t ch, float cal_0, float cal_1, float cal_2, float cal_3) {
  if (ch > E70_AFEC_0_MAX_CHANNEL) return;
  s_0_cal_0[ch] = cal_0;
  s_0_cal_1[ch] = cal_1;
  s_0_cal_2[ch] = cal_2;
  s_0_cal_3[ch] = cal_3;
}

// A new conversion starts only from a call that collects a complete set, so each value is
// replaced only from a complete set; the first call starts the first conversion.
void e70_afec_0_update(void) {
  static Bool s_convert_started = 0;  // False until the first conversion was started

  const uint32_t finished = AFEC0->AFEC_ISR & E70_AFEC_0_EOC_MASK;
  // With channels 0 and 3 enabled the mask is 0x009, so a status of 0x001 collects nothing and the
  // old values stay.
  if (finished == s_enabled_channels && AFEC0->AFEC_OVER == 0) {
    for (uint32_t i = 0; i < E70_AFEC_0_CHANNELS; ++i) {
      if (AFEC0->AFEC_ISR & (1u << i)) {
        AFEC0->AFEC_CSELR = i;
        // Reading the data clears the channel's end-of-conversion bit.
        s_ch_data_0[i] = static_cast<int16_t>(static_cast<uint16_t>(AFEC0->AFEC_CDR));
      }
    }
    // Starting after the loop keeps the new round from finishing into results that are still
    // unread.
    AFEC0->AFEC_CR = AFEC_CR_START;
  } else if (!s_convert_started) {
    AFEC0->AFEC_CR = AFEC_CR_START;
    s_convert_started = 1;
  }
}

int16_t e70_afec_0_get_data(uint8_t ch) { return s_ch_data_0[ch]; }

float e70_afec_0_get_polyfit(uint8_t ch) {
  if (ch > E70_AFEC_0_MAX_CHANNEL) return 0.0f;
  // One read into d keeps all terms on the same conversion, even if an update interrupts the
  // calculation.
  const float d = static_cast<float>(s_ch_data_0[ch]);
  return ((s_0_cal_0[ch] + s_0_cal_1[ch] * d) + (s_0_cal_2[ch] * d) * d) +
         ((s_0_cal_3[ch] * d) * d) * d;
}
