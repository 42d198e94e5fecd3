// Base of every peripheral model: a window of the chip's address space with register
// side effects.  Models are written from the chip's documented behaviour; anything they
// do not model stops the run through unmodelled() rather than being ignored.
#pragma once

#include <cstdint>
#include <string>

namespace vchip {

class Chip;

class Peripheral {
 public:
  // `clock_id` is the PMC peripheral id whose clock must be on for register access, or -1
  // for blocks that are always clocked (system controller, core).
  Peripheral(Chip& chip, std::string name, uint32_t base, uint32_t size, int clock_id);
  virtual ~Peripheral() = default;
  Peripheral(const Peripheral&) = delete;
  Peripheral& operator=(const Peripheral&) = delete;

  const std::string& name() const { return name_; }
  uint32_t base() const { return base_; }
  uint32_t size() const { return size_; }
  int clock_id() const { return clock_id_; }

  // Register access by offset from the base.  `bytes` is 1, 2 or 4.
  virtual uint32_t read(uint32_t offset, unsigned bytes) = 0;
  virtual void write(uint32_t offset, uint32_t value, unsigned bytes) = 0;
  // Access by a DMA master.  The same side effects as the processor's by default.
  virtual uint32_t dma_read(uint32_t offset, unsigned bytes) { return read(offset, bytes); }
  virtual void dma_write(uint32_t offset, uint32_t value, unsigned bytes) {
    write(offset, value, bytes);
  }
  // Whether a read of this register, repeated, gives the same value and changes nothing
  // more until an event runs or the firmware writes: true only for registers whose value
  // is state set by events and writes (never one computed from the time, such as a
  // counter).  The chip lets time jump over a thread-level poll of such a register.
  virtual bool read_is_stable(uint32_t /*offset*/) const { return false; }
  // The register's name at an offset, for messages; empty when unknown.
  virtual std::string register_name(uint32_t offset) const;

 protected:
  [[noreturn]] void unmodelled(uint32_t offset, bool is_write, uint32_t value) const;
  [[noreturn]] void fail(const std::string& why) const;
  [[noreturn]] __attribute__((noinline, cold)) void fail_not_word(uint32_t offset, unsigned bytes,
                                                                  bool is_write) const;
  // Stops the run unless the access is a whole 32-bit word.  Inline: most models check it
  // on every access; the message is built out of line.
  void require_word(uint32_t offset, unsigned bytes, bool is_write) const {
    if (bytes != 4) [[unlikely]]
      fail_not_word(offset, bytes, is_write);
  }
  // Stops the run when a write-protected register is written while protection is on.
  void check_write_protection(bool protection_on, uint32_t offset) const;

  Chip& chip_;

 private:
  std::string name_;
  uint32_t base_;
  uint32_t size_;
  int clock_id_;
};

}  // namespace vchip
