#include "e70_xadc.h"

#include <math.h>

#include "chip.h"
#include "e70_led.h"
#include "intrinsics.h"
#include "nvic.h"
#include "pmc.h"
#include "xdmac.h"

static_assert(E70_XADC_QSPI_MR == (QSPI_MR_SMM_SPI | QSPI_MR_CSMODE_SYSTEMATICALLY |
                                   QSPI_MR_NBBITS_16_BIT | QSPI_MR_DLYBCT(0) | QSPI_MR_DLYCS(5)),
              "SPI mode, chip select raised after every 16-bit word");
static_assert(E70_XADC_QSPI_SCR_FIXED == (QSPI_SCR_CPHA | QSPI_SCR_DLYBS(5)),
              "clock idle low, CPHA, 5 clocks before the first edge");
static_assert(E70_XADC_XDMAC_CC_TX ==
                  (XDMAC_CC_TYPE_PER_TRAN | XDMAC_CC_MBSIZE_SINGLE | XDMAC_CC_DSYNC_MEM2PER |
                   XDMAC_CC_CSIZE_CHK_1 | XDMAC_CC_DWIDTH_HALFWORD | XDMAC_CC_SIF_AHB_IF1 |
                   XDMAC_CC_DIF_AHB_IF1 | XDMAC_CC_SAM_FIXED_AM | XDMAC_CC_DAM_FIXED_AM |
                   XDMAC_CC_PERID(XDMAC_CC_PERID_QSPI_TX)),
              "transmit channel configuration");
static_assert(E70_XADC_XDMAC_CC_RX ==
                  (XDMAC_CC_TYPE_PER_TRAN | XDMAC_CC_MBSIZE_SINGLE | XDMAC_CC_DSYNC_PER2MEM |
                   XDMAC_CC_CSIZE_CHK_1 | XDMAC_CC_DWIDTH_HALFWORD | XDMAC_CC_SIF_AHB_IF1 |
                   XDMAC_CC_DIF_AHB_IF1 | XDMAC_CC_SAM_FIXED_AM | XDMAC_CC_DAM_INCREMENTED_AM |
                   XDMAC_CC_PERID(XDMAC_CC_PERID_QSPI_RX)),
              "receive channel configuration");
static_assert(XDMAC_CC_PERID_QSPI_TX == XDMAC_PERID_QSPI_TX &&
                  XDMAC_CC_PERID_QSPI_RX == XDMAC_PERID_QSPI_RX,
              "the QSPI's DMA requests");

// DMA target of the received words and source of the transmitted ones; written by the
// receive DMA channel only while an exchange is in flight, read by the XDMAC interrupt.
static volatile uint16_t s_e70_xadc_dma_buffer[E70_XADC_BUFFER_WORDS];
// Latest sample of each channel; written by the XDMAC interrupt only.
static volatile int16_t s_e70_xadc_data[E70_XADC_CHANNELS];
// The hand-over between the interrupts: 1 when no exchange is in flight.  Set by the
// XDMAC interrupt, cleared by the exchange start (PWM interrupt or start-up code).
static volatile uint8_t s_e70_xadc_read_done = 0;
// `mc` mode: converter channels selected (3 or 6); written at start-up only.
static uint8_t s_e70_xadc_num_ch = 6;
static uint8_t s_e70_xadc_dma_tx_ch = 0;
static uint8_t s_e70_xadc_dma_rx_ch = 1;

// Filter and calibration state: the filtered values are written by the XDMAC interrupt
// only; the coefficients by start-up code, taken at the next sample or reading.
static volatile float32_t s_e70_xadc_average[E70_XADC_CHANNELS];
static float32_t s_e70_xadc_alpha[E70_XADC_CHANNELS];
static float32_t s_e70_xadc_cal_0[E70_XADC_CHANNELS];
static float32_t s_e70_xadc_cal_1[E70_XADC_CHANNELS];
static float32_t s_e70_xadc_cal_2[E70_XADC_CHANNELS];
static float32_t s_e70_xadc_cal_3[E70_XADC_CHANNELS];

// Registers read only for their side effect are converted to their value first: on the host
// a register is an object, and discarding it unconverted would read nothing.

