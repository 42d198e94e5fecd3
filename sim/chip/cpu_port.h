// The seam between the firmware's host platform and the virtual chip.
//
// The host build's register proxies, interrupt intrinsics and console call these
// functions; the virtual chip implements them.  Nothing here knows the firmware, and the
// chip's models know nothing of how the firmware reaches them, so an instruction-level
// core could later call the same bus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vchip {

class CpuPort {
 public:
  virtual ~CpuPort() = default;
  // A load or store of 1, 2 or 4 bytes at a chip address, from the running firmware.
  virtual uint32_t cpu_read(uint32_t address, unsigned bytes) = 0;
  virtual void cpu_write(uint32_t address, uint32_t value, unsigned bytes) = 0;
  // PRIMASK: true masks every configurable-priority exception.
  virtual void cpu_set_primask(bool masked) = 0;
  virtual bool cpu_primask() const = 0;
  // Wait for interrupt: time advances to the next event; returns once an interrupt is
  // pending (it has been taken already if the mask allows).
  virtual void cpu_wait_for_interrupt() = 0;
  // The firmware's console text.
  virtual void cpu_console_write(const char* text, size_t length) = 0;
};

// The core that takes exceptions: on the host it calls the handler from the firmware's
// vector table; an emulated core would stack a frame and jump to the vector instead.
class ExceptionCore {
 public:
  virtual ~ExceptionCore() = default;
  virtual void take_exception(unsigned exception_number) = 0;
};

// The chip the firmware of this process runs on (one board per process).  Inline, as
// every register access of the host build asks for it.
inline CpuPort* g_attached_cpu_port = nullptr;
inline void attach_cpu_port(CpuPort* port) { g_attached_cpu_port = port; }
inline CpuPort* attached_cpu_port() { return g_attached_cpu_port; }

}  // namespace vchip
