// Parallel I/O controller (one per port).
//
// Modelled: PIO/peripheral control, output enable and data (SODR/CODR, ODSR direct
// writes through OWSR), multi-drive, pull-up/pull-down, peripheral selection, input
// level (PDSR) from the port's own outputs, from parts driving the pin, or from the
// pulls; input-change detection into ISR (both edges by default; edge or level,
// falling/low or rising/high with the additional modes), ISR cleared on read, the port
// interrupt from ISR & IMR; write protection (a protected write while WPEN is on stops
// the run).  Glitch and debounce filters are recorded but do not delay or filter.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "peripheral.h"

namespace vchip {

class Pio : public Peripheral {
 public:
  Pio(Chip& chip, char port, uint32_t base, unsigned id);
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;
  // PDSR and ODSR: levels change only through writes and the board's drives (from events).
  bool read_is_stable(uint32_t offset) const override { return offset == 0x3C || offset == 0x38; }

  char port() const { return port_; }
  unsigned id() const { return id_; }

  // Board side.  A part drives a pin (its level wins over the pulls but not over an
  // enabled push-pull output of the port), or releases it.
  void drive(unsigned pin, bool high);
  void release(unsigned pin);
  // Fault injection: a pin shorted to a level, whatever drives it (the port's own output
  // included), until unforce().
  void force(unsigned pin, bool high);
  void unforce(unsigned pin);
  bool level(unsigned pin) const { return (levels_ >> pin) & 1u; }
  uint32_t levels() const { return levels_; }
  // Called with (changed pins, new levels) whenever any pin level changes, or, with a
  // mask, only when one of those pins changes (the port skips the call otherwise: the
  // main level toggles its watchdog line on every pass).
  void on_change(std::function<void(uint32_t, uint32_t)> observer) {
    on_change(0xFFFFFFFFu, std::move(observer));
  }
  void on_change(uint32_t pins, std::function<void(uint32_t, uint32_t)> observer) {
    observers_.push_back({pins, std::move(observer)});
    note_observed_pins();
  }

  // Configuration as the firmware left it, for tests and summaries.
  bool pio_controlled(unsigned pin) const { return (psr_ >> pin) & 1u; }
  bool output_enabled(unsigned pin) const { return (osr_ >> pin) & 1u; }
  bool output_data(unsigned pin) const { return (odsr_ >> pin) & 1u; }
  bool pull_up(unsigned pin) const { return !((pusr_ >> pin) & 1u); }
  bool pull_down(unsigned pin) const { return !((ppdsr_ >> pin) & 1u); }
  bool multi_drive(unsigned pin) const { return (mdsr_ >> pin) & 1u; }
  bool input_filter(unsigned pin) const { return (ifsr_ >> pin) & 1u; }
  bool slow_clock_filter(unsigned pin) const { return (ifscsr_ >> pin) & 1u; }
  bool direct_write(unsigned pin) const { return (owsr_ >> pin) & 1u; }
  // Peripheral function selected by ABCDSR: 0 = A, 1 = B, 2 = C, 3 = D.
  unsigned peripheral_function(unsigned pin) const {
    return ((abcdsr_[0] >> pin) & 1u) | (((abcdsr_[1] >> pin) & 1u) << 1);
  }
  bool write_protected() const { return wpmr_ & 1u; }
  uint32_t interrupt_status_peek() const { return isr_; }
  uint32_t edge_detection_modes() const { return aimmr_; }
  uint32_t edge_or_level() const { return elsr_; }
  uint32_t rising_or_high() const { return frlhsr_; }
  uint32_t touched_pins() const { return touched_; }
  // Changes with every configuration write (any register but PIO_SODR and PIO_CODR), so a
  // peripheral can keep what it looked up about its pins until the next one.
  uint64_t config_serial() const { return config_serial_; }

