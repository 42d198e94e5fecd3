#include "pio.h"

#include "chip.h"
#include "pmc.h"
#include "register_names.h"

namespace vchip {

namespace {
const RegisterName kNames[] = {
    {0x00, "PIO_PER"},     {0x04, "PIO_PDR"},    {0x08, "PIO_PSR"},    {0x10, "PIO_OER"},
    {0x14, "PIO_ODR"},     {0x18, "PIO_OSR"},    {0x20, "PIO_IFER"},   {0x24, "PIO_IFDR"},
    {0x28, "PIO_IFSR"},    {0x30, "PIO_SODR"},   {0x34, "PIO_CODR"},   {0x38, "PIO_ODSR"},
    {0x3C, "PIO_PDSR"},    {0x40, "PIO_IER"},    {0x44, "PIO_IDR"},    {0x48, "PIO_IMR"},
    {0x4C, "PIO_ISR"},     {0x50, "PIO_MDER"},   {0x54, "PIO_MDDR"},   {0x58, "PIO_MDSR"},
    {0x60, "PIO_PUDR"},    {0x64, "PIO_PUER"},   {0x68, "PIO_PUSR"},   {0x70, "PIO_ABCDSR1"},
    {0x74, "PIO_ABCDSR2"}, {0x80, "PIO_IFSCDR"}, {0x84, "PIO_IFSCER"}, {0x88, "PIO_IFSCSR"},
    {0x8C, "PIO_SCDR"},    {0x90, "PIO_PPDDR"},  {0x94, "PIO_PPDER"},  {0x98, "PIO_PPDSR"},
    {0xA0, "PIO_OWER"},    {0xA4, "PIO_OWDR"},   {0xA8, "PIO_OWSR"},   {0xB0, "PIO_AIMER"},
    {0xB4, "PIO_AIMDR"},   {0xB8, "PIO_AIMMR"},  {0xC0, "PIO_ESR"},    {0xC4, "PIO_LSR"},
    {0xC8, "PIO_ELSR"},    {0xD0, "PIO_FELLSR"}, {0xD4, "PIO_REHLSR"}, {0xD8, "PIO_FRLHSR"},
    {0xE0, "PIO_LOCKSR"},  {0xE4, "PIO_WPMR"},   {0xE8, "PIO_WPSR"},   {0x100, "PIO_SCHMITT"},
    {0x118, "PIO_DRIVER"},
};
constexpr uint32_t kWriteProtectKey = 0x50494Fu;
}  // namespace

Pio::Pio(Chip& chip, char port, uint32_t base, unsigned id)
    : Peripheral(chip, std::string("PIO") + port, base, 0x200, -1), port_(port), id_(id) {
  refresh_level_masks();
  refresh_detection_masks();
  update_levels();
}

std::string Pio::register_name(uint32_t offset) const {
  return lookup_register_name(kNames, offset);
}

bool Pio::is_protected(uint32_t offset) const {
  switch (offset) {
    case 0x00:
    case 0x04:
    case 0x10:
    case 0x14:
    case 0x20:
    case 0x24:
    case 0x50:
    case 0x54:
    case 0x60:
    case 0x64:
    case 0x70:
    case 0x74:
    case 0x80:
    case 0x84:
    case 0x8C:
    case 0x90:
    case 0x94:
    case 0xA0:
    case 0xA4:
    case 0x100:
    case 0x118: return true;
    default: return false;
  }
}

void Pio::drive(unsigned pin, bool high) {
  driven_mask_ |= 1u << pin;
  if (high)
    driven_levels_ |= 1u << pin;
  else
    driven_levels_ &= ~(1u << pin);
  refresh_line_levels();
  update_levels();
}

void Pio::release(unsigned pin) {
  driven_mask_ &= ~(1u << pin);
  refresh_line_levels();
  update_levels();
}

void Pio::force(unsigned pin, bool high) {
  forced_mask_ |= 1u << pin;
  if (high)
    forced_levels_ |= 1u << pin;
  else
    forced_levels_ &= ~(1u << pin);
  refresh_level_masks();
  update_levels();
}

void Pio::unforce(unsigned pin) {
  forced_mask_ &= ~(1u << pin);
  refresh_level_masks();
  update_levels();
}

void Pio::refresh_level_masks() {
  const uint32_t port_drives = psr_ & osr_ & ~forced_mask_;
  pulled_ = ~pusr_ & ppdsr_;  // pull-up on and pull-down off
  forced_high_ = forced_levels_ & forced_mask_;
  line_pins_ = ~(psr_ & osr_) & ~forced_mask_;
  push_pull_pins_ = port_drives & ~mdsr_;
  open_drain_pins_ = port_drives & mdsr_;
  refresh_line_levels();
}

void Pio::refresh_line_levels() {
  const uint32_t line = (driven_mask_ & driven_levels_) | (~driven_mask_ & pulled_);
  steady_levels_ = forced_high_ | (line & line_pins_);
  odsr_pins_ = push_pull_pins_ | (open_drain_pins_ & line);
}

void Pio::refresh_detection_masks() {
  const uint32_t edge_mode = aimmr_ & ~elsr_;
  any_edge_pins_ = ~aimmr_;
  rising_edge_pins_ = edge_mode & frlhsr_;
  falling_edge_pins_ = edge_mode & ~frlhsr_;
  level_mode_pins_ = aimmr_ & elsr_;
}

void Pio::update_levels() {
  const uint32_t levels = output_levels();
  if (levels != levels_) set_levels_out_of_line(levels);
}

void Pio::set_levels_out_of_line(uint32_t new_levels) { set_levels(new_levels); }

inline bool Pio::set_levels(uint32_t new_levels) {
  const uint32_t old_levels = levels_;
  levels_ = new_levels;
  const bool detected = detect(old_levels, new_levels);
  notify(old_levels ^ new_levels, new_levels);
  return detected;
}

inline void Pio::notify(uint32_t changed, uint32_t new_levels) {
  if ((changed & observed_pins_) == 0) return;
  if ((changed & (changed - 1)) == 0) {
    if (const Observer* only = only_observer_[__builtin_ctz(changed)]) {
      only->call(changed, new_levels);
      return;
    }
  }
  notify_each(changed, new_levels);
}

void Pio::notify_each(uint32_t changed, uint32_t new_levels) {
  for (auto& observer : observers_)
    if ((changed & observer.pins) != 0) observer.call(changed, new_levels);
}

void Pio::note_observed_pins() {
  observed_pins_ = 0;
  only_observer_ = {};
  for (unsigned pin = 0; pin < only_observer_.size(); ++pin) {
    unsigned watching = 0;
    for (const Observer& observer : observers_) {
      if (((observer.pins >> pin) & 1u) == 0) continue;
      ++watching;
      only_observer_[pin] = &observer;
    }
    if (watching != 0) observed_pins_ |= 1u << pin;
    if (watching != 1) only_observer_[pin] = nullptr;
  }
}

inline bool Pio::detect(uint32_t old_levels, uint32_t new_levels) {
  // Input-change detection needs the port's clock.
  if (!port_clocked()) return false;
  const uint32_t changed = old_levels ^ new_levels;
  isr_ |= changed &
          (any_edge_pins_ | (new_levels & rising_edge_pins_) | (~new_levels & falling_edge_pins_));
  set_level_mode_flags();
  update_irq();
  return true;
}

void Pio::set_level_mode_flags() {
  if (level_mode_pins_ != 0) isr_ |= level_mode_pins_ & ~(levels_ ^ frlhsr_);
}

void Pio::update_irq() { chip_.nvic().set_line(id_, (isr_ & imr_) != 0); }

// PIO_PDSR is what firmware polls: a whole-word read of it with the port's clock on returns
// at once.  Everything else, the failures included, is out of line, so that this path needs
// no stack frame.
uint32_t Pio::read(uint32_t offset, unsigned bytes) {
  if (offset == 0x3C && bytes == 4 && port_clocked()) [[likely]]
    return levels_;
  return read_other(offset, bytes);
}

bool Pio::port_clocked() const {
  return chip_.pmc() == nullptr || chip_.pmc()->peripheral_clock_enabled(id_);
}

void Pio::fail_pdsr_without_clock() const {
  fail("PIO_PDSR read while the port's clock is off (the pin level is not sampled)");
}

uint32_t Pio::read_other(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  switch (offset) {
    case 0x08: return psr_;
    case 0x18: return osr_;
    case 0x28: return ifsr_;
    case 0x38: return odsr_;
    case 0x3C:
      if (!port_clocked()) fail_pdsr_without_clock();
      return levels_;
    case 0x48: return imr_;
    case 0x4C: {
      const uint32_t status = isr_;
      isr_ = 0;
      set_level_mode_flags();
      update_irq();
      return status;
    }
    case 0x58: return mdsr_;
    case 0x68: return pusr_;
    case 0x70: return abcdsr_[0];
    case 0x74: return abcdsr_[1];
    case 0x88: return ifscsr_;
    case 0x8C: return scdr_;
    case 0x98: return ppdsr_;
    case 0xA8: return owsr_;
    case 0xB8: return aimmr_;
    case 0xC8: return elsr_;
    case 0xD8: return frlhsr_;
    case 0xE0: return locksr_;
    case 0xE4: return wpmr_ & ~0xFEu;
    case 0xE8: return 0;
    case 0x100: return schmitt_;
    case 0x118: return driver_;
    default: unmodelled(offset, false, 0);
  }
}

// PIO_SODR and PIO_CODR are what firmware writes on every pass (a watchdog line): tested
// first, with the configuration registers out of line, so that this path needs no stack
// frame when no level changes.  Neither is write-protected nor configuration.
void Pio::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  if (offset != 0x30 && offset != 0x34) [[unlikely]]
    return write_config(offset, value);
  odsr_ = offset == 0x30 ? odsr_ | value : odsr_ & ~value;
  const uint32_t levels = output_levels();
  if (levels != levels_) return output_write_changed_levels(levels);
  set_level_mode_flags();
  update_irq();
}

