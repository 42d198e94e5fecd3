/*
 * Decodes accesses to the core's system control space and turns them into calls on the chip's Nvic
 * or into values held here. read() and write() take the byte-wide priority ranges first and hand
 * the rest, after a word check, to read_word() and write_word(). Enable, pending, active and
 * priority state is asked of the Nvic and not copied here. Its pending, active and priority calls
 * take exception numbers, where IRQ n is 16 + n, but its enable calls take the IRQ number itself.
 */
#include "system_control.h"

#include "chip.h"
#include "register_names.h"

namespace vchip {

namespace {
// Picks the state nvic_bits() gathers; it is passed as int because the header does not declare
// this type.
enum NvicKind { kEnable, kPending, kActive };

const RegisterName kNames[] = {
    {0x004, "ICTR"},   {0x008, "ACTLR"},  {0x010, "SYST_CSR"}, {0x014, "SYST_RVR"},
    {0x018, "SYST_CVR"}, {0x01C, "SYST_CALIB"}, {0xD00, "CPUID"}, {0xD04, "ICSR"},
    {0xD08, "VTOR"},   {0xD0C, "AIRCR"},  {0xD10, "SCR"},      {0xD14, "CCR"},
    {0xD18, "SHPR1"},  {0xD1C, "SHPR2"},  {0xD20, "SHPR3"},    {0xD24, "SHCSR"},
    {0xD28, "CFSR"},   {0xD2C, "HFSR"},   {0xD88, "CPACR"},    {0xF00, "STIR"},
    {0xF34, "FPCCR"},  {0xF38, "FPCAR"},  {0xF3C, "FPDSCR"},
};

constexpr uint32_t kIcsrPendSvSet = 1u << 28;
constexpr uint32_t kIcsrPendSvClr = 1u << 27;
constexpr uint32_t kIcsrPendStSet = 1u << 26;
constexpr uint32_t kIcsrPendStClr = 1u << 25;
}  // namespace

SystemControlSpace::SystemControlSpace(Chip& chip)
    : Peripheral(chip, "SCS", 0xE000E000u, 0x1000u, -1) {}

std::string SystemControlSpace::register_name(uint32_t offset) const {
  if (offset >= 0x100 && offset < 0x120) return "NVIC_ISER" + std::to_string((offset - 0x100) / 4);
  if (offset >= 0x180 && offset < 0x1A0) return "NVIC_ICER" + std::to_string((offset - 0x180) / 4);
  if (offset >= 0x200 && offset < 0x220) return "NVIC_ISPR" + std::to_string((offset - 0x200) / 4);
  if (offset >= 0x280 && offset < 0x2A0) return "NVIC_ICPR" + std::to_string((offset - 0x280) / 4);
  if (offset >= 0x300 && offset < 0x320) return "NVIC_IABR" + std::to_string((offset - 0x300) / 4);
  if (offset >= 0x400 && offset < 0x4F0) return "NVIC_IP" + std::to_string(offset - 0x400);
  return lookup_register_name(kNames, offset);
}

// Builds one register by asking the Nvic about each interrupt of the word: word 1 covers IRQs 32
// to 63. Bits past the last interrupt stay 0.
uint32_t SystemControlSpace::nvic_bits(uint32_t word_index, int kind) const {
  Nvic& nvic = chip_.nvic();
  uint32_t bits = 0;
  for (unsigned bit = 0; bit < 32; ++bit) {
    const unsigned irq = word_index * 32 + bit;
    if (irq >= nvic.interrupt_count()) break;
    const bool set = kind == kEnable    ? nvic.enabled(irq)
                     : kind == kPending ? nvic.pending_exception(16 + irq)
                                        : nvic.active_exception(16 + irq);
    if (set) bits |= 1u << bit;
  }
  return bits;
}

// Packs consecutive priorities, lowest exception in the lowest byte: a word read at offset 0x404
// has IRQ 4 in bits 0 to 7 and IRQ 7 in bits 24 to 31.
uint32_t SystemControlSpace::priority_bytes(unsigned first_exception, unsigned bytes) const {
  uint32_t value = 0;
  for (unsigned i = 0; i < bytes; ++i)
    value |= uint32_t{chip_.nvic().priority_register(first_exception + i)} << (8 * i);
  return value;
}

// The inverse of priority_bytes(): only the accessed bytes are set, so a byte store leaves its
// neighbours alone.
void SystemControlSpace::set_priority_bytes(unsigned first_exception, uint32_t value,
                                            unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i)
    chip_.nvic().set_priority(first_exception + i, static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t SystemControlSpace::read(uint32_t offset, unsigned bytes) {
  // Priority registers are byte-addressable; everything else is word access.
  if (offset >= 0x400 && offset < 0x400 + chip_.nvic().interrupt_count())
    return priority_bytes(16 + (offset - 0x400), bytes);
  // SHPR1 starts at exception 4, so the byte at 0xD22 is exception 4 + 10 = 14, PendSV.
  if (offset >= 0xD18 && offset < 0xD24) return priority_bytes(4 + (offset - 0xD18), bytes);
  require_word(offset, bytes, false);
  return read_word(offset);
}

void SystemControlSpace::write(uint32_t offset, uint32_t value, unsigned bytes) {
  if (offset >= 0x400 && offset < 0x400 + chip_.nvic().interrupt_count()) {
    set_priority_bytes(16 + (offset - 0x400), value, bytes);
    return;
  }
  if (offset >= 0xD18 && offset < 0xD24) {
    set_priority_bytes(4 + (offset - 0xD18), value, bytes);
    return;
  }
  require_word(offset, bytes, true);
  write_word(offset, value);
}

uint32_t SystemControlSpace::read_word(uint32_t offset) {
  Nvic& nvic = chip_.nvic();
  if (offset >= 0x100 && offset < 0x120) return nvic_bits((offset - 0x100) / 4, kEnable);
  // ICER reads the same enable bits as ISER, and ICPR the same pending bits as ISPR; the pairs
  // differ only when written.
  if (offset >= 0x180 && offset < 0x1A0) return nvic_bits((offset - 0x180) / 4, kEnable);
  if (offset >= 0x200 && offset < 0x220) return nvic_bits((offset - 0x200) / 4, kPending);
  if (offset >= 0x280 && offset < 0x2A0) return nvic_bits((offset - 0x280) / 4, kPending);
  if (offset >= 0x300 && offset < 0x320) return nvic_bits((offset - 0x300) / 4, kActive);
  switch (offset) {
    // The number of 32-interrupt words less one: 74 interrupts give 73 / 32 = 2, for three words.
    case 0x004: return (nvic.interrupt_count() - 1) / 32;
    case 0x010: return systick_ctrl_;
    case 0x014: return systick_load_;
    case 0x018: return systick_val_;
    case 0xD00: return chip_.description().priority_bits == 3 ? 0x411FC271u : 0x410FC241u;
    case 0xD04: {
      // The low bits carry the current exception's number; the pending bits are asked of the Nvic
      // at each read.
      uint32_t icsr = nvic.current_exception();
      if (nvic.pending_exception(14)) icsr |= kIcsrPendSvSet;
      if (nvic.pending_exception(15)) icsr |= kIcsrPendStSet;
      return icsr;
    }
    case 0xD08: return vtor_;
    // The upper half reads as 0xFA05, not the 0x05FA a write needs, so a value read back must get
    // the key before it is written.
    case 0xD0C: return (aircr_ & 0x0000FFFFu) | 0xFA050000u;
    case 0xD10: return scr_;
    case 0xD14: return ccr_;
    case 0xD24: return shcsr_;
    case 0xD28: case 0xD2C: return 0;  // no fault has happened: the host takes none
    case 0xD88: return cpacr_;
    case 0xF34: return fpccr_;
    default: unmodelled(offset, false, 0);
  }
}

void SystemControlSpace::write_word(uint32_t offset, uint32_t value) {
  Nvic& nvic = chip_.nvic();
  // Runs the action for 1 bits and skips 0 bits, so one interrupt can be changed without reading
  // the register first. Writing 0x5 at offset 0x184 disables IRQs 32 and 34.
  auto for_each_irq = [&](uint32_t base, auto action) {
    const uint32_t word_index = (offset - base) / 4;
    for (unsigned bit = 0; bit < 32; ++bit)
      if ((value >> bit) & 1u) {
        const unsigned irq = word_index * 32 + bit;
        if (irq < nvic.interrupt_count()) action(irq);
      }
  };
  if (offset >= 0x100 && offset < 0x120)
    return for_each_irq(0x100, [&](unsigned irq) { nvic.set_enabled(irq, true); });
  if (offset >= 0x180 && offset < 0x1A0)
    return for_each_irq(0x180, [&](unsigned irq) { nvic.set_enabled(irq, false); });
  if (offset >= 0x200 && offset < 0x220)
    return for_each_irq(0x200, [&](unsigned irq) { nvic.set_pending_exception(16 + irq, true); });
  if (offset >= 0x280 && offset < 0x2A0)
    return for_each_irq(0x280,
                        [&](unsigned irq) { nvic.set_pending_exception(16 + irq, false); });
  switch (offset) {
    case 0x010:
      if (value & 1u) fail("SysTick counting is not modelled (no firmware here uses it)");
      systick_ctrl_ = value;
      return;
    case 0x014: systick_load_ = value & 0xFFFFFFu; return;
    case 0x018: systick_val_ = 0; return;
    case 0xD04:
      if (value & kIcsrPendSvSet) nvic.set_pending_exception(14, true);
      // The clear is handled after the set, so it has the last word when a write carries both
      // bits.
      if (value & kIcsrPendSvClr) nvic.set_pending_exception(14, false);
      if (value & kIcsrPendStSet) nvic.set_pending_exception(15, true);
      if (value & kIcsrPendStClr) nvic.set_pending_exception(15, false);
      return;
    // Drops the low 7 bits, which keeps the table on a 128-byte boundary: 0x00400044 becomes
    // 0x00400000.
    case 0xD08: vtor_ = value & 0xFFFFFF80u; return;
    case 0xD0C:
      if ((value >> 16) != 0x05FA) fail("AIRCR written without its key 0x05FA");
      if (value & 0x4u) fail("the firmware requested a system reset (AIRCR.SYSRESETREQ)");
      // Only bits 8 to 10 are kept: 0x05FA0300 is stored as 0x300 and reads back as 0xFA050300.
      aircr_ = value & 0x0700u;
      return;
    case 0xD10: scr_ = value; return;
    case 0xD14: {
      constexpr uint32_t kIc = 1u << 17, kDc = 1u << 16;
      // Tested only when the cache goes from off to on; rewriting CCR with IC already set needs no
      // new ICIALLU.
      if ((value & kIc) && !(ccr_ & kIc) && !icache_invalidated_)
        fail("CCR.IC switches the instruction cache on without ICIALLU first: its contents "
             "after reset are unknown");
      if (value & kDc)
        fail("CCR.DC switches the data cache on, which is not modelled (the DMA buffers "
             "are not cache-maintained)");
      // A write with IC clear uses up the invalidation, even if the cache was already off: ICIALLU
      // must come after it and before IC is set.
      if (!(value & kIc)) icache_invalidated_ = false;
      ccr_ = value;
      return;
    }
    case 0xD24: shcsr_ = value; return;
    case 0xD88: cpacr_ = value; return;
    case 0xF00:
      // The low 9 bits are the IRQ number; one at or past the interrupt count is ignored.
      if ((value & 0x1FFu) < nvic.interrupt_count()) nvic.set_pending_exception(16 + (value & 0x1FFu), true);
      return;
    case 0xF34: fpccr_ = value; return;
    case 0xF50:
      icache_invalidated_ = true;  // ICIALLU
      return;
    case 0xF58: case 0xF5C: case 0xF60: case 0xF64: case 0xF68: case 0xF6C:
    case 0xF70: case 0xF74:
      return;  // cache maintenance: the virtual chip has no caches
    default: unmodelled(offset, true, value);
  }
}

}  // namespace vchip
