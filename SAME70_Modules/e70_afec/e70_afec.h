// e70_afec: the first analog front end AFEC0 (twelve channels, software start, hardware
// averaging, per-channel gain and analog offset) with a cubic calibration polynomial per
// channel applied in software.
//
// Owns: AFEC0, the analog function of the pins of the channels it enables (channel 11 is
// the chip's internal temperature sensor, no pin), the latest raw result and the four
// calibration coefficients of each channel.  Polled, never interrupt driven.
//
// Contexts: init, resolution, channel enables and calibration in start-up code, before the
// scheduler runs; e70_afec_0_update once per scheduler period at the timed level (GMAC
// interrupt); the readers at the timed level or the main level.  Each raw result is one
// 16-bit store, so a reader sees a channel's old or new value, but two channels read one
// after the other may come from different conversions.
//
// Units: raw results are the converter's signed codes (16 bits at the resolution the
// images use); the calibrated value is whatever unit the channel's polynomial produces.
//
// Failure: channel numbers above 11 are ignored by the enable and calibrate operations and
// give 0.0 from e70_afec_0_get_polyfit; e70_afec_0_get_data does not check them.  An
// overrun makes an update skip the collection; a later update collects.  A channel enabled
// after the first conversion has started stops further conversions without any error, so
// every channel is enabled before the first update.
#pragma once

#include <stdint.h>

#include "compiler.h"

// Raw result of every channel until the first complete set is collected: a build setting,
// 21930 (0x55AA, "nothing collected yet") on the joint board, 0 on the motor controller.
#ifndef E70_AFEC_RAW_START_VALUE
#define E70_AFEC_RAW_START_VALUE 0
#endif

#define E70_AFEC_0_CHANNELS 12u
#define E70_AFEC_0_MAX_CHANNEL 11u
// The twelve end-of-conversion bits of AFEC_ISR.
#define E70_AFEC_0_EOC_MASK 0xFFFu

// Set-up values of AFEC0.
#define E70_AFEC_0_ACR 0x10Cu      // PGA0EN, PGA1EN, IBCTL 1
#define E70_AFEC_0_MR 0x12841800u  // software start, PRESCAL 24, SUT64, ONE, TRACKTIM 2, TRANSFER 1
#define E70_AFEC_0_EMR 0x33050000u      // OSR256, TAG, STM, all channels signed
#define E70_AFEC_0_IDR_ALL 0x47000FFFu  // every end of conversion, DRDY, GOVRE, COMPE, TEMPCHG

void e70_afec_0_init(void);
// 12 .. 16 bits (no averaging, OSR4, OSR16, OSR64, OSR256); any other value changes nothing.
void e70_afec_0_set_resolution(uint8_t bits);
// Gain code: the low 2 bits of hw_gain; analog offset: the low 10 bits of hw_offset.
void e70_afec_0_enable_channel(uint8_t ch, uint8_t hw_gain, uint16_t hw_offset);
void e70_afec_0_calibrate_channel(uint8_t ch, float cal_0, float cal_1, float cal_2, float cal_3);
// Collects a complete set of finished results and starts the next conversion.
void e70_afec_0_update(void);
int16_t e70_afec_0_get_data(uint8_t ch);
// ((c0 + c1 d) + (c2 d) d) + ((c3 d) d) d in single precision, d the raw result.
float e70_afec_0_get_polyfit(uint8_t ch);
