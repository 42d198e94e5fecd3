/*
 * Keeps the clock controller's registers as stored words and works out from them, on request, the
 * master clock frequency, a programmable clock's divider and the ready flags. Writes to the
 * peripheral clock enable and disable registers also rebuild one 64-bit mask of clocked ids, and
 * the chip is told which ids flipped. No delay is modelled: a clock setting counts as soon as it
 * is written. Configuration writes are checked against write protection before anything is stored,
 * so a refused write leaves the state as it was.
 */
#include "pmc.h"

#include "chip.h"
#include "register_names.h"

namespace vchip {

namespace {
const RegisterName kNames[] = {
    {0x00, "PMC_SCER"},  {0x04, "PMC_SCDR"},   {0x08, "PMC_SCSR"},   {0x10, "PMC_PCER0"},
    {0x14, "PMC_PCDR0"}, {0x18, "PMC_PCSR0"},  {0x1C, "CKGR_UCKR"},  {0x20, "CKGR_MOR"},
    {0x24, "CKGR_MCFR"}, {0x28, "CKGR_PLLAR"}, {0x30, "PMC_MCKR"},   {0x38, "PMC_USB"},
    {0x40, "PMC_PCK0"},  {0x44, "PMC_PCK1"},   {0x48, "PMC_PCK2"},   {0x4C, "PMC_PCK3"},
    {0x50, "PMC_PCK4"},  {0x54, "PMC_PCK5"},   {0x58, "PMC_PCK6"},   {0x5C, "PMC_PCK7"},
    {0x60, "PMC_IER"},   {0x64, "PMC_IDR"},    {0x68, "PMC_SR"},     {0x6C, "PMC_IMR"},
    {0x70, "PMC_FSMR"},  {0x74, "PMC_FSPR"},   {0x78, "PMC_FOCR"},   {0xE4, "PMC_WPMR"},
    {0xE8, "PMC_WPSR"},  {0x100, "PMC_PCER1"}, {0x104, "PMC_PCDR1"}, {0x108, "PMC_PCSR1"},
    {0x10C, "PMC_PCR"},  {0x110, "PMC_OCR"},   {0x130, "PMC_PMMR"},
};
constexpr uint32_t kWriteProtectKey = 0x504D43u;
constexpr uint32_t kMorKey = 0x37u;
}  // namespace

// Clock id -1 keeps these registers reachable whatever peripheral clocks are off; firmware has to
// come here to turn them on.
Pmc::Pmc(Chip& chip, uint32_t base, unsigned programmable_clocks, uint64_t crystal_hz)
    : Peripheral(chip, "PMC", base, 0x200, -1),
      programmable_clocks_(programmable_clocks),
      crystal_hz_(crystal_hz) {}

std::string Pmc::register_name(uint32_t offset) const {
  return lookup_register_name(kNames, offset);
}

void Pmc::update_clocks() {
  const uint64_t before = clocks_;
  // Ids 0 to 31 come from the first word and 32 to 63 from the second, which must be widened
  // before the shift because shifting a 32-bit value by 32 is undefined.
  clocks_ = kAlwaysClocked | pcsr0_ | (uint64_t{pcsr1_} << 32);
  // Only a real change is reported, as a mask of flipped ids; enabling a clock that is already on
  // makes no call.
  if (clocks_ != before) chip_.peripheral_clocks_changed(clocks_ ^ before);
}

// 0 means there is no divider to give: index out of range, clock disabled, or a source field other
// than 4. A register value of 0x34 has source 4 and prescaler field 3, so it gives 4.
uint32_t Pmc::pck_divider_of_mck(unsigned index) const {
  if (index >= programmable_clocks_ || !programmable_clock_enabled(index)) return 0;
  const uint32_t css = pck_[index] & 0x7u;
  if (css != 4) return 0;
  return ((pck_[index] >> 4) & 0xFFu) + 1;
}

uint64_t Pmc::mck_hz_programmed() const {
  uint64_t source = 0;
  switch (mckr_ & 0x3u) {
    case 0: source = 32768; break;
    case 1: source = (mor_ & (1u << 24)) ? crystal_hz_ : 12000000; break;
    case 2: {
      const uint32_t mul = (pllar_ >> 16) & 0x7FFu;
      const uint32_t div = pllar_ & 0xFFu;
      const uint64_t main = (mor_ & (1u << 24)) ? crystal_hz_ : 12000000;
      // The multiplier field holds the factor minus one: 12 MHz with mul 19 and div 1 gives 240
      // MHz. The 64-bit main keeps the product from overflowing, and a zero field yields 0 Hz
      // instead of a division by zero.
      source = (div == 0 || mul == 0) ? 0 : main * (mul + 1) / div;
      break;
    }
    default: source = 480000000; break;
  }
  const uint32_t pres = (mckr_ >> 4) & 0x7u;
  // Field value 7 divides by 3, not by 128; the others are powers of two, so field 1 turns 240 MHz
  // into 120 MHz.
  source = pres == 7 ? source / 3 : source >> pres;
  static const uint32_t kMdiv[4] = {1, 2, 4, 3};
  return source / kMdiv[(mckr_ >> 8) & 0x3u];
}

uint32_t Pmc::status() const {
  // These bits are set whatever was configured, so a firmware loop waiting for one ends at its
  // first read.
  uint32_t sr = (1u << 0) | (1u << 1) | (1u << 3) | (1u << 16) | (1u << 17);  // all ready
  for (unsigned i = 0; i < programmable_clocks_; ++i)
    if (programmable_clock_enabled(i)) sr |= 1u << (8 + i);
  return sr;
}

uint32_t Pmc::read(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  // The window depends on the number of programmable clocks, so it is tested before the switch:
  // with three, 0x48 is accepted and 0x4C stops the run as unmodelled.
  if (offset >= 0x40 && offset < 0x40 + 4 * programmable_clocks_) return pck_[(offset - 0x40) / 4];
  switch (offset) {
    case 0x08: return scsr_;
    case 0x18: return pcsr0_;
    case 0x1C: return uckr_;
    // The key field reads as 0, so a read-modify-write must put the key in again.
    case 0x20: return mor_ & ~(0xFFu << 16);
    // Main clock cycles in 16 periods of the 32768 Hz slow clock, with bit 16 marking the count as
    // ready: a 12 MHz crystal gives 5859.
    case 0x24: return (1u << 16) | static_cast<uint32_t>(crystal_hz_ * 16 / 32768);
    case 0x28: return pllar_;
    case 0x30: return mckr_;
    case 0x38: return usb_;
    case 0x68: return status();
    case 0x6C: return imr_;
    case 0x70: return fsmr_;
    case 0x74: return fspr_;
    case 0xE4: return wpmr_;
    case 0xE8: return 0;
    case 0x108: return pcsr1_;
    case 0x10C: return pcr_;
    case 0x110: return ocr_;
    case 0x130: return pmmr_;
    default: unmodelled(offset, false, 0);
  }
}

void Pmc::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  const bool protect = (wpmr_ & 1u) != 0;
  if (offset >= 0x40 && offset < 0x40 + 4 * programmable_clocks_) {
    check_write_protection(protect, offset);
    // Keeps the source (bits 0 to 2) and prescaler (bits 4 to 11) fields that pck_divider_of_mck()
    // decodes.
    pck_[(offset - 0x40) / 4] = value & 0xFF7u;
    return;
  }
  switch (offset) {
    case 0x00: scsr_ |= value & 0xFF20u; return;
    case 0x04: scsr_ &= ~(value & 0xFF20u); return;
    case 0x10:
      check_write_protection(protect, offset);
      // Bits 0 to 6 are dropped, so those ids cannot be enabled through this register.
      pcsr0_ |= value & 0xFFFFFF80u;
      update_clocks();
      return;
    case 0x14:
      check_write_protection(protect, offset);
      pcsr0_ &= ~value;
      update_clocks();
      return;
    case 0x100:
      check_write_protection(protect, offset);
      pcsr1_ |= value;
      update_clocks();
      return;
    case 0x104:
      check_write_protection(protect, offset);
      pcsr1_ &= ~value;
      update_clocks();
      return;
    case 0x1C:
      check_write_protection(protect, offset);
      uckr_ = value;
      return;
    case 0x20:
      check_write_protection(protect, offset);
      if (((value >> 16) & 0xFFu) != kMorKey) fail("CKGR_MOR written without its key 0x37");
      mor_ = value;
      return;
    case 0x28:
      check_write_protection(protect, offset);
      if (!(value & (1u << 29))) fail("CKGR_PLLAR written with bit 29 (ONE) clear");
      pllar_ = value;
      return;
    case 0x30:
      check_write_protection(protect, offset);
      // The mask keeps every field mck_hz_programmed() uses: bits 0 to 1, 4 to 6 and 8 to 9.
      mckr_ = value & 0x3373u;
      return;
    case 0x38:
      check_write_protection(protect, offset);
      usb_ = value;
      return;
    case 0x60: imr_ |= value; return;
    case 0x64: imr_ &= ~value; return;
    case 0x70:
      check_write_protection(protect, offset);
      fsmr_ = value;
      return;
    case 0x74:
      check_write_protection(protect, offset);
      fspr_ = value;
      return;
    case 0x78: focr_ = value; return;
    case 0xE4:
      // Not subject to the protection itself, or firmware could never lift it; the upper 24 bits
      // must hold the key, and bit 0 switches protection.
      if ((value >> 8) != kWriteProtectKey) fail("PMC_WPMR written without its key");
      wpmr_ = value;
      return;
    case 0x10C:
      check_write_protection(protect, offset);
      pcr_ = value;
      return;
    case 0x110: ocr_ = value; return;
    case 0x130: pmmr_ = value; return;
    default: unmodelled(offset, true, value);
  }
}

}  // namespace vchip