// Stops the processor for good.  Higher-priority interrupts still run; waiting for them
// keeps the processor idle (and a virtual board's time moving) instead of spinning.
static void e70_xadc_stop_for_good(void) {
  for (;;) __WFI();
}

void e70_xadc_set_dma_ch(uint8_t qspi_dma_tx, uint8_t qspi_dma_rx) {
  s_e70_xadc_dma_tx_ch = qspi_dma_tx;
  s_e70_xadc_dma_rx_ch = qspi_dma_rx;
}

static void e70_xadc_reset_channels(void) {
  for (unsigned ch = 0; ch < E70_XADC_CHANNELS; ++ch) {
    s_e70_xadc_alpha[ch] = 0.0f;
    s_e70_xadc_average[ch] = 0.0f;
    s_e70_xadc_data[ch] = E70_XADC_NO_SAMPLE;
    s_e70_xadc_cal_0[ch] = 0.0f;
    s_e70_xadc_cal_1[ch] = 1.0f;
    s_e70_xadc_cal_2[ch] = 0.0f;
    s_e70_xadc_cal_3[ch] = 0.0f;
  }
}

// Words exchanged per read-out: two per selected channel in `mc`, plus the unused last one.
static uint32_t e70_xadc_mc_words(void) { return 2u * s_e70_xadc_num_ch + 1u; }

// ---------------------------------------------------------------------------------------
// Set-up steps.

static void e70_xadc_pioa_protection_off(void) { PIOA->PIO_WPMR = PIO_WPMR_WPKEY_PASSWD; }
static void e70_xadc_pioa_protection_on(void) {
  PIOA->PIO_WPMR = PIO_WPMR_WPKEY_PASSWD | PIO_WPMR_WPEN;
}

// Peripheral function A (0) or B (1) for pins of one port; the caller brackets the
// port's write protection.
static void e70_xadc_give_pins(Pio* port, uint32_t pins, uint32_t function) {
  if (function & 1u)
    port->PIO_ABCDSR[0] |= pins;
  else
    port->PIO_ABCDSR[0] &= ~pins;
  port->PIO_ABCDSR[1] &= ~pins;
  port->PIO_PDR = pins;  // after the selection, so the pin never shows another function
}

void e70_xadc_tc0_js_init(void) {
  e70_xadc_pioa_protection_off();
  PIOA->PIO_PER = PIO_PA0;
  PIOA->PIO_CODR = PIO_PA0;
  PIOA->PIO_OER = PIO_PA0;
  e70_xadc_pioa_protection_on();
}

void e70_xadc_tc0_mc_init(void) {
  pmc_enable_periph_clk(ID_TC0);
  e70_xadc_pioa_protection_off();
  e70_xadc_give_pins(PIOA, PIO_PA0B_TIOA0, 1);
  e70_xadc_pioa_protection_on();

  TcChannel* const channel = &TC0->TC_CHANNEL[0];
  TC0->TC_WPMR = TC_WPMR_WPKEY_PASSWD;
  channel->TC_CCR = TC_CCR_CLKDIS;
  channel->TC_CMR = E70_XADC_TC_CMR_MC;
  channel->TC_RA = s_e70_xadc_num_ch;
  channel->TC_RC = s_e70_xadc_num_ch + 1u;
  channel->TC_CCR = TC_CCR_CLKEN | TC_CCR_SWTRG;
  TC0->TC_WPMR = TC_WPMR_WPKEY_PASSWD | TC_WPMR_WPEN;
}

uint32_t e70_xadc_qspi_clock_divider(uint32_t peripheral_hz, uint32_t adc_clock_hz) {
  if (adc_clock_hz > E70_XADC_MAX_SPI_CLK) adc_clock_hz = E70_XADC_MAX_SPI_CLK;
  if (adc_clock_hz < E70_XADC_MIN_SPI_CLK) adc_clock_hz = E70_XADC_MIN_SPI_CLK;
  uint32_t scbr_value = peripheral_hz > adc_clock_hz ? peripheral_hz / adc_clock_hz - 1u : 0u;
  if (scbr_value > 255u) scbr_value = 255u;
  while (peripheral_hz / (scbr_value + 1u) > E70_XADC_MAX_SPI_CLK && scbr_value < 255u)
    ++scbr_value;
  while (peripheral_hz / (scbr_value + 1u) < E70_XADC_MIN_SPI_CLK && scbr_value > 0u) --scbr_value;
  const uint32_t qspi_hz = peripheral_hz / (scbr_value + 1u);
  if (qspi_hz < E70_XADC_MIN_SPI_CLK || qspi_hz > E70_XADC_MAX_SPI_CLK) e70_xadc_stop_for_good();
  return scbr_value;
}

