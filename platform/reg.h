// The one register seam of the firmware.
//
// Every peripheral register is declared in platform/chip/<chip>/ as a member of a
// structure whose members have the types below, and every register is reached through a
// peripheral pointer such as PIOA->PIO_SODR or a REG_ name such as REG_PIOA_SODR.
// On the chip these types are volatile integers at the register's address; on the host
// they are proxy objects whose address is the register's address and whose reads and
// writes go to the virtual chip (platform/host/reg_access.h).  Firmware code is the same
// text in both builds.
#pragma once

#include <stdint.h>

#include "reg_access.h"  // platform/target or platform/host, chosen by the build

// Reads a register whose value is not needed (a status register that clears on read).
// Write `reg_read(PWM0->PWM_ISR1);`, never `(void)PWM0->PWM_ISR1;`: on the host a
// discarded register expression is not a read, so the clearing would not happen.
template <typename Register>
static inline uint32_t reg_read(const Register& reg) {
  return static_cast<uint32_t>(reg);
}

// Turns a buffer's address into the 32-bit value a DMA or pointer register holds.  The
// host build is a non-PIE executable, so static buffers lie below 4 GiB there too.
static inline uint32_t reg_address_of(const volatile void* buffer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
}
