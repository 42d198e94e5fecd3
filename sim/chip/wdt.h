// Watchdog timer: a 12-bit down-counter clocked by the slow clock / 128 (256 Hz).
//
// Modelled: WDT_MR writable once after reset (a second write stops the run: the chip
// would ignore it silently, which hides a start-up bug), WDT_CR restart with key 0xA5
// (a write without the key stops the run), the counter computed from time and reloaded
// with WDV at every restart and after every underflow, expiry setting WDUNF, a restart
// while the counter is above the window value WDD setting WDERR (and not restarting),
// the interrupt (line 4) while WDUNF or WDERR is set and WDFIEN is on, a watchdog reset
// (WDRSTEN) stopping the run, WDT_SR cleared on read, WDDIS.  Simplified: the /128
// prescaler starts anew at each restart, so an expiry always comes one whole WDV count
// after the last restart; the halt-in-debug/idle bits are recorded only.
#pragma once

#include "event_queue.h"
#include "peripheral.h"

namespace vchip {

class Wdt : public Peripheral {
 public:
  static constexpr uint64_t kSlowClockHz = 32768;
  static constexpr uint32_t kUnderflowBit = 1u << 0;  // WDT_SR.WDUNF
  static constexpr uint32_t kErrorBit = 1u << 1;      // WDT_SR.WDERR

  Wdt(Chip& chip, uint32_t base, unsigned irq);
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;

  bool mode_written() const { return mode_written_; }
  uint32_t mode() const { return mr_; }
  bool enabled() const;
  // The down-counter now (WDV just after a restart, 0 at an underflow).
  uint32_t counter_value() const;
  // MCK cycles per watchdog clock (128 slow-clock periods).
  Cycles cycles_per_tick() const;
  Cycles next_expiry_cycle() const { return expiry_.scheduled() ? expiry_.when() : kNever; }
  uint32_t status_peek() const { return sr_; }
  // Restarts written by the firmware (WDT_CR), and underflows.
  uint64_t restarts() const { return restarts_; }
  uint64_t expiries() const { return expiries_; }
  uint64_t window_errors() const { return window_errors_; }

 private:
  uint32_t counter_reload() const;
  void reload();
  void expire();
  void raise(uint32_t status_bit, const char* reset_reason);
  void update_irq();

  unsigned irq_;
  uint32_t mr_ = 0x3FFF2FFF;
  bool mode_written_ = false;
  uint32_t sr_ = 0;
  Cycles reload_cycle_ = 0;
  uint64_t restarts_ = 0;
  uint64_t expiries_ = 0;
  uint64_t window_errors_ = 0;
  Event expiry_;
};

}  // namespace vchip