void e70_xadc_qspi_init(uint32_t peripheral_hz, uint32_t adc_clock_hz) {
  pmc_enable_periph_clk(ID_QSPI);
  const uint32_t pins = PIO_PA11A_QCS | PIO_PA12A_QIO1 | PIO_PA14A_QSCK;
  e70_xadc_pioa_protection_off();
  e70_xadc_give_pins(PIOA, pins, 0);
  PIOA->PIO_PPDDR = PIO_PA12A_QIO1;
  PIOA->PIO_PUER = PIO_PA12A_QIO1;
  e70_xadc_pioa_protection_on();

  QSPI->QSPI_WPMR = QSPI_WPMR_WPKEY_PASSWD;
  QSPI->QSPI_CR = QSPI_CR_QSPIDIS;
  QSPI->QSPI_CR = QSPI_CR_SWRST;
  QSPI->QSPI_MR = E70_XADC_QSPI_MR;
  const uint32_t scbr_value = e70_xadc_qspi_clock_divider(peripheral_hz, adc_clock_hz);
  QSPI->QSPI_SCR = (scbr_value << 8) | E70_XADC_QSPI_SCR_FIXED;
  QSPI->QSPI_CR = QSPI_CR_QSPIEN;
  (void)static_cast<uint32_t>(QSPI->QSPI_RDR);
  QSPI->QSPI_WPMR = QSPI_WPMR_WPKEY_PASSWD | QSPI_WPMR_WPEN;
}

void e70_xadc_xdmac_init(void) {
  pmc_enable_periph_clk(ID_XDMAC);
  const uint32_t buffer = reg_address_of(s_e70_xadc_dma_buffer);
  const uint32_t words = E70_XADC_JS_WORDS;

  xdmac_channel_config_t tx = {};
  tx.mbr_ubc = words;
  tx.mbr_sa = buffer;
  tx.mbr_da = reg_address_of(&QSPI->QSPI_TDR);
  tx.mbr_cfg = E70_XADC_XDMAC_CC_TX;
  xdmac_configure_transfer(XDMAC, s_e70_xadc_dma_tx_ch, &tx);
  xdmac_channel_set_descriptor_control(XDMAC, s_e70_xadc_dma_tx_ch, 0);

  xdmac_channel_config_t rx = {};
  rx.mbr_ubc = words;
  rx.mbr_sa = reg_address_of(&QSPI->QSPI_RDR);
  rx.mbr_da = buffer;  // set again by every trigger
  rx.mbr_cfg = E70_XADC_XDMAC_CC_RX;
  xdmac_configure_transfer(XDMAC, s_e70_xadc_dma_rx_ch, &rx);
  xdmac_channel_set_descriptor_control(XDMAC, s_e70_xadc_dma_rx_ch, 0);
  xdmac_channel_enable_interrupt(XDMAC, s_e70_xadc_dma_rx_ch, XDMAC_CIE_BIE);
  xdmac_enable_interrupt(XDMAC, s_e70_xadc_dma_rx_ch);

  NVIC_DisableIRQ(XDMAC_IRQn);
  NVIC_ClearPendingIRQ(XDMAC_IRQn);
  NVIC_SetPriority(XDMAC_IRQn, 2);
  NVIC_EnableIRQ(XDMAC_IRQn);
}

// Clock A setting for a channel period of 100 counts lasting `clocks_per_period` MCK
// cycles: the smallest prescaler exponent whose divider fits 8 bits.
static uint32_t e70_xadc_pwm_clock(uint32_t clocks_per_period) {
  uint32_t prea_exp = 0;
  uint32_t diva = 0;
  for (prea_exp = 0; prea_exp <= 10u; ++prea_exp) {
    diva = (clocks_per_period / E70_XADC_PWM_PERIOD) >> prea_exp;
    if (diva <= 255u) break;
  }
  if (prea_exp > 10u) prea_exp = 10u;  // diva is the value found for 10
  if (diva == 0u) diva = 1u;
  return diva | (prea_exp << 8);
}

