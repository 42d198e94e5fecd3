// Timer/counter channels: mode, start and stop, compare registers, status and interrupts.
//
// A timer/counter module (TC0..TC3 on SAM E70, TC0..TC2 on SAM4E) holds three channels,
// 0..2; a channel number above 2 is ignored by the setters and reads as 0.  Counters are
// 16 bits wide on SAM E70 and 32 bits on SAM4E.  Reading the status (tc_get_status) clears
// its event flags, so one reader should own each channel's status.  The calls write the TC
// registers directly and may be made from any context; the module's write protection must
// be off for tc_init, tc_set_block_mode and the compare writes, as it is after reset.
#pragma once

#include <stdint.h>

#include "chip.h"

// Stops the channel's clock, disables its interrupts, clears its status (one read of
// TC_SR) and writes its mode register.  `ul_mode` is the TC_CMR value.
void tc_init(Tc* p_tc, uint32_t ul_channel, uint32_t ul_mode);
// Block mode register (clock chaining, quadrature decoder).
void tc_set_block_mode(Tc* p_tc, uint32_t ul_blockmode);

// Clock on and software trigger (the counter restarts from 0), or clock off.
void tc_start(Tc* p_tc, uint32_t ul_channel);
void tc_stop(Tc* p_tc, uint32_t ul_channel);
// Software trigger of all three channels at once (TC_BCR SYNC).
void tc_sync_trigger(Tc* p_tc);

uint32_t tc_read_cv(Tc* p_tc, uint32_t ul_channel);
uint32_t tc_read_ra(Tc* p_tc, uint32_t ul_channel);
uint32_t tc_read_rb(Tc* p_tc, uint32_t ul_channel);
uint32_t tc_read_rc(Tc* p_tc, uint32_t ul_channel);
void tc_write_ra(Tc* p_tc, uint32_t ul_channel, uint32_t ul_value);
void tc_write_rb(Tc* p_tc, uint32_t ul_channel, uint32_t ul_value);
void tc_write_rc(Tc* p_tc, uint32_t ul_channel, uint32_t ul_value);

// Interrupt sources are TC_IER_xxx bits.
void tc_enable_interrupt(Tc* p_tc, uint32_t ul_channel, uint32_t ul_sources);
void tc_disable_interrupt(Tc* p_tc, uint32_t ul_channel, uint32_t ul_sources);
uint32_t tc_get_interrupt_mask(Tc* p_tc, uint32_t ul_channel);
// TC_SR; the read clears the channel's event flags.
uint32_t tc_get_status(Tc* p_tc, uint32_t ul_channel);

// Finds the internal clock for a counter running at `ul_freq` Hz (one compare period per
// count range): tries TIMER_CLOCK1..5, that is MCK/2, /8, /32, /128 and the slow clock
// (`ul_boardmck` / 32768), and takes the first whose count per period, MCK / divisor /
// ul_freq, is at least 1 and fits the counter (16 bits on SAM E70, 32 on SAM4E).  On SAM E70
// TIMER_CLOCK1 is PCK6, which the firmware sets to MCK/2 for this reason.  Stores the
// divisor in *p_uldiv and the TC_CMR clock selection (0..4) in *p_ultcclks (either pointer
// may be null) and returns 1; returns 0, storing nothing, when no clock fits.
uint32_t tc_find_mck_divisor(uint32_t ul_freq, uint32_t ul_mck, uint32_t* p_uldiv,
                             uint32_t* p_ultcclks, uint32_t ul_boardmck);
