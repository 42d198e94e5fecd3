// Interrupt-mask, barrier and sleep intrinsics of the target build (Cortex-M4/M7).
//
// The host build has a header of the same name and declarations in platform/host, which
// the virtual chip implements; firmware includes "intrinsics.h" and the include path picks
// the build's copy.  Callable from any context.  The "memory" clobbers keep the compiler
// from moving memory accesses across a mask change or barrier.
#pragma once

#include <stdint.h>

// Arm's own compilers provide these names as built-ins; GCC does not.
#if !defined(__CC_ARM) && !defined(__ARMCC_VERSION)

// Mask all configurable-priority interrupts (PRIMASK = 1).
static inline __attribute__((always_inline)) void __disable_irq(void) {
  __asm volatile("cpsid i" ::: "memory");
}

// Unmask interrupts (PRIMASK = 0).
static inline __attribute__((always_inline)) void __enable_irq(void) {
  __asm volatile("cpsie i" ::: "memory");
}

// 1 while interrupts are masked.
static inline __attribute__((always_inline)) uint32_t __get_PRIMASK(void) {
  uint32_t primask;
  __asm volatile("mrs %0, primask" : "=r"(primask)::"memory");
  return primask;
}

// Restores a mask state read with __get_PRIMASK.
static inline __attribute__((always_inline)) void __set_PRIMASK(uint32_t primask) {
  __asm volatile("msr primask, %0" ::"r"(primask) : "memory");
}

// Data synchronisation barrier: every earlier memory access has completed.
static inline __attribute__((always_inline)) void __DSB(void) {
  __asm volatile("dsb 0xF" ::: "memory");
}

// Instruction synchronisation barrier: later instructions see earlier system writes.
static inline __attribute__((always_inline)) void __ISB(void) {
  __asm volatile("isb 0xF" ::: "memory");
}

// Data memory barrier: orders earlier memory accesses before later ones.
static inline __attribute__((always_inline)) void __DMB(void) {
  __asm volatile("dmb 0xF" ::: "memory");
}

// Sleep until an interrupt (or a pending one while masked) wakes the core.
static inline __attribute__((always_inline)) void __WFI(void) {
  __asm volatile("wfi" ::: "memory");
}

static inline __attribute__((always_inline)) void __NOP(void) { __asm volatile("nop"); }

#endif  // !defined(__CC_ARM) && !defined(__ARMCC_VERSION)