static void e70_xadc_pwm_unlock(void) { PWM0->PWM_WPCR = PWM_WPCR_WPKEY_PASSWD; }

static void e70_xadc_pwm_lock(void) {
  PWM0->PWM_WPCR = PWM_WPCR_WPKEY_PASSWD | PWM_WPCR_WPCMD_ENABLE_SW_PROT | PWM_WPCR_WPRG0 |
                   PWM_WPCR_WPRG1 | PWM_WPCR_WPRG2 | PWM_WPCR_WPRG3 | PWM_WPCR_WPRG4 |
                   PWM_WPCR_WPRG5;
}

static void e70_xadc_pwm_interrupt_on(void) {
  NVIC_DisableIRQ(PWM0_IRQn);
  NVIC_ClearPendingIRQ(PWM0_IRQn);
  NVIC_SetPriority(PWM0_IRQn, 0);
  NVIC_EnableIRQ(PWM0_IRQn);
  PWM0->PWM_IER1 = PWM_IER1_CHID0;
}

void e70_xadc_pwm0_js_init(uint32_t peripheral_hz, uint32_t adc_hz) {
  pmc_enable_periph_clk(ID_PWM0);
  e70_xadc_pioa_protection_off();
  e70_xadc_give_pins(PIOA, PIO_PA1A_PWMC0_PWML0, 0);
  e70_xadc_pioa_protection_on();

  e70_xadc_pwm_unlock();
  PWM0->PWM_CLK = e70_xadc_pwm_clock(peripheral_hz / adc_hz);
  PWM0->PWM_DIS = PWM_DIS_CHID0;
  PWM0->PWM_CH_NUM[0].PWM_CMR = PWM_CMR_CPRE_CLKA;
  PWM0->PWM_CH_NUM[0].PWM_CDTY = E70_XADC_PWM_PERIOD / 20u;
  PWM0->PWM_CH_NUM[0].PWM_CPRD = E70_XADC_PWM_PERIOD;
  (void)static_cast<uint32_t>(PWM0->PWM_ISR1);
  e70_xadc_pwm_interrupt_on();
  PWM0->PWM_ENA = PWM_ENA_CHID0;
  e70_xadc_pwm_lock();
}

void e70_xadc_pwm0_mc_init(uint32_t peripheral_hz, uint32_t pwm_hz, uint32_t pwm_resolution) {
  (void)pwm_resolution;
  pmc_enable_periph_clk(ID_PWM0);
  e70_xadc_pioa_protection_off();
  e70_xadc_give_pins(PIOA, PIO_PA1A_PWMC0_PWML0, 0);
  e70_xadc_pioa_protection_on();
  PIOC->PIO_WPMR = PIO_WPMR_WPKEY_PASSWD;
  e70_xadc_give_pins(PIOC, PIO_PC1B_PWMC0_PWML1 | PIO_PC2B_PWMC0_PWML2 | PIO_PC3B_PWMC0_PWML3, 1);
  PIOC->PIO_WPMR = PIO_WPMR_WPKEY_PASSWD | PIO_WPMR_WPEN;
  PIOD->PIO_WPMR = PIO_WPMR_WPKEY_PASSWD;
  e70_xadc_give_pins(PIOD, PIO_PD21A_PWMC0_PWMH1 | PIO_PD22A_PWMC0_PWMH2 | PIO_PD23A_PWMC0_PWMH3,
                     0);
  PIOD->PIO_WPMR = PIO_WPMR_WPKEY_PASSWD | PIO_WPMR_WPEN;

  const uint32_t all_channels = PWM_DIS_CHID0 | PWM_DIS_CHID1 | PWM_DIS_CHID2 | PWM_DIS_CHID3;
  e70_xadc_pwm_unlock();
  PWM0->PWM_CLK = e70_xadc_pwm_clock(peripheral_hz / (2u * pwm_hz));
  PWM0->PWM_DIS = all_channels;
  PWM0->PWM_CH_NUM[0].PWM_CMR = PWM_CMR_CPRE_CLKA;
  PWM0->PWM_CH_NUM[0].PWM_CDTY = E70_XADC_PWM_PERIOD / 20u;
  PWM0->PWM_CH_NUM[0].PWM_CPRD = 2u * E70_XADC_PWM_PERIOD;
  // Centre aligned: a period of 2 x 100 counts, in step with channel 0.
  for (unsigned ch = 1; ch <= 3; ++ch) {
    PWM0->PWM_CH_NUM[ch].PWM_CMR = E70_XADC_PWM_CMR_MC_PHASE;
    PWM0->PWM_CH_NUM[ch].PWM_CDTY = 0;
    PWM0->PWM_CH_NUM[ch].PWM_CPRD = E70_XADC_PWM_PERIOD;
  }
  (void)static_cast<uint32_t>(PWM0->PWM_ISR1);
  e70_xadc_pwm_interrupt_on();
  PWM0->PWM_ENA = all_channels;
  e70_xadc_pwm_lock();
}

