// GMAC: the IEEE 1588 timestamp unit (TSU) and the interrupt registers.  The MAC itself
// carries no traffic on these boards, so only the timer, its comparison and the interrupt
// status/mask are modelled; every other GMAC register stops the run.
//
// The timer is computed from time, never stepped: each MCK cycle it advances by
// GMAC_TI.CNS nanoseconds plus GMAC_TISUBN/65536 ns through a 16-bit sub-nanosecond
// accumulator whose carry adds one nanosecond, exactly as the chip accumulates it, and the
// nanoseconds roll over into the 48-bit seconds count at 10^9.  The comparison
// (GMAC_NSC = nanoseconds >> 8, GMAC_SCL/GMAC_SCH = seconds) matches when the count enters
// the compared 256 ns window; the instant is computed and one event is scheduled for it.
// A match sets GMAC_ISR bit 29 (TSUTIMCOMP) once; a comparison armed behind the count never
// matches (the 48-bit seconds do not come round again).  Writing GMAC_IMR sets the named
// GMAC_ISR bits without changing the mask (the chip's test function).  The interrupt line
// (IRQ 39) is high while ISR & ~IMR is non-zero; reading GMAC_ISR clears it.
#pragma once

#include <cstdint>

#include "event_queue.h"
#include "peripheral.h"

namespace vchip {

class Gmac : public Peripheral {
 public:
  static constexpr uint32_t kTsuCompareBit = 1u << 29;
  static constexpr uint64_t kNanosecondsPerSecond = 1000000000u;

  Gmac(Chip& chip, uint32_t base, unsigned irq);
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;

  // The timer as the chip would show it now.
  uint64_t timer_seconds() const;
  uint32_t timer_nanoseconds() const;
  // Seconds * 10^9 + nanoseconds (fits 64 bits for any time a run reaches).
  uint64_t timer_total_ns() const;
  // The first cycle at which the timer shows at least `total_ns`, at the present
  // increment; kNever while the timer does not advance.  Lets a test place the clock.
  Cycles cycle_when_timer_reaches(uint64_t total_ns) const;

  uint32_t interrupt_status_peek() const { return isr_; }
  uint32_t interrupt_mask() const { return imr_; }
  // When the armed comparison will match, or kNever.
  Cycles compare_match_cycle() const {
    return compare_event_.scheduled() ? compare_event_.when() : kNever;
  }
  uint64_t compare_matches() const { return compare_matches_; }
  // Fault injections on the timestamp comparison: the next match raises nothing (a lost
  // tick), or raises its interrupt `delay` cycles late (a late tick).
  void lose_next_match() { lose_next_ = true; }
  void delay_next_match(Cycles delay) { delay_next_ = delay; }
  uint64_t lost_matches() const { return lost_matches_; }
  uint64_t software_triggers() const { return software_triggers_; }

 private:
  // The timer state at `base_cycle_`; the count at a later cycle follows from the
  // increment registers.
  struct TimerBase {
    Cycles cycle = 0;
    uint64_t total_ns = 0;  // seconds * 10^9 + nanoseconds
    uint32_t sub_ns = 0;    // 16-bit sub-nanosecond accumulator
  };
  // Increment per cycle in units of 2^-16 ns.
  uint64_t increment_per_cycle() const { return increment_; }
  void advance_base_to_now();
  // Compared window [begin, end) of total nanoseconds; empty when NSC is beyond a second.
  bool compare_window(uint64_t& begin, uint64_t& end) const;
  bool count_in_window() const;
  // Re-evaluates the comparison after anything it depends on changed: a count that has
  // just come into the window matches now, a count below it gets an event at entry.
  void rearm_compare(bool was_in_window);
  void compare_matched();
  void update_irq();

  unsigned irq_;
  TimerBase base_;
  // The second the count was in when last asked for through timer_seconds() or
  // timer_nanoseconds(), so that these need no division while the count stays in it.
  mutable uint64_t cached_second_ = 0;
  mutable uint64_t cached_second_start_ns_ = 0;
  void split(uint64_t total_ns, uint64_t& seconds, uint32_t& nanoseconds) const;
  // What TSL and TN reads use: the second the count is in, valid until `end_cycle`, the
  // first cycle of the next second.  Within it the nanoseconds in units of 2^-16 ns are
  // `nanoseconds_origin + cycle * increment` modulo 2^64 (the origin is the count at the
  // refresh moved back to cycle 0), so a TN read needs one multiplication, one addition
  // and one shift.  An end of 0 means stale: refreshed by the next read.
  struct SecondWindow {
    Cycles end_cycle = 0;
    uint64_t second = 0;
    uint64_t nanoseconds_origin = 0;
  };
  void refresh_second_window(Cycles now);
  uint32_t timer_nanoseconds_in_window(Cycles now) const;
  uint32_t timer_register(uint32_t offset, Cycles now) const;  // TSL or TN, within window_
  [[gnu::noinline]] uint32_t timer_register_in_new_window(uint32_t offset, Cycles now);
  // Every read but a word-wide TSL or TN; checks the width first.
  [[gnu::noinline]] uint32_t read_other(uint32_t offset, unsigned bytes);
  SecondWindow window_;
  uint64_t increment_ = 0;  // from ti_ and tisubn_, refreshed when either is written
  uint32_t ti_ = 0;
  uint32_t tisubn_ = 0;
  uint32_t nsc_ = 0;
  uint32_t scl_ = 0;
  uint32_t sch_ = 0;
  uint32_t isr_ = 0;
  uint32_t imr_ = 0x07FFFFFF;  // reset value of GMAC_IMR on SAM E70
  uint64_t compare_matches_ = 0;
  bool lose_next_ = false;
  Cycles delay_next_ = 0;
  uint64_t lost_matches_ = 0;
  uint64_t software_triggers_ = 0;
  Event compare_event_;
};

}  // namespace vchip
