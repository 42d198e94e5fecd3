/*
 * Keeps the pending, enabled and active state of the exceptions and picks the one that may
 * preempt. Pending state is held three ways, as flags, as bits and as a count, so mark_pending()
 * and count_pending() must be called as a pair. activate() pushes onto stack_, whose entries set
 * the priority that next_to_take() has to beat, and deactivate() pops it again.
 */
#include "nvic.h"

namespace vchip {

// The shift leaves the implemented bits at the top of the byte: with 3 priority bits, 0xFF << 5 is
// cut to 0xE0, so a written 0x7F is kept as 0x60.
Nvic::Nvic(unsigned interrupt_count, unsigned priority_bits)
    : interrupt_count_(interrupt_count),
      priority_mask_(static_cast<uint8_t>(0xFF << (8 - priority_bits))) {
  // Core exceptions that are always enabled; the configurable faults need SHCSR.
  for (unsigned exception : {2u, 3u, 11u, 12u, 14u, 15u}) enabled_[exception] = true;
}

void Nvic::set_enabled(unsigned irq, bool enabled) { enabled_[16 + irq] = enabled; }

void Nvic::set_pending_exception(unsigned exception, bool pending) {
  // A level-sensitive line that is still high pends again at once.
  if (!pending && exception >= 16 && lines_[exception - 16] && !active_[exception]) return;
  if (pending_[exception] == pending) return;
  mark_pending(exception, pending);
  count_pending(pending);
}

// The count is compared after the change, so the listener hears only the steps 0 to 1 and 1 to 0.
void Nvic::count_pending(bool up) {
  pending_count_ += up ? 1 : -1;
  if (pending_listener_ != nullptr && pending_count_ == (up ? 1u : 0u))
    pending_listener_(pending_listener_context_);
}

void Nvic::mark_pending(unsigned exception, bool pending) {
  pending_[exception] = pending;
  const uint64_t bit = uint64_t{1} << (exception % 64);
  if (pending) {
    pending_bits_[exception / 64] |= bit;
  } else {
    pending_bits_[exception / 64] &= ~bit;
  }
}

void Nvic::set_priority(unsigned exception, uint8_t value) {
  priority_[exception] = static_cast<uint8_t>(value & priority_mask_);
}

int Nvic::effective_priority(unsigned exception) const {
  if (exception == 2) return -2;  // NMI
  if (exception == 3) return -1;  // HardFault
  return priority_[exception];
}

int Nvic::execution_priority(bool primask) const {
  int priority = kThreadPriority;
  for (unsigned exception : stack_) {
    int p = effective_priority(exception);
    if (p < priority) priority = p;
  }
  // Priority 0 still lets NMI (-2) and HardFault (-1) through, as next_to_take() wants a strictly
  // lower number.
  if (primask && priority > 0) priority = 0;
  return priority;
}

bool Nvic::takeable(unsigned exception) const {
  return pending_[exception] && enabled_[exception] && !active_[exception];
}

int Nvic::next_to_take(bool primask) const {
  if (pending_count_ == 0) return -1;
  const int current = execution_priority(primask);
  int best = -1;
  int best_priority = current;
  const unsigned limit = 16 + interrupt_count_;
  for (unsigned word = 0; word < pending_bits_.size(); ++word) {
    // bits &= bits - 1 drops the lowest set bit, so exceptions come in ascending order.
    for (uint64_t bits = pending_bits_[word]; bits != 0; bits &= bits - 1) {
      const unsigned exception = 64 * word + static_cast<unsigned>(__builtin_ctzll(bits));
      if (exception < 2 || exception >= limit || !takeable(exception)) continue;
      const int p = effective_priority(exception);
      if (p < best_priority) {  // strictly more urgent; ties go to the lower number
        best = static_cast<int>(exception);
        best_priority = p;
      }
    }
  }
  return best;
}

bool Nvic::any_pending_enabled() const { return next_to_take(false) >= 0; }

void Nvic::activate(unsigned exception) {
  set_pending_exception(exception, false);
  if (pending_[exception]) {  // a high line cannot block the clearing of an entry
    mark_pending(exception, false);
    count_pending(false);
  }
  active_[exception] = true;
  stack_.push_back(exception);
  current_ = exception;
}

void Nvic::deactivate(unsigned exception) {
  active_[exception] = false;
  if (!stack_.empty() && stack_.back() == exception) stack_.pop_back();
  current_ = stack_.empty() ? 0 : stack_.back();
  // Must follow the clearing of active_: a request still high then pends the interrupt again.
  if (exception >= 16 && lines_[exception - 16]) set_pending_exception(exception, true);
}

}  // namespace vchip