void e70_xadc_js_init(uint32_t peripheral_hz, uint32_t adc_hz) {
  e70_xadc_reset_channels();
  e70_xadc_tc0_js_init();
  e70_xadc_qspi_init(peripheral_hz, E70_XADC_JS_SPI_CLK);
  e70_xadc_xdmac_init();
  e70_xadc_pwm0_js_init(peripheral_hz, adc_hz);
}

void e70_xadc_num_ch_mc_init(uint8_t num_ch) {
  if (num_ch == 3) s_e70_xadc_num_ch = 3;
  if (num_ch == 6) s_e70_xadc_num_ch = 6;
  pmc_enable_periph_clk(ID_PIOA);
  e70_xadc_pioa_protection_off();
  PIOA->PIO_PER = PIO_PA13;
  PIOA->PIO_OER = PIO_PA13;
  if (s_e70_xadc_num_ch == 3)
    PIOA->PIO_CODR = PIO_PA13;
  else
    PIOA->PIO_SODR = PIO_PA13;
  e70_xadc_pioa_protection_on();
}

void e70_xadc_mc_init(uint32_t peripheral_hz, uint32_t pwm_hz, uint32_t pwm_resolution) {
  e70_xadc_reset_channels();
  e70_xadc_tc0_mc_init();
  e70_xadc_qspi_init(peripheral_hz, E70_XADC_MC_SPI_CLK);
  e70_xadc_xdmac_init();
  e70_xadc_pwm0_mc_init(peripheral_hz, pwm_hz, pwm_resolution);
}

// ---------------------------------------------------------------------------------------
// Exchanges.

// Starts one read-out of `words` words; the conversion-start output is held low until it
// has finished, so no conversion starts in the middle of it.
static void e70_xadc_trigger(uint32_t words) {
  // A stale received word would be taken as the first one.
  (void)static_cast<uint32_t>(QSPI->QSPI_RDR);
  s_e70_xadc_read_done = 0;
  PWM0->PWM_OOV &= ~PWM_OOV_OOVL0;
  PWM0->PWM_OS |= PWM_OS_OSL0;
  XDMAC->XDMAC_CHID[s_e70_xadc_dma_tx_ch].XDMAC_CUBC = words;
  XDMAC->XDMAC_CHID[s_e70_xadc_dma_rx_ch].XDMAC_CUBC = words;
  XDMAC->XDMAC_CHID[s_e70_xadc_dma_rx_ch].XDMAC_CDA = reg_address_of(s_e70_xadc_dma_buffer);
  XDMAC->XDMAC_GE = (1u << s_e70_xadc_dma_tx_ch) | (1u << s_e70_xadc_dma_rx_ch);
}

void e70_xadc_trigger_xdmac_read_js(void) { e70_xadc_trigger(E70_XADC_JS_WORDS); }
void e70_xadc_trigger_xdmac_read_mc(void) { e70_xadc_trigger(e70_xadc_mc_words()); }

// An exchange still in flight finishes undisturbed; this period produces no sample.
void e70_xadc_pwm0_js_irq(void) {
  if (s_e70_xadc_read_done) e70_xadc_trigger_xdmac_read_js();
}

void e70_xadc_pwm0_mc_irq(void) {
  if (s_e70_xadc_read_done) e70_xadc_trigger_xdmac_read_mc();
}

