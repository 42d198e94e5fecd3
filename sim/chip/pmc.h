// Power management controller: peripheral clock gates, programmable clocks (PCK6 is the
// timers' TIMER_CLOCK1 on SAM E70), the main oscillator, PLLA and master clock registers.
//
// The oscillator, PLL and master-clock switches report ready at once; the run's time
// base is the chip's nominal MCK whatever the firmware programs (mck_hz_programmed()
// tells what it programmed, so a scenario can check it).
#pragma once

#include "peripheral.h"

namespace vchip {

class Pmc : public Peripheral {
 public:
  Pmc(Chip& chip, uint32_t base, unsigned programmable_clocks, uint64_t crystal_hz);
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;

  // Inline: the bus checks it on every register access.
  bool peripheral_clock_enabled(unsigned id) const {
    return id >= 64 || ((clocks_ >> id) & 1u) != 0;
  }
  bool programmable_clock_enabled(unsigned index) const { return (scsr_ >> (8 + index)) & 1u; }
  // MCK divided by this gives PCKn, or 0 when PCKn is off or not derived from MCK.
  uint32_t pck_divider_of_mck(unsigned index) const;
  uint64_t mck_hz_programmed() const;

 private:
  uint32_t status() const;

  unsigned programmable_clocks_;
  uint64_t crystal_hz_;
  uint32_t scsr_ = 0x00000001;  // HCLKS
  uint32_t pcsr0_ = 0;
  uint32_t pcsr1_ = 0;
  // Ids 0..63 with their clock on: PCSR1:PCSR0, with the system controller blocks (ids
  // 0..6) always clocked.  Kept in step with PCSR0/1, for the bus's check of every access.
  static constexpr uint64_t kAlwaysClocked = 0x7F;
  uint64_t clocks_ = kAlwaysClocked;
  void update_clocks();
  uint32_t mor_ = 0x00000008;  // main RC on
  uint32_t pllar_ = 0x00003F00;
  uint32_t mckr_ = 0x00000001;  // main clock
  uint32_t uckr_ = 0;
  uint32_t usb_ = 0;
  uint32_t pck_[8] = {};
  uint32_t imr_ = 0;
  uint32_t fsmr_ = 0, fspr_ = 0, focr_ = 0;
  uint32_t wpmr_ = 0;
  uint32_t pcr_ = 0;
  uint32_t pmmr_ = 0x07FF07FF;
  uint32_t ocr_ = 0;
};

}  // namespace vchip
