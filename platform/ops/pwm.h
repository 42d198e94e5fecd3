// PWM controller: the divided clocks A and B, channel set-up, enable and events.
//
// SAM E70 has PWM0 and PWM1, SAM4E one controller (PWM), each with channels 0..3.  A
// channel's new duty or period written through the update operations takes effect at the
// start of its next period.  pwm_init and pwm_channel_init need the controller's write
// protection off for the groups they write, as it is after reset.  The event reads may be
// made from the PWM interrupt; the set-up calls belong to start-up code.
#pragma once

#include <stdint.h>

#include "chip.h"

#define PWM_INVALID_ARGUMENT 0xFFFFu

typedef enum {
  PWM_CHANNEL_0 = 0,
  PWM_CHANNEL_1 = 1,
  PWM_CHANNEL_2 = 2,
  PWM_CHANNEL_3 = 3,
} pwm_ch_t;

// Written into PWM_CMR as they are: the alignment is the CALG bit, the level the CPOL bit
// once shifted left by 9.
typedef enum {
  PWM_ALIGN_LEFT = (0u << 8),
  PWM_ALIGN_CENTER = (1u << 8),
} pwm_align_t;

typedef enum {
  PWM_LOW = 0,
  PWM_HIGH = 1,
} pwm_level_t;

// Wanted frequencies of clocks A and B in Hz (0: clock off) and the MCK they come from.
typedef struct {
  uint32_t ul_clka;
  uint32_t ul_clkb;
  uint32_t ul_mck;
} pwm_clock_t;

// One channel's settings.  `ul_prescaler` is a PWM_CMR_CPRE_xxx value; the dead times are
// used only with `b_deadtime`.
typedef struct {
  uint32_t channel;
  uint32_t ul_prescaler;
  pwm_align_t alignment;
  pwm_level_t polarity;
  uint32_t ul_duty;
  uint32_t ul_period;
  bool b_deadtime;
  uint16_t us_deadtime_pwmh;
  uint16_t us_deadtime_pwml;
} pwm_channel_t;

// Programs PWM_CLK with clock A and clock B: for each, the smallest prescaler 2^PRE
// (PRE 0..10) for which DIV = (MCK / 2^PRE) / frequency is at most 255.  The resulting clock
// is MCK / (2^PRE * DIV), at or above the request.  Returns 0, or PWM_INVALID_ARGUMENT
// without writing when a requested clock cannot be made (above MCK, or too slow for DIV 255
// at PRE 10).
uint32_t pwm_init(Pwm* p_pwm, pwm_clock_t* clock_config);

// Writes a disabled channel's mode, duty, period and dead times.  Returns 0, or
// PWM_INVALID_ARGUMENT for a channel above 3.
uint32_t pwm_channel_init(Pwm* p_pwm, pwm_channel_t* p_channel);
// New duty or period from the next period on (PWM_CDTYUPD / PWM_CPRDUPD).  Return 0, or
// PWM_INVALID_ARGUMENT when the duty would exceed the period or the channel is above 3.
uint32_t pwm_channel_update_duty(Pwm* p_pwm, pwm_channel_t* p_channel, uint32_t ul_duty);
uint32_t pwm_channel_update_period(Pwm* p_pwm, pwm_channel_t* p_channel, uint32_t ul_period);
uint32_t pwm_channel_get_counter(Pwm* p_pwm, pwm_channel_t* p_channel);

// PWM_ENA / PWM_DIS for one channel number; a number above 3 is ignored.
void pwm_channel_enable(Pwm* p_pwm, uint32_t ul_channel);
void pwm_channel_disable(Pwm* p_pwm, uint32_t ul_channel);
// PWM_SR: bit n set while channel n is enabled.
uint32_t pwm_channel_get_status(Pwm* p_pwm);

// Counter-event (bit n) and fault (bit 16 + n) interrupts of PWM_IER1/IDR1/IMR1/ISR1.
// `ul_event` and `ul_fault` are channel and fault-input numbers; a number above 3 (event)
// or 7 (fault) leaves that half out.
void pwm_channel_enable_interrupt(Pwm* p_pwm, uint32_t ul_event, uint32_t ul_fault);
void pwm_channel_disable_interrupt(Pwm* p_pwm, uint32_t ul_event, uint32_t ul_fault);
uint32_t pwm_channel_get_interrupt_mask(Pwm* p_pwm);
// PWM_ISR1; the read clears the pending counter and fault events.
uint32_t pwm_channel_get_interrupt_status(Pwm* p_pwm);
