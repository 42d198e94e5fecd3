// e70_xadc: an external multi-channel converter sampled by DMA, with a first-order
// low-pass filter and a cubic calibration polynomial per channel.
//
// Owns: QSPI (a plain SPI master: 16-bit words, chip select raised after every word), two
// XDMAC channels (transmit feeds QSPI_TDR from the buffer's first word, receive empties
// QSPI_RDR into the buffer), PWM0 channel 0 (the conversion-start pulse on PWML0, PA1, and
// the period interrupt 31) and the pins PA11 (QCS), PA12 (QIO1, data in), PA14 (QSCK) and
// PA0.  The data-out pin PA13 is never given to the QSPI in `js` mode.  In `mc` mode also
// PWM0 channels 1..3 (centre-aligned motor phases, PC1..PC3 and PD21..PD23), timer/counter
// 0 channel 0 (TIOA0 on PA0) and PA13 (low selects 3 converter channels, high 6).
//
// Two modes, chosen by the initialisation called: `js` (the joint-sensor board: six
// channels, seven words per exchange) and `mc` (three or six channels read as two words
// each, plus the motor PWM; built but called by no image).
//
// Contexts: set-up and the first trigger in start-up code; the PWM body from the PWM0
// interrupt (priority 0), which starts an exchange only when the previous one has finished
// (s_e70_xadc_read_done, the hand-over flag); the DMA body from the XDMAC interrupt
// (priority 2), which alone writes the samples and filtered values; readers at lower
// priority see each value whole, but channels of two exchanges may be mixed.
//
// Units: samples are the converter's 14-bit two's complement result shifted left by 2
// (-32768 .. 32764 in steps of 4); filtered values are in sample units; the polynomial's
// unit belongs to the application's calibration.
//
// Failure: a DMA interrupt without end of block on the receive channel lights the red
// blinker again and again and never returns; an impossible QSPI clock (peripheral clock
// below 100 kHz) and a filter channel above 11 stop for good.  A period that finds the
// previous exchange unfinished starts none and nothing counts it.  Channel numbers of the
// raw reads are not checked.
#pragma once

#include <stdint.h>

typedef float float32_t;

#define E70_XADC_CHANNELS 12u
#define E70_XADC_MAX_CHANNEL 11u
#define E70_XADC_JS_CHANNELS 6u
#define E70_XADC_JS_WORDS 7u  // six results and a trailing unused word
#define E70_XADC_BUFFER_WORDS 13u
// Sample of every channel until the first exchange has completed.
#define E70_XADC_NO_SAMPLE 21930

#define E70_XADC_MIN_SPI_CLK 100000u
#define E70_XADC_MAX_SPI_CLK 25000000u
#define E70_XADC_JS_SPI_CLK 25000000u
#define E70_XADC_MC_SPI_CLK 25000000u
// The QSPI's DMA requests (the chip header names them XDMAC_PERID_QSPI_TX/RX).
#ifndef XDMAC_CC_PERID_QSPI_TX
#define XDMAC_CC_PERID_QSPI_TX 5u
#endif
#ifndef XDMAC_CC_PERID_QSPI_RX
#define XDMAC_CC_PERID_QSPI_RX 6u
#endif
#define E70_XADC_PWM_PERIOD 100u

// QSPI set-up: SPI mode, chip select raised after every word, 16-bit words, no delay
// between words, chip select high for at least 5 peripheral clocks between words.
#define E70_XADC_QSPI_MR 0x05000820u
// Clock idle low, CPHA, 5 peripheral clocks from chip select to the first clock edge; the
// divider SCBR goes into bits 8..15.
#define E70_XADC_QSPI_SCR_FIXED 0x00050002u
// Transmit channel: peripheral transfer synchronised on request 5, memory to peripheral,
// single beats, chunk 1, 16-bit data, both sides on bus interface 1, addresses fixed.
#define E70_XADC_XDMAC_CC_TX 0x05006811u
// Receive channel: request 6, peripheral to memory, destination incremented.
#define E70_XADC_XDMAC_CC_RX 0x06046801u
// Timer/counter 0 channel 0 in `mc` mode: waveform, XC1 on its falling edge, stop at RC,
// restart on a rising TIOB, up to RC, TIOA set at RA and cleared at RC, on the external
// event and on the software trigger.
#define E70_XADC_TC_CMR_MC 0x00A9D14Eu
// PWM0 motor-phase channels in `mc` mode: clock A, centre aligned.
#define E70_XADC_PWM_CMR_MC_PHASE 0x10Bu

// Before initialisation: the transmit and receive DMA channels (defaults 0 and 1).
void e70_xadc_set_dma_ch(uint8_t qspi_dma_tx, uint8_t qspi_dma_rx);

// `js` mode: six channels at `adc_hz` conversions per second.
void e70_xadc_js_init(uint32_t peripheral_hz, uint32_t adc_hz);
void e70_xadc_trigger_xdmac_read_js(void);
void e70_xadc_pwm0_js_irq(void);   // body of PWM0_Handler; the caller then reads PWM_ISR1
void e70_xadc_xdmac_js_irq(void);  // body of XDMAC_Handler; the caller reads XDMAC_GIS first

// `mc` mode: 3 or 6 converter channels (any other count keeps the previous one, 6 after
// reset), before e70_xadc_mc_init; `pwm_resolution` is not used.
void e70_xadc_num_ch_mc_init(uint8_t num_ch);
void e70_xadc_mc_init(uint32_t peripheral_hz, uint32_t pwm_hz, uint32_t pwm_resolution);
void e70_xadc_trigger_xdmac_read_mc(void);
void e70_xadc_pwm0_mc_irq(void);
void e70_xadc_xdmac_mc_irq(void);

// The steps of the initialisations, in their order.
void e70_xadc_tc0_js_init(void);
void e70_xadc_tc0_mc_init(void);
void e70_xadc_qspi_init(uint32_t peripheral_hz, uint32_t adc_clock_hz);
void e70_xadc_xdmac_init(void);
void e70_xadc_pwm0_js_init(uint32_t peripheral_hz, uint32_t adc_hz);
void e70_xadc_pwm0_mc_init(uint32_t peripheral_hz, uint32_t pwm_hz, uint32_t pwm_resolution);
// The QSCK divider SCBR e70_xadc_qspi_init programs; stops for good when no divider gives
// a clock between 100 kHz and 25 MHz.
uint32_t e70_xadc_qspi_clock_divider(uint32_t peripheral_hz, uint32_t adc_clock_hz);

// Filter and calibration.  A time constant of 0 or less switches the channel's filter off;
// a channel above 11 stops for good.  adc_hz must not be 0.
void e70_xadc_set_filter_time_constant(uint8_t ch_num, uint32_t adc_hz, float32_t time_constant);
void e70_xadc_calibrate_channel(uint8_t ch, float32_t cal_0, float32_t cal_1, float32_t cal_2,
                                float32_t cal_3);
float32_t e70_xadc_get_raw_data(uint8_t chan_num);
float32_t e70_xadc_get_raw_average(uint8_t chan_num);
float32_t e70_xadc_get_polyfit_data(uint8_t ch);
// The polynomial of the filtered value truncated toward zero to a whole sample.
float e70_xadc_get_polyfit_average(uint8_t ch);
// The filter coefficient of a channel (0 = no filtering), for checks of the set-up.
float32_t e70_xadc_get_filter_coefficient(uint8_t ch);