// With the port clocked, detection latches the flags and sets the line before the
// observers run, and an observer's drive, release or force of a pin of this port latches
// and sets the line itself when it changes a level: a second pass would find nothing to
// change (no firmware runs in between to clear the line's pending state), so the observers'
// call is the last thing done.  Without the clock the flags and the line come only after
// the observers.
void Pio::output_write_changed_levels(uint32_t new_levels) {
  const uint32_t old_levels = levels_;
  levels_ = new_levels;
  if (!detect(old_levels, new_levels)) [[unlikely]]
    return output_write_unclocked(old_levels ^ new_levels, new_levels);
  notify(old_levels ^ new_levels, new_levels);
}

void Pio::output_write_unclocked(uint32_t changed, uint32_t new_levels) {
  notify(changed, new_levels);
  set_level_mode_flags();
  update_irq();
}

void Pio::write_config(uint32_t offset, uint32_t value) {
  if (is_protected(offset)) check_write_protection(write_protected(), offset);
  ++config_serial_;
  if (offset != 0x38 && offset != 0xE4) touched_ |= value;
  switch (offset) {
    case 0x00: psr_ |= value; break;
    case 0x04: psr_ &= ~value; break;
    case 0x10: osr_ |= value; break;
    case 0x14: osr_ &= ~value; break;
    case 0x20: ifsr_ |= value; break;
    case 0x24: ifsr_ &= ~value; break;
    case 0x38: odsr_ = (odsr_ & ~owsr_) | (value & owsr_); break;
    case 0x40: imr_ |= value; break;
    case 0x44: imr_ &= ~value; break;
    case 0x50: mdsr_ |= value; break;
    case 0x54: mdsr_ &= ~value; break;
    case 0x60: pusr_ |= value; break;
    case 0x64: pusr_ &= ~value; break;
    case 0x70: abcdsr_[0] = value; break;
    case 0x74: abcdsr_[1] = value; break;
    case 0x80: ifscsr_ &= ~value; break;
    case 0x84: ifscsr_ |= value; break;
    case 0x8C: scdr_ = value & 0x3FFFu; break;
    case 0x90: ppdsr_ |= value; break;
    case 0x94: ppdsr_ &= ~value; break;
    case 0xA0: owsr_ |= value; break;
    case 0xA4: owsr_ &= ~value; break;
    case 0xB0: aimmr_ |= value; break;
    case 0xB4: aimmr_ &= ~value; break;
    case 0xC0: elsr_ &= ~value; break;
    case 0xC4: elsr_ |= value; break;
    case 0xD0: frlhsr_ &= ~value; break;
    case 0xD4: frlhsr_ |= value; break;
    case 0xE4:
      if ((value >> 8) != kWriteProtectKey) fail("PIO_WPMR written without its key 0x50494F");
      wpmr_ = value & 1u;
      return;
    case 0x100: schmitt_ = value; break;
    case 0x118: driver_ = value; break;
    default: unmodelled(offset, true, value);
  }
  // Any of these may change which source sets a pin or which change is latched; they are
  // rare next to the output-data writes and the drives, which use the masks.
  refresh_level_masks();
  refresh_detection_masks();
  update_levels();
  set_level_mode_flags();
  update_irq();
}

}  // namespace vchip
