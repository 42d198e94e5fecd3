// Timer/counter operations on the TC registers of chip.h.
#include "tc.h"

namespace {

// Each call that takes a channel number tests it against this bound through valid() before it
// indexes TC_CHANNEL, so a new per-channel call needs the same test.
constexpr uint32_t kChannels = 3;

#if defined(PLATFORM_CHIP_SAM4E)
// Held in 64 bits like the count it is compared with in tc_find_mck_divisor.
constexpr uint64_t kLargestCount = 0xFFFFFFFFu;
#else
constexpr uint64_t kLargestCount = 0xFFFFu;
#endif

bool valid(uint32_t ul_channel) { return ul_channel < kChannels; }

}  // namespace

void tc_init(Tc* p_tc, uint32_t ul_channel, uint32_t ul_mode) {
  if (!valid(ul_channel)) {
    return;
  }
  auto& channel = p_tc->TC_CHANNEL[ul_channel];
  // The clock goes off first, so the counter is not running while its mode changes.
  channel.TC_CCR = TC_CCR_CLKDIS;
  // Interrupts are masked before the status read below, so an event landing after that read may
  // set a flag but raises no interrupt.
  channel.TC_IDR = 0xFFFFFFFFu;
  (void)static_cast<uint32_t>(channel.TC_SR);
  // The channel stays stopped after this write; tc_start has to follow, normally once the compare
  // registers are set.
  channel.TC_CMR = ul_mode;
}

void tc_set_block_mode(Tc* p_tc, uint32_t ul_blockmode) { p_tc->TC_BMR = ul_blockmode; }

void tc_start(Tc* p_tc, uint32_t ul_channel) {
  if (valid(ul_channel)) {
    // CLKEN alone only allows the clock; the software trigger in the same write resets the counter
    // and sets it running.
    p_tc->TC_CHANNEL[ul_channel].TC_CCR = TC_CCR_CLKEN | TC_CCR_SWTRG;
  }
}

void tc_stop(Tc* p_tc, uint32_t ul_channel) {
  if (valid(ul_channel)) {
    p_tc->TC_CHANNEL[ul_channel].TC_CCR = TC_CCR_CLKDIS;
  }
}

void tc_sync_trigger(Tc* p_tc) { p_tc->TC_BCR = TC_BCR_SYNC; }

uint32_t tc_read_cv(Tc* p_tc, uint32_t ul_channel) {
  return valid(ul_channel) ? static_cast<uint32_t>(p_tc->TC_CHANNEL[ul_channel].TC_CV) : 0u;
}

uint32_t tc_read_ra(Tc* p_tc, uint32_t ul_channel) {
  return valid(ul_channel) ? static_cast<uint32_t>(p_tc->TC_CHANNEL[ul_channel].TC_RA) : 0u;
}

uint32_t tc_read_rb(Tc* p_tc, uint32_t ul_channel) {
  return valid(ul_channel) ? static_cast<uint32_t>(p_tc->TC_CHANNEL[ul_channel].TC_RB) : 0u;
}

uint32_t tc_read_rc(Tc* p_tc, uint32_t ul_channel) {
  return valid(ul_channel) ? static_cast<uint32_t>(p_tc->TC_CHANNEL[ul_channel].TC_RC) : 0u;
}

void tc_write_ra(Tc* p_tc, uint32_t ul_channel, uint32_t ul_value) {
  if (valid(ul_channel)) {
    p_tc->TC_CHANNEL[ul_channel].TC_RA = ul_value;
  }
}

void tc_write_rb(Tc* p_tc, uint32_t ul_channel, uint32_t ul_value) {
  if (valid(ul_channel)) {
    p_tc->TC_CHANNEL[ul_channel].TC_RB = ul_value;
  }
}

void tc_write_rc(Tc* p_tc, uint32_t ul_channel, uint32_t ul_value) {
  if (valid(ul_channel)) {
    p_tc->TC_CHANNEL[ul_channel].TC_RC = ul_value;
  }
}

void tc_enable_interrupt(Tc* p_tc, uint32_t ul_channel, uint32_t ul_sources) {
  if (valid(ul_channel)) {
    // Bits written as 0 have no effect here, so sources enabled earlier stay enabled;
    // tc_disable_interrupt is the way to remove them.
    p_tc->TC_CHANNEL[ul_channel].TC_IER = ul_sources;
  }
}

void tc_disable_interrupt(Tc* p_tc, uint32_t ul_channel, uint32_t ul_sources) {
  if (valid(ul_channel)) {
    p_tc->TC_CHANNEL[ul_channel].TC_IDR = ul_sources;
  }
}

uint32_t tc_get_interrupt_mask(Tc* p_tc, uint32_t ul_channel) {
  return valid(ul_channel) ? static_cast<uint32_t>(p_tc->TC_CHANNEL[ul_channel].TC_IMR) : 0u;
}

uint32_t tc_get_status(Tc* p_tc, uint32_t ul_channel) {
  return valid(ul_channel) ? static_cast<uint32_t>(p_tc->TC_CHANNEL[ul_channel].TC_SR) : 0u;
}

// Example for a 16-bit counter with MCK at 150 MHz and 1000 Hz wanted: divisor 2 gives 75000,
// which is too large, and divisor 8 gives 18750, so the result is divisor 8 and selection 1. With
// 32 bits, 75000 already fits and divisor 2 is taken.
uint32_t tc_find_mck_divisor(uint32_t ul_freq, uint32_t ul_mck, uint32_t* p_uldiv,
                             uint32_t* p_ultcclks, uint32_t ul_boardmck) {
  if (ul_freq == 0) {
    return 0;
  }
  // The position in this array is the clock selection handed back, so the order must not change.
  // The last entry approximates the slow clock: 150 MHz / 32768 gives 4577.
  const uint32_t divisors[] = {2, 8, 32, 128, ul_boardmck / 32768u};
  for (uint32_t index = 0; index < sizeof(divisors) / sizeof(divisors[0]); ++index) {
    // A board clock below 32768 Hz makes the last divisor 0, which must not reach the division
    // below.
    if (divisors[index] == 0) {
      continue;
    }
    // Both divisions round down, so a frequency above MCK / divisor gives 0 and is rejected by the
    // range test.
    const uint64_t count = (ul_mck / divisors[index]) / ul_freq;
    if (count >= 1 && count <= kLargestCount) {
      if (p_uldiv != nullptr) {
        *p_uldiv = divisors[index];
      }
      if (p_ultcclks != nullptr) {
        *p_ultcclks = index;
      }
      return 1;
    }
  }
  return 0;
}
