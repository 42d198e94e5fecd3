// Interrupt intrinsics of the host build, with the same names as the target's: the
// processor's interrupt mask and wait-for-interrupt go to the virtual chip.
#pragma once

#include <stdint.h>

namespace platform_host {
void set_primask(bool masked);
bool primask();
void wait_for_interrupt();
void memory_barrier();
}  // namespace platform_host

static inline void __disable_irq(void) { platform_host::set_primask(true); }
static inline void __enable_irq(void) { platform_host::set_primask(false); }
static inline uint32_t __get_PRIMASK(void) { return platform_host::primask() ? 1u : 0u; }
static inline void __set_PRIMASK(uint32_t value) { platform_host::set_primask((value & 1u) != 0); }
static inline void __WFI(void) { platform_host::wait_for_interrupt(); }
static inline void __DSB(void) { platform_host::memory_barrier(); }
static inline void __ISB(void) { platform_host::memory_barrier(); }
static inline void __DMB(void) { platform_host::memory_barrier(); }
static inline void __NOP(void) {}