 private:
  bool port_clocked() const;
  [[gnu::noinline]] uint32_t read_other(uint32_t offset, unsigned bytes);
  [[gnu::noinline]] void write_config(uint32_t offset, uint32_t value);
  [[gnu::noinline]] void output_write_changed_levels(uint32_t new_levels);
  [[noreturn, gnu::cold, gnu::noinline]] void fail_pdsr_without_clock() const;
  void refresh_level_masks();
  void refresh_line_levels();
  void refresh_detection_masks();
  uint32_t output_levels() const { return steady_levels_ | (odsr_ & odsr_pins_); }
  void update_levels();
  // Stores new levels, latches what detection selects and calls the observers: inline in
  // the output-data write, out of line for the configuration, drive and force changes.
  // True when the port's clock let detection latch the flags and set the line.
  [[gnu::always_inline]] bool set_levels(uint32_t new_levels);
  [[gnu::noinline]] void set_levels_out_of_line(uint32_t new_levels);
  [[gnu::always_inline]] bool detect(uint32_t old_levels, uint32_t new_levels);
  [[gnu::noinline]] void output_write_unclocked(uint32_t changed, uint32_t new_levels);
  // Calls the observers of the changed pins, in the order they were added.
  [[gnu::always_inline]] void notify(uint32_t changed, uint32_t new_levels);
  [[gnu::noinline]] void notify_each(uint32_t changed, uint32_t new_levels);
  void note_observed_pins();
  void set_level_mode_flags();
  void update_irq();
  bool is_protected(uint32_t offset) const;

  char port_;
  unsigned id_;
  uint32_t psr_ = 0xFFFFFFFF;
  uint32_t osr_ = 0;
  uint32_t ifsr_ = 0;
  uint32_t odsr_ = 0;
  uint32_t imr_ = 0;
  uint32_t isr_ = 0;
  uint32_t mdsr_ = 0;
  uint32_t pusr_ = 0;            // 0 = pull-up on
  uint32_t ppdsr_ = 0xFFFFFFFF;  // 0 = pull-down on
  uint32_t abcdsr_[2] = {0, 0};
  uint32_t ifscsr_ = 0;
  uint32_t scdr_ = 0;
  uint32_t owsr_ = 0;
  uint32_t aimmr_ = 0;
  uint32_t elsr_ = 0;
  uint32_t frlhsr_ = 0;
  uint32_t locksr_ = 0;
  uint32_t wpmr_ = 0;
  uint32_t schmitt_ = 0;
  uint32_t driver_ = 0;
  uint32_t driven_mask_ = 0;
  uint32_t driven_levels_ = 0;
  uint32_t forced_mask_ = 0;
  uint32_t forced_levels_ = 0;
  uint32_t levels_ = 0;
  // Derived from the configuration and the forces (refresh_level_masks): which source sets
  // each pin's level.
  uint32_t pulled_ = 0;           // pull-up on and pull-down off
  uint32_t forced_high_ = 0;      // forced high
  uint32_t line_pins_ = 0;        // at the level of the line (a part's drive or the pulls)
  uint32_t push_pull_pins_ = 0;   // at their ODSR bit
  uint32_t open_drain_pins_ = 0;  // low while their ODSR bit is 0, else at the line's level
  // Derived from those and the drives (refresh_line_levels): a pin's level is its ODSR bit
  // where odsr_pins_ is set, its steady_levels_ bit elsewhere.
  uint32_t steady_levels_ = 0;
  uint32_t odsr_pins_ = 0;
  // Derived from AIMMR, ELSR and FRLHSR (refresh_detection_masks): which change of a pin
  // sets its ISR bit.
  uint32_t any_edge_pins_ = 0xFFFFFFFF;
  uint32_t rising_edge_pins_ = 0;
  uint32_t falling_edge_pins_ = 0;
  uint32_t level_mode_pins_ = 0;
  uint32_t touched_ = 0;  // pins whose configuration the firmware wrote
  uint64_t config_serial_ = 0;
  struct Observer {
    uint32_t pins;
    std::function<void(uint32_t, uint32_t)> call;
  };
  std::vector<Observer> observers_;
  // Kept at every on_change(): the pins some observer watches, and per pin its observer
  // when only one watches it (else null), so that a change of one pin (the main level's
  // watchdog toggle, an encoder line) reaches its observer without a walk of the list.
  uint32_t observed_pins_ = 0;
  std::array<const Observer*, 32> only_observer_{};
};

}  // namespace vchip
