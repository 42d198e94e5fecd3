// The Cortex-M system control space at 0xE000E000: NVIC registers, the system control
// block (ICSR with PendSV, VTOR, AIRCR, system handler priorities, CPACR), SysTick and
// FPU context registers, and the M7 cache-maintenance operations.
#pragma once

#include "peripheral.h"

namespace vchip {

class SystemControlSpace : public Peripheral {
 public:
  explicit SystemControlSpace(Chip& chip);
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;

  uint32_t vtor() const { return vtor_; }
  uint32_t cpacr() const { return cpacr_; }
  // CCR.IC, set only after an ICIALLU (the cache holds unknown contents after reset).
  bool instruction_cache_on() const { return (ccr_ & (1u << 17)) != 0; }

 private:
  uint32_t read_word(uint32_t offset);
  void write_word(uint32_t offset, uint32_t value);
  uint32_t nvic_bits(uint32_t word_index, int kind) const;
  void set_priority_bytes(unsigned first_exception, uint32_t value, unsigned bytes);
  uint32_t priority_bytes(unsigned first_exception, unsigned bytes) const;

  uint32_t vtor_ = 0;
  uint32_t aircr_ = 0xFA050000;
  uint32_t scr_ = 0;
  uint32_t ccr_ = 0x00000200;
  uint32_t shcsr_ = 0;
  uint32_t cpacr_ = 0;
  uint32_t fpccr_ = 0xC0000000;
  bool icache_invalidated_ = false;
  uint32_t systick_ctrl_ = 0, systick_load_ = 0, systick_val_ = 0;
};

}  // namespace vchip
