// Register types of the host build.
//
// A register member is a proxy: its own address is the register's address on the chip
// (the peripheral pointer is the chip's base address, as on the target) and it never
// touches its storage.  Reading converts through the virtual chip's bus; assigning
// writes through it.  The compound operators read, combine and write, exactly as the
// target's volatile read-modify-write does, so each is two bus accesses.
#pragma once

#include <stdint.h>

#include "../../sim/chip/cpu_port.h"  // the seam to the virtual chip (its only header here)

namespace platform_host {
// Every register access of the host build: straight to the attached chip, inline (the
// main levels poll registers millions of times a board second).  No chip attached or an
// address beyond 32 bits goes to the out-of-line path, which says so and aborts (a test
// that scripts the bus without a chip defines that path instead).
uint32_t bus_read_unattached(uintptr_t address, unsigned bytes);
void bus_write_unattached(uintptr_t address, uint32_t value, unsigned bytes);

inline uint32_t bus_read(uintptr_t address, unsigned bytes) {
  vchip::CpuPort* port = vchip::attached_cpu_port();
  if (port == nullptr || address > 0xFFFFFFFFu) [[unlikely]]
    return bus_read_unattached(address, bytes);
  return port->cpu_read(static_cast<uint32_t>(address), bytes);
}

inline void bus_write(uintptr_t address, uint32_t value, unsigned bytes) {
  vchip::CpuPort* port = vchip::attached_cpu_port();
  if (port == nullptr || address > 0xFFFFFFFFu) [[unlikely]] {
    bus_write_unattached(address, value, bytes);
    return;
  }
  port->cpu_write(static_cast<uint32_t>(address), value, bytes);
}
}  // namespace platform_host

template <typename T>
class HostRegisterRO {
 public:
  HostRegisterRO() = delete;
  HostRegisterRO(const HostRegisterRO&) = delete;
  HostRegisterRO& operator=(const HostRegisterRO&) = delete;

  operator T() const { return static_cast<T>(platform_host::bus_read(address(), sizeof(T))); }

 protected:
  uintptr_t address() const { return reinterpret_cast<uintptr_t>(this); }

 private:
  T never_accessed_;  // gives the member the register's size; only its address is used
};

template <typename T>
class HostRegister : public HostRegisterRO<T> {
 public:
  HostRegister& operator=(T value) {
    platform_host::bus_write(this->address(), value, sizeof(T));
    return *this;
  }
  // Copying one register into another reads the source and writes the destination.
  HostRegister& operator=(const HostRegister& other) { return *this = static_cast<T>(other); }
  HostRegister& operator|=(T bits) { return *this = static_cast<T>(*this | bits); }
  HostRegister& operator&=(T bits) { return *this = static_cast<T>(*this & bits); }
  HostRegister& operator^=(T bits) { return *this = static_cast<T>(*this ^ bits); }
  HostRegister& operator+=(T amount) { return *this = static_cast<T>(*this + amount); }
  HostRegister& operator-=(T amount) { return *this = static_cast<T>(*this - amount); }
};

typedef HostRegister<uint32_t> RwReg;
typedef HostRegisterRO<uint32_t> RoReg;
typedef HostRegister<uint32_t> WoReg;
typedef HostRegister<uint16_t> RwReg16;
typedef HostRegisterRO<uint16_t> RoReg16;
typedef HostRegister<uint8_t> RwReg8;
typedef HostRegisterRO<uint8_t> RoReg8;