// m = a m + (1 - a) s, in single precision and in this order.
static void e70_xadc_filter_step(uint32_t ch, int16_t sample) {
  const float32_t a = s_e70_xadc_alpha[ch];
  s_e70_xadc_average[ch] = (a * s_e70_xadc_average[ch]) + ((1.0f - a) * sample);
}

static void e70_xadc_end_of_exchange(uint32_t samples) {
  const uint32_t status = XDMAC->XDMAC_CHID[s_e70_xadc_dma_rx_ch].XDMAC_CIS;
  if ((status & XDMAC_CIS_BIS) == 0) {
    // A DMA interrupt without end of block: a fault the board cannot recover from.
    for (;;) {
      e70_led_red_blinker_on();
      __WFI();
    }
  }
  for (uint32_t i = 0; i < samples; ++i) {
    // The 14-bit result sits in the low bits: shifting it to the top makes it an int16_t.
    const int16_t sample =
        static_cast<int16_t>(static_cast<uint16_t>(s_e70_xadc_dma_buffer[i] << 2));
    s_e70_xadc_data[i] = sample;
    e70_xadc_filter_step(i, sample);
  }
  s_e70_xadc_read_done = 1;
  PWM0->PWM_OS &= ~PWM_OS_OSL0;
}

void e70_xadc_xdmac_js_irq(void) { e70_xadc_end_of_exchange(E70_XADC_JS_CHANNELS); }
void e70_xadc_xdmac_mc_irq(void) { e70_xadc_end_of_exchange(2u * s_e70_xadc_num_ch); }

// ---------------------------------------------------------------------------------------
// Filter and calibration.

void e70_xadc_set_filter_time_constant(uint8_t ch_num, uint32_t adc_hz, float32_t time_constant) {
  if (ch_num > E70_XADC_MAX_CHANNEL) e70_xadc_stop_for_good();
  if (time_constant > 0.0f) {
    // The exact discrete form of a first-order low-pass at this sample rate.
    const float32_t sample_period = 1.0f / static_cast<float32_t>(adc_hz);
    s_e70_xadc_alpha[ch_num] = expf(-sample_period / time_constant);
  } else {
    s_e70_xadc_alpha[ch_num] = 0.0f;
  }
}

void e70_xadc_calibrate_channel(uint8_t ch, float32_t cal_0, float32_t cal_1, float32_t cal_2,
                                float32_t cal_3) {
  if (ch > E70_XADC_MAX_CHANNEL) return;
  s_e70_xadc_cal_0[ch] = cal_0;
  s_e70_xadc_cal_1[ch] = cal_1;
  s_e70_xadc_cal_2[ch] = cal_2;
  s_e70_xadc_cal_3[ch] = cal_3;
}

static float32_t e70_xadc_polynomial(uint8_t ch, float32_t d) {
  return ((s_e70_xadc_cal_0[ch] + s_e70_xadc_cal_1[ch] * d) + (s_e70_xadc_cal_2[ch] * d) * d) +
         ((s_e70_xadc_cal_3[ch] * d) * d) * d;
}

float32_t e70_xadc_get_raw_data(uint8_t chan_num) {
  return static_cast<float32_t>(s_e70_xadc_data[chan_num]);
}

float32_t e70_xadc_get_raw_average(uint8_t chan_num) { return s_e70_xadc_average[chan_num]; }

float32_t e70_xadc_get_polyfit_data(uint8_t ch) {
  if (ch > E70_XADC_MAX_CHANNEL) return 0.0f;
  return e70_xadc_polynomial(ch, static_cast<float32_t>(s_e70_xadc_data[ch]));
}

float e70_xadc_get_polyfit_average(uint8_t ch) {
  if (ch > E70_XADC_MAX_CHANNEL) return 0.0f;
  const int16_t whole = static_cast<int16_t>(static_cast<int32_t>(s_e70_xadc_average[ch]));
  return e70_xadc_polynomial(ch, static_cast<float32_t>(whole));
}

float32_t e70_xadc_get_filter_coefficient(uint8_t ch) {
  return ch > E70_XADC_MAX_CHANNEL ? 0.0f : s_e70_xadc_alpha[ch];
}
