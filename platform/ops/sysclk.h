// System clock set-up and the clock frequencies the firmware computes its dividers from.
//
// sysclk_init runs once at the start of main, before any peripheral is touched:
//   SAM E70: 12 MHz crystal, PLLA x25 /1 = 300 MHz processor clock, MCK = 300 / 2 = 150 MHz,
//            6 flash wait states.
//   SAM4E:   12 MHz crystal, PLLA x10 /1 = 120 MHz, MCK = processor clock = 120 MHz,
//            5 flash wait states.
// Each ready bit is polled a bounded number of times.  When a step never reports ready the
// steps after it are skipped and the chip keeps running on the clock it had (at worst the
// internal RC oscillator); the frequency getters below still report the configured values,
// as the rest of the firmware is built on them.
//
// The configuration constants carry the usual names; an image may set them on the compiler
// command line.  An image header that defines them too must use the same spelling.
#pragma once

#include <stdint.h>

#include "chip.h"

#ifndef BOARD_FREQ_MAINCK_XTAL
#define BOARD_FREQ_MAINCK_XTAL 12000000UL
#endif

#if defined(PLATFORM_CHIP_SAM4E)
#ifndef CONFIG_PLL0_MUL
#define CONFIG_PLL0_MUL 10
#endif
#ifndef CONFIG_SYSCLK_DIV
#define CONFIG_SYSCLK_DIV 1
#endif
#else
#ifndef CONFIG_PLL0_MUL
#define CONFIG_PLL0_MUL 25
#endif
#ifndef CONFIG_SYSCLK_DIV
#define CONFIG_SYSCLK_DIV 2
#endif
#endif

#ifndef CONFIG_PLL0_DIV
#define CONFIG_PLL0_DIV 1
#endif

#if defined(PLATFORM_CHIP_SAM4E)
static_assert(CONFIG_SYSCLK_DIV == 1, "the SAM4E runs MCK at the processor clock");
#else
static_assert(CONFIG_SYSCLK_DIV >= 1 && CONFIG_SYSCLK_DIV <= 4, "MCK divider is 1, 2, 3 or 4");
#endif
static_assert(CONFIG_PLL0_MUL >= 2 && CONFIG_PLL0_DIV >= 1, "PLLA multiplier and divider");

// Brings up the clock tree described above.
void sysclk_init(void);

// PLLA output, the processor clock (no prescaler) and MCK, in Hz.
static inline uint32_t sysclk_get_main_hz(void) {
  return static_cast<uint32_t>(BOARD_FREQ_MAINCK_XTAL * CONFIG_PLL0_MUL / CONFIG_PLL0_DIV);
}
static inline uint32_t sysclk_get_cpu_hz(void) { return sysclk_get_main_hz(); }
static inline uint32_t sysclk_get_peripheral_hz(void) {
  return sysclk_get_cpu_hz() / CONFIG_SYSCLK_DIV;
}

// The usual short-hands for a peripheral clock (see pmc.h for the results).
uint32_t sysclk_enable_peripheral_clock(uint32_t ul_id);
uint32_t sysclk_disable_peripheral_clock(uint32_t ul_id);
