// AFEC analog front end (the SAM4E image's on-chip ADC driver).
//
// Start-up code fills an afec_config from afec_get_config_defaults, changes what it needs
// and calls afec_init; channels are then set (gain, single-ended or differential, analog
// offset), enabled and the trigger chosen.  afec_start_calibration begins the automatic
// calibration; its end is AFEC_ISR bit 31 (EOCAL).  Conversions are read with
// afec_get_latest_value or per channel.  The module's write protection must be off, as it
// is after reset.  The SAM E70 images drive their AFEC through registers directly.
#pragma once

#include <stdint.h>

#include "chip.h"

enum status_code {
  STATUS_OK = 0,
  STATUS_ERR_INVALID_ARG = 0x17,
};

// Resolution by oversampling (AFEC_EMR RES field values).
enum afec_resolution {
  AFEC_12_BITS = 0u << 16,
  AFEC_10_BITS = 1u << 16,
  AFEC_13_BITS = 2u << 16,
  AFEC_14_BITS = 3u << 16,
  AFEC_15_BITS = 4u << 16,
  AFEC_16_BITS = 5u << 16,
};

// Start-up time in AFEC clock periods (AFEC_MR STARTUP field values 0..15).
enum afec_startup_time {
  AFEC_STARTUP_TIME_0 = 0u << 16,    // 0
  AFEC_STARTUP_TIME_1 = 1u << 16,    // 8
  AFEC_STARTUP_TIME_2 = 2u << 16,    // 16
  AFEC_STARTUP_TIME_3 = 3u << 16,    // 24
  AFEC_STARTUP_TIME_4 = 4u << 16,    // 64
  AFEC_STARTUP_TIME_5 = 5u << 16,    // 80
  AFEC_STARTUP_TIME_6 = 6u << 16,    // 96
  AFEC_STARTUP_TIME_7 = 7u << 16,    // 112
  AFEC_STARTUP_TIME_8 = 8u << 16,    // 512
  AFEC_STARTUP_TIME_9 = 9u << 16,    // 576
  AFEC_STARTUP_TIME_10 = 10u << 16,  // 640
  AFEC_STARTUP_TIME_11 = 11u << 16,  // 704
  AFEC_STARTUP_TIME_12 = 12u << 16,  // 768
  AFEC_STARTUP_TIME_13 = 13u << 16,  // 832
  AFEC_STARTUP_TIME_14 = 14u << 16,  // 896
  AFEC_STARTUP_TIME_15 = 15u << 16,  // 960
};

// Analog settling time in AFEC clock periods (AFEC_MR SETTLING field values).
enum afec_settling_time {
  AFEC_SETTLING_TIME_0 = 0u << 20,  // 3
  AFEC_SETTLING_TIME_1 = 1u << 20,  // 5
  AFEC_SETTLING_TIME_2 = 2u << 20,  // 9
  AFEC_SETTLING_TIME_3 = 3u << 20,  // 17
};

enum afec_channel_num {
  AFEC_CHANNEL_0 = 0,
  AFEC_CHANNEL_1,
  AFEC_CHANNEL_2,
  AFEC_CHANNEL_3,
  AFEC_CHANNEL_4,
  AFEC_CHANNEL_5,
  AFEC_CHANNEL_6,
  AFEC_CHANNEL_7,
  AFEC_CHANNEL_8,
  AFEC_CHANNEL_9,
  AFEC_CHANNEL_10,
  AFEC_CHANNEL_11,
  AFEC_CHANNEL_12,
  AFEC_CHANNEL_13,
  AFEC_CHANNEL_14,
  AFEC_CHANNEL_15,
  AFEC_TEMPERATURE_SENSOR = AFEC_CHANNEL_15,
  AFEC_CHANNEL_ALL = 0xFFFF,
};

// Programmable gain (AFEC_CGR field values): 1, 2, 4, 4 for single-ended inputs.
enum afec_gainvalue {
  AFEC_GAINVALUE_0 = 0,
  AFEC_GAINVALUE_1 = 1,
  AFEC_GAINVALUE_2 = 2,
  AFEC_GAINVALUE_3 = 3,
};

// Conversion trigger (AFEC_MR TRGEN, TRGSEL and FREERUN bits).
enum afec_trigger {
  AFEC_TRIG_SW = 0,
  AFEC_TRIG_EXT = (0u << 1) | 1u,
  AFEC_TRIG_TIO_CH_0 = (1u << 1) | 1u,
  AFEC_TRIG_TIO_CH_1 = (2u << 1) | 1u,
  AFEC_TRIG_TIO_CH_2 = (3u << 1) | 1u,
  AFEC_TRIG_PWM_EVENT_LINE_0 = (4u << 1) | 1u,
  AFEC_TRIG_PWM_EVENT_LINE_1 = (5u << 1) | 1u,
  AFEC_TRIG_FREERUN = 1u << 7,
};

struct afec_config {
  enum afec_resolution resolution;
  uint32_t mck;         // peripheral clock, Hz
  uint32_t afec_clock;  // wanted AFEC clock, Hz
  enum afec_startup_time startup_time;
  enum afec_settling_time settling_time;
  uint8_t tracktim;  // tracking time field (periods - 1)
  uint8_t transfer;  // transfer period field
  bool anach;        // allow different analog settings per channel
  bool useq;         // user sequence order
  bool tag;          // channel number in AFEC_LCDR
  bool stm;          // single trigger for all averaging steps
  uint8_t ibctl;     // bias current control
};

struct afec_ch_config {
  bool diff;  // differential input
  enum afec_gainvalue gain;
};

// Defaults: 12 bits, MCK from sysclk_get_peripheral_hz, 6 MHz AFEC clock, start-up 64
// periods, settling 3, tracking 2, transfer 2, per-channel settings allowed, tag and single
// trigger on, bias current 1.  Channel defaults: single-ended, gain 1.
void afec_get_config_defaults(struct afec_config* const cfg);
void afec_ch_get_config_defaults(struct afec_ch_config* const cfg);

// Resets the AFEC and writes its mode (prescaler = MCK / (2 * afec_clock) - 1, at most
// 255), extended mode and analog control.  Returns STATUS_OK, or STATUS_ERR_INVALID_ARG
// without touching the AFEC when the AFEC clock is 0 or above MCK / 2.
enum status_code afec_init(Afec* const afec, struct afec_config* config);
void afec_ch_set_config(Afec* const afec, const enum afec_channel_num channel,
                        struct afec_ch_config* config);
void afec_set_trigger(Afec* const afec, const enum afec_trigger trigger);
// Analog offset of one channel (10 bits; 512 is mid-scale).
void afec_channel_set_analog_offset(Afec* const afec, enum afec_channel_num afec_ch,
                                    uint16_t aoffset);
void afec_channel_enable(Afec* const afec, const enum afec_channel_num afec_ch);
void afec_channel_disable(Afec* const afec, const enum afec_channel_num afec_ch);
uint32_t afec_channel_get_status(Afec* const afec, const enum afec_channel_num afec_ch);

// Peripheral clock of this AFEC on and off.
void afec_enable(Afec* const afec);
void afec_disable(Afec* const afec);

void afec_start_calibration(Afec* const afec);
void afec_start_software_conversion(Afec* const afec);
uint32_t afec_get_latest_value(Afec* const afec);
uint32_t afec_channel_get_value(Afec* const afec, enum afec_channel_num afec_ch);
uint32_t afec_get_interrupt_status(Afec* const afec);
void afec_enable_interrupt(Afec* const afec, uint32_t ul_sources);
void afec_disable_interrupt(Afec* const afec, uint32_t ul_sources);
