/*
 * Keeps a watchdog countdown without ticking: it stores the cycle of the last reload, derives the
 * counter from elapsed time and leaves one event pending for the underflow. Register writes and
 * the underflow both go through reload(), which restarts or cancels that event. Status bits set by
 * raise() hold the interrupt line until WDT_SR is read.
 */
#include "wdt.h"

#include "chip.h"
#include "register_names.h"

namespace vchip {

namespace {
const RegisterName kNames[] = {{0x0, "WDT_CR"}, {0x4, "WDT_MR"}, {0x8, "WDT_SR"}};
constexpr uint32_t kCounterMask = 0xFFFu;       // WDV, and WDD at bit 16
constexpr uint32_t kFaultInterrupt = 1u << 12;  // WDFIEN
constexpr uint32_t kResetEnable = 1u << 13;     // WDRSTEN
constexpr uint32_t kDisable = 1u << 15;         // WDDIS
constexpr uint32_t kKey = 0xA5u;
constexpr uint32_t kRestart = 1u << 0;  // WDRSTT
}  // namespace

Wdt::Wdt(Chip& chip, uint32_t base, unsigned irq)
    : Peripheral(chip, "WDT", base, 0x10, -1),
      irq_(irq),
      expiry_("WDT expiry", [this] { expire(); }) {
  // The initial mr_ has WDDIS clear, so the countdown runs from construction, before any firmware
  // write.
  reload();
}

std::string Wdt::register_name(uint32_t offset) const {
  return lookup_register_name(kNames, offset);
}

bool Wdt::enabled() const { return (mr_ & kDisable) == 0; }

Cycles Wdt::cycles_per_tick() const {
  // 128 slow-clock periods, rounded to whole cycles (585937.5 -> 585938 at 150 MHz); each
  // reload counts anew, so the half cycle does not build up across restarts.
  return (chip_.mck_hz() * 128 + kSlowClockHz / 2) / kSlowClockHz;
}

uint32_t Wdt::counter_reload() const {
  const uint32_t wdv = mr_ & kCounterMask;
  // A WDV of 0 counts as 1; otherwise the expiry would reschedule itself with no delay.
  return wdv == 0 ? 1 : wdv;
}

uint32_t Wdt::counter_value() const {
  if (!enabled()) return mr_ & kCounterMask;
  const uint64_t ticks = (chip_.now() - reload_cycle_) / cycles_per_tick();
  const uint32_t reload_value = counter_reload();
  // With WDV 100 and 30 whole ticks elapsed this gives 70; the clamp keeps the unsigned
  // subtraction from wrapping once the period is over.
  return ticks >= reload_value ? 0 : reload_value - static_cast<uint32_t>(ticks);
}

void Wdt::reload() {
  reload_cycle_ = chip_.now();
  if (!enabled()) {
    chip_.events().cancel(expiry_);
    return;
  }
  chip_.events().schedule_in(expiry_, cycles_per_tick() * counter_reload());
}

void Wdt::update_irq() { chip_.nvic().set_line(irq_, sr_ != 0 && (mr_ & kFaultInterrupt) != 0); }

void Wdt::raise(uint32_t status_bit, const char* reset_reason) {
  sr_ |= status_bit;
  if (mr_ & kResetEnable)
    fail(std::string(reset_reason) + " with WDRSTEN set: the chip resets here");
  update_irq();
}

void Wdt::expire() {
  ++expiries_;
  // The counter reloads and keeps counting down.
  reload();
  raise(kUnderflowBit, "watchdog expired");
}

uint32_t Wdt::read(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  switch (offset) {
    case 0x4: return mr_;
    case 0x8: {
      const uint32_t status = sr_;
      sr_ = 0;
      // With the status cleared, this lowers the line.
      update_irq();
      return status;
    }
    default: unmodelled(offset, false, 0);
  }
}

void Wdt::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  switch (offset) {
    case 0x0: {
      if ((value >> 24) != kKey) fail("WDT_CR written without its key 0xA5 (" + hex32(value) + ")");
      if ((value & kRestart) == 0) return;
      ++restarts_;
      const uint32_t window = (mr_ >> 16) & kCounterMask;
      // With WDV 100 and WDD 40, a restart is refused at 41 and accepted at 40. A WDD of at least
      // WDV, as at reset, never refuses.
      if (enabled() && counter_value() > window) {
        // Restarted too early: the counter is still above the window value.
        ++window_errors_;
        raise(kErrorBit, "watchdog restarted outside its window");
        return;
      }
      reload();
      return;
    }
    case 0x4:
      if (mode_written_)
        fail("WDT_MR written a second time; the chip takes only the first write after reset");
      mode_written_ = true;
      // Stored before reload() and update_irq(), which take WDV, WDDIS and WDFIEN from it.
      mr_ = value;
      reload();
      update_irq();
      return;
    default: unmodelled(offset, true, value);
  }
}

}  // namespace vchip
