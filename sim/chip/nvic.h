// The interrupt controller state of a Cortex-M core: enable, pending, active and
// priority of every exception, with the level-sensitive peripheral request lines.
//
// Exception numbers follow the architecture: 1..15 are the core's (PendSV is 14), 16 + n
// is peripheral interrupt n.  Priorities are the raw 8-bit values with only the chip's
// implemented high bits kept; lower is more urgent.  All implemented bits are group
// priority (the reset value of the priority grouping), so any more urgent exception
// preempts.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vchip {

class Nvic {
 public:
  static constexpr unsigned kMaxExceptions = 16 + 96;
  static constexpr int kThreadPriority = 256;  // below every configurable priority

  Nvic(unsigned interrupt_count, unsigned priority_bits);

  unsigned interrupt_count() const { return interrupt_count_; }
  uint8_t priority_mask() const { return priority_mask_; }

  // Peripheral request line n: while high the interrupt is (re)pended.  Inline: the
  // models restate their lines at most state changes, mostly with nothing new to pend.
  void set_line(unsigned irq, bool high) {
    lines_[irq] = high;
    if (high && !active_[16 + irq] && !pending_[16 + irq]) set_pending_exception(16 + irq, true);
  }
  bool line(unsigned irq) const { return lines_[irq]; }

  // Register-level operations on peripheral interrupts.
  void set_enabled(unsigned irq, bool enabled);
  bool enabled(unsigned irq) const { return enabled_[16 + irq]; }
  void set_pending_exception(unsigned exception, bool pending);
  bool pending_exception(unsigned exception) const { return pending_[exception]; }
  bool active_exception(unsigned exception) const { return active_[exception]; }
  void set_priority(unsigned exception, uint8_t value);
  uint8_t priority_register(unsigned exception) const { return priority_[exception]; }

  // Nothing pending at all: the common case, checked before any search.
  bool none_pending() const { return pending_count_ == 0; }
  // Told when the first exception pends and when the last pending one is taken or
  // cleared (the chip keeps "nothing pending" in the horizon of its quiet accesses).
  using PendingListener = void (*)(void* context);
  void set_pending_listener(PendingListener listener, void* context) {
    pending_listener_ = listener;
    pending_listener_context_ = context;
  }
  // The most urgent pending, enabled exception that would preempt now, or -1.
  int next_to_take(bool primask) const;
  // True when a pending, enabled exception would preempt with PRIMASK clear: what wakes
  // a WFI, masked or not.  One that cannot preempt the active handlers does not (a
  // handler waiting for interrupts sleeps through the lower-priority ones).
  bool any_pending_enabled() const;
  void activate(unsigned exception);
  void deactivate(unsigned exception);
  int execution_priority(bool primask) const;
  // The exception being handled (innermost), or 0 in thread mode.
  // Asked on every register access (its cost depends on it): kept, not looked up.
  unsigned current_exception() const { return current_; }
  unsigned nesting_depth() const { return static_cast<unsigned>(stack_.size()); }
  // Set when software triggers an exception that has no enable bit (PendSV).
  bool exception_has_enable(unsigned exception) const { return exception >= 16; }

 private:
  bool takeable(unsigned exception) const;
  int effective_priority(unsigned exception) const;
  void mark_pending(unsigned exception, bool pending);
  // pending_count_ by one up or down, telling the listener when it leaves or reaches 0.
  void count_pending(bool up);

  unsigned interrupt_count_;
  uint8_t priority_mask_;
  std::array<bool, kMaxExceptions> enabled_{};
  std::array<bool, kMaxExceptions> pending_{};
  std::array<bool, kMaxExceptions> active_{};
  std::array<uint8_t, kMaxExceptions> priority_{};
  std::array<bool, kMaxExceptions> lines_{};
  unsigned pending_count_ = 0;
  PendingListener pending_listener_ = nullptr;
  void* pending_listener_context_ = nullptr;
  // pending_ as bits, so that the searches (run at every register access while anything
  // is pending) visit only the pending exceptions, in the same ascending order.
  std::array<uint64_t, 2> pending_bits_{};
  static_assert(kMaxExceptions <= 128);
  std::vector<unsigned> stack_;
  unsigned current_ = 0;  // the top of stack_, 0 (thread) when it is empty
};

}  // namespace vchip
