// PWM operations on the PWM registers of chip.h.
#include "pwm.h"

namespace {

// Sets up the clocks and channels of a PWM controller and switches its channels and interrupts.
// pwm_init converts the wanted frequencies into divider settings, pwm_channel_init writes a
// channel's mode and timing, and pwm_channel_enable then starts it. The update calls check against
// the duty and period kept in the caller's pwm_channel_t and store the new value there, so the
// same struct has to be passed each time.
constexpr uint32_t kChannels = 4;
constexpr uint32_t kFaultInputs = 8;
constexpr uint32_t kLargestPrescalerExponent = 10;
constexpr uint32_t kLargestDivider = 255;

// PWM_CLK field value for one clock (DIV in bits 0-7, PRE in bits 8-11), or
// PWM_INVALID_ARGUMENT.
uint32_t divided_clock_setting(uint32_t ul_frequency, uint32_t ul_mck) {
  if (ul_frequency == 0) {
    return PWM_INVALID_ARGUMENT;
  }
  for (uint32_t pre = 0; pre <= kLargestPrescalerExponent; ++pre) {
    // For 100 kHz from 150 MHz the quotients are 1500, 750, 375 and then 187 at PRE 3, which fits.
    // Rounding down makes the real clock slightly fast, about 100.3 kHz.
    const uint32_t div = (ul_mck >> pre) / ul_frequency;
    if (div == 0) {
      return PWM_INVALID_ARGUMENT;  // faster than MCK / 2^pre, and later PRE are slower
    }
    if (div <= kLargestDivider) {
      // The largest valid setting is 0xAFF, so it cannot be mistaken for PWM_INVALID_ARGUMENT.
      return div | (pre << 8);
    }
  }
  return PWM_INVALID_ARGUMENT;
}

uint32_t event_bits(uint32_t ul_event, uint32_t ul_fault) {
  uint32_t bits = 0;
  // Event 2 with fault 9 yields 0x4, because the fault number is out of range and adds no bit.
  if (ul_event < kChannels) {
    bits |= 1u << ul_event;
  }
  if (ul_fault < kFaultInputs) {
    bits |= 1u << (16u + ul_fault);
  }
  return bits;
}

}  // namespace

uint32_t pwm_init(Pwm* p_pwm, pwm_clock_t* clock_config) {
  uint32_t clock = 0;
  if (clock_config->ul_clka != 0) {
    const uint32_t a = divided_clock_setting(clock_config->ul_clka, clock_config->ul_mck);
    if (a == PWM_INVALID_ARGUMENT) {
      return PWM_INVALID_ARGUMENT;
    }
    clock |= a;
  }
  if (clock_config->ul_clkb != 0) {
    const uint32_t b = divided_clock_setting(clock_config->ul_clkb, clock_config->ul_mck);
    if (b == PWM_INVALID_ARGUMENT) {
      return PWM_INVALID_ARGUMENT;
    }
    clock |= b << 16;
  }
  // One store sets both clocks, so changing one means passing the other's frequency again; a 0
  // there would switch it off.
  p_pwm->PWM_CLK = clock;
  return 0;
}

uint32_t pwm_channel_init(Pwm* p_pwm, pwm_channel_t* p_channel) {
  if (p_channel->channel >= kChannels) {
    return PWM_INVALID_ARGUMENT;
  }
  auto& channel = p_pwm->PWM_CH_NUM[p_channel->channel];
  uint32_t mode = (p_channel->ul_prescaler & PWM_CMR_CPRE_Msk) |
                  static_cast<uint32_t>(p_channel->alignment) |
                  (static_cast<uint32_t>(p_channel->polarity) << 9);
  if (p_channel->b_deadtime) {
    mode |= PWM_CMR_DTE;
  }
  channel.PWM_CMR = mode;
  // These direct registers suit a stopped channel; a running one takes new values through the
  // update registers.
  channel.PWM_CDTY = p_channel->ul_duty;
  channel.PWM_CPRD = p_channel->ul_period;
  if (p_channel->b_deadtime) {
    channel.PWM_DT =
        PWM_DT_DTH(p_channel->us_deadtime_pwmh) | PWM_DT_DTL(p_channel->us_deadtime_pwml);
  }
  return 0;
}

uint32_t pwm_channel_update_duty(Pwm* p_pwm, pwm_channel_t* p_channel, uint32_t ul_duty) {
  if (p_channel->channel >= kChannels || ul_duty > p_channel->ul_period) {
    return PWM_INVALID_ARGUMENT;
  }
  p_channel->ul_duty = ul_duty;
  p_pwm->PWM_CH_NUM[p_channel->channel].PWM_CDTYUPD = ul_duty;
  return 0;
}

uint32_t pwm_channel_update_period(Pwm* p_pwm, pwm_channel_t* p_channel, uint32_t ul_period) {
  // Order matters when both values change. From duty 50 and period 100, going to 150 and 200 needs
  // the period first, while going to 20 and 40 needs the duty first.
  if (p_channel->channel >= kChannels || p_channel->ul_duty > ul_period) {
    return PWM_INVALID_ARGUMENT;
  }
  p_channel->ul_period = ul_period;
  p_pwm->PWM_CH_NUM[p_channel->channel].PWM_CPRDUPD = ul_period;
  return 0;
}

uint32_t pwm_channel_get_counter(Pwm* p_pwm, pwm_channel_t* p_channel) {
  if (p_channel->channel >= kChannels) {
    return 0;
  }
  return p_pwm->PWM_CH_NUM[p_channel->channel].PWM_CCNT;
}

void pwm_channel_enable(Pwm* p_pwm, uint32_t ul_channel) {
  if (ul_channel < kChannels) {
    p_pwm->PWM_ENA = 1u << ul_channel;
  }
}

void pwm_channel_disable(Pwm* p_pwm, uint32_t ul_channel) {
  if (ul_channel < kChannels) {
    p_pwm->PWM_DIS = 1u << ul_channel;
  }
}

uint32_t pwm_channel_get_status(Pwm* p_pwm) { return p_pwm->PWM_SR; }

void pwm_channel_enable_interrupt(Pwm* p_pwm, uint32_t ul_event, uint32_t ul_fault) {
  p_pwm->PWM_IER1 = event_bits(ul_event, ul_fault);
}

void pwm_channel_disable_interrupt(Pwm* p_pwm, uint32_t ul_event, uint32_t ul_fault) {
  p_pwm->PWM_IDR1 = event_bits(ul_event, ul_fault);
}

uint32_t pwm_channel_get_interrupt_mask(Pwm* p_pwm) { return p_pwm->PWM_IMR1; }

// A handler should read this once and test the saved value, since a second read misses the events
// already cleared.
uint32_t pwm_channel_get_interrupt_status(Pwm* p_pwm) { return p_pwm->PWM_ISR1; }
