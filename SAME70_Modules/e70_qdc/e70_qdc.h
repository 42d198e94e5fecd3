// e70_qdc: rotor position within one mechanical turn from the hardware quadrature decoder.
//
// Reads (never writes): the decoder's position counter REG_TC2_CV0 and its direction bit
// TC_QISR_DIR (bit 8 of REG_TC2_QISR, set while the decoder sees reverse rotation), both
// configured at start-up by the application; the encoder index event as bit 9 (PC9,
// 0x200) of the latched port C flags of e70_pio.
//
// The decoder clears its counter at every index pulse, whichever way the rotor turns, so a
// direction-dependent correction of one count is added to every raw count: 1 after a
// forward index crossing, resolution - 1 (that is -1) after a backward one, 0 before the
// first crossing.  Whole turns are counted, +1 forward, -1 backward.
//
// Contexts: e70_qdc_set_encoder_resolution_in_bits at start-up, before the current loop;
// e70_qdc_correction_update only from the 5 kHz outer-loop interrupt (it alone writes the
// correction, a single halfword); e70_qdc_get_count_16 from the PWM interrupt and the main
// level, which therefore use the correction decided at the last outer-loop pass.
//
// Units: counts of the encoder, 0 .. resolution - 1.
//
// Failure: an out-of-range resolution is ignored.  The half-range direction test needs the
// rotor to turn less than half a revolution between an index pulse and the next update.
#pragma once

#include <stdint.h>

// The latched port C bit of the encoder index pin PC9.
#define E70_QDC_INDEX_FLAG 0x200u
#define E70_QDC_MIN_RESOLUTION_BITS 4u
#define E70_QDC_MAX_RESOLUTION_BITS 15u

// Counts per turn = 2^bits for 4 <= bits <= 15; any other value changes nothing.
void e70_qdc_set_encoder_resolution_in_bits(uint8_t bits);
// Applies a pending index event to the correction and returns the corrected count of the
// raw reading `count` (the caller passes the low 12 bits of REG_TC2_CV0).
uint16_t e70_qdc_correction_update(uint16_t count);
// One read of REG_TC2_CV0 with the present correction, folded into 0 .. resolution - 1.
uint16_t e70_qdc_get_count_16(void);
// Whole turns counted at index crossings since reset (a diagnostic read).
int32_t e70_qdc_get_rotation_count(void);
