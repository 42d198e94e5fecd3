// Bounded register polls shared by the operations (private to platform/ops).
//
// Every wait in the operations reads a status register a limited number of times, so a
// clock, PLL or peripheral that never reports ready ends the wait instead of hanging the
// firmware.  On the host every register read moves virtual time, so the bound is also a
// bound on simulated time.
#pragma once

#include <stdint.h>

namespace platform_ops {

// Polls of a clock-tree ready bit.  The slowest source is the 12 MHz crystal (about 2 ms at
// the start-up count sysclk_init programs); at a few core cycles per poll on the internal
// 12 MHz RC oscillator that is well below this bound.
constexpr uint32_t kClockReadyPolls = 1u << 20;

// Polls of a serial transmitter or receiver flag: several character times at the slowest
// rates the images use.
constexpr uint32_t kSerialReadyPolls = 1u << 18;

// Calls `is_done` until it returns true or `polls` calls have been made.  Returns true when
// the condition was seen.
template <typename Condition>
inline bool poll_until(Condition is_done, uint32_t polls) {
  for (uint32_t i = 0; i < polls; ++i) {
    if (is_done()) {
      return true;
    }
  }
  return false;
}

}  // namespace platform_ops
