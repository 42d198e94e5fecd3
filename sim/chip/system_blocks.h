// Small system-controller blocks that start-up code touches: the flash controller's
// wait states, the supply controller and reset controller modes.  Plain register files
// with the few status bits firmware polls.
#pragma once

#include <map>

#include "peripheral.h"

namespace vchip {

class Efc : public Peripheral {
 public:
  Efc(Chip& chip, uint32_t base);
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;
  unsigned wait_states() const { return (fmr_ >> 8) & 0xFu; }

 private:
  uint32_t fmr_ = 0;
  uint32_t wpmr_ = 0;
};

class Supc : public Peripheral {
 public:
  Supc(Chip& chip, uint32_t base);
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;

 private:
  uint32_t smmr_ = 0, mr_ = 0x00005A00, wumr_ = 0, wuir_ = 0;
};

class Rstc : public Peripheral {
 public:
  Rstc(Chip& chip, uint32_t base);
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;

 private:
  uint32_t mr_ = 0;
};

}  // namespace vchip
