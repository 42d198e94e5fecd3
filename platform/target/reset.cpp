// Reset and fallback handlers of the target build.
//
// Reset_Handler runs first after reset, in thread mode on the stack that vector word 0
// gives.  It prepares memory and the core (on SAM E70 the instruction cache on first),
// runs static constructors, calls main and then idles; interrupts set up by main keep running.  It leaves the watchdog alone: its mode
// register accepts one write after reset, and that write belongs to the scheduler.
#include <stdint.h>

#include "intrinsics.h"

// Symbols of the linker scripts (same70q21.ld, sam4e16e.ld).
extern "C" {
extern uint32_t _svectors;  // first word of the vector table
extern uint32_t _sidata;    // load address of .data in flash
extern uint32_t _sdata;
extern uint32_t _edata;
extern uint32_t _sbss;
extern uint32_t _ebss;
extern void (*__preinit_array_start[])();
extern void (*__preinit_array_end[])();
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
}

// The program's main, reached by its symbol because C++ forbids calling main by name.
extern "C" int application_main() __asm__("main");

namespace {

// System control block registers, reached by address: this file is the target's only
// start-up code and must not depend on the chip headers.
volatile uint32_t& scb_register(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}
constexpr uint32_t kScbVtor = 0xE000ED08u;
constexpr uint32_t kScbCpacr = 0xE000ED88u;
constexpr uint32_t kCpacrFullAccessCp10Cp11 = 0xFu << 20;
#if defined(PLATFORM_CHIP_SAME70)
constexpr uint32_t kScbCcr = 0xE000ED14u;
constexpr uint32_t kScbIciallu = 0xE000EF50u;  // invalidate the whole instruction cache
constexpr uint32_t kCcrInstructionCacheEnable = 1u << 17;
#endif

// Full access to the floating-point unit.  Done first, before any code that the compiler
// may have given floating-point or FP-register moves.
void enable_fpu() {
  scb_register(kScbCpacr) |= kCpacrFullAccessCp10Cp11;
  __DSB();
  __ISB();
}

#if defined(PLATFORM_CHIP_SAME70)
// The Cortex-M7's instruction cache: without it every instruction of the 25 kHz path is
// fetched from flash through its wait states.  Its contents are unknown after reset, so
// it is invalidated before it is switched on; the barriers let the invalidation finish
// before the enable and the enable take effect before the next fetch.  The data cache
// stays off: the DMA buffers are not cache-maintained.
void enable_instruction_cache() {
  __DSB();
  __ISB();
  scb_register(kScbIciallu) = 0;
  __DSB();
  __ISB();
  scb_register(kScbCcr) |= kCcrInstructionCacheEnable;
  __DSB();
  __ISB();
}
#endif

void copy_initialised_data() {
  const uint32_t* source = &_sidata;
  for (uint32_t* word = &_sdata; word < &_edata; ++word, ++source) {
    *word = *source;
  }
}

void clear_zero_initialised_data() {
  for (uint32_t* word = &_sbss; word < &_ebss; ++word) {
    *word = 0;
  }
}

void point_vtor_at_vector_table() {
  scb_register(kScbVtor) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&_svectors));
  __DSB();
  __ISB();
}

void run_static_constructors() {
  for (auto entry = __preinit_array_start; entry < __preinit_array_end; ++entry) {
    (*entry)();
  }
  for (auto entry = __init_array_start; entry < __init_array_end; ++entry) {
    (*entry)();
  }
}

}  // namespace

extern "C" [[noreturn]] void Reset_Handler() {
#if defined(PLATFORM_CHIP_SAME70)
  enable_instruction_cache();
#endif
  enable_fpu();
  copy_initialised_data();
  clear_zero_initialised_data();
  point_vtor_at_vector_table();
  run_static_constructors();
  (void)application_main();
  for (;;) {
    __WFI();
  }
}

// Every vector without a handler of its own ends here and stays, so a debugger finds the
// core in this loop with the exception still active (IPSR names it).
extern "C" [[noreturn]] void Dummy_Handler() {
  for (;;) {
    __NOP();
  }
}
