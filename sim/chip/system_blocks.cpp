/*
 * Answers register accesses to three small blocks with stored values and fixed status words. In
 * each class read() and write() first pass the access to require_word(), then switch on the
 * offset; a register without a case goes to unmodelled(). The blocks share no state, and the
 * flash, supply and reset status reads return constants, so a loop waiting for one of their set
 * bits ends on its first read.
 */
#include "system_blocks.h"

#include "chip.h"
#include "register_names.h"

namespace vchip {

namespace {
// FCR and FRR have names here although read() and write() have no case for them.
const RegisterName kEfcNames[] = {
    {0x0, "EEFC_FMR"}, {0x4, "EEFC_FCR"}, {0x8, "EEFC_FSR"}, {0xC, "EEFC_FRR"}, {0xE4, "EEFC_WPMR"}};
const RegisterName kSupcNames[] = {{0x0, "SUPC_CR"},   {0x4, "SUPC_SMMR"}, {0x8, "SUPC_MR"},
                                   {0xC, "SUPC_WUMR"}, {0x10, "SUPC_WUIR"}, {0x14, "SUPC_SR"}};
const RegisterName kRstcNames[] = {{0x0, "RSTC_CR"}, {0x4, "RSTC_SR"}, {0x8, "RSTC_MR"}};
}  // namespace

Efc::Efc(Chip& chip, uint32_t base) : Peripheral(chip, "EFC", base, 0x200, -1) {}

std::string Efc::register_name(uint32_t offset) const {
  return lookup_register_name(kEfcNames, offset);
}

uint32_t Efc::read(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  switch (offset) {
    case 0x0: return fmr_;
    case 0x8: return 1u;  // FRDY: no flash command is ever in progress
    case 0xE4: return wpmr_;
    default: unmodelled(offset, false, 0);
  }
}

void Efc::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  switch (offset) {
    // Kept whole because wait_states() takes bits 8 to 11 from it: 0x00000600 gives 6.
    case 0x0: fmr_ = value; return;
    case 0xE4: wpmr_ = value; return;
    default: unmodelled(offset, true, value);  // flash commands are not modelled
  }
}

Supc::Supc(Chip& chip, uint32_t base) : Peripheral(chip, "SUPC", base, 0x20, -1) {}

std::string Supc::register_name(uint32_t offset) const {
  return lookup_register_name(kSupcNames, offset);
}

uint32_t Supc::read(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  switch (offset) {
    case 0x4: return smmr_;
    case 0x8: return mr_;
    case 0xC: return wumr_;
    case 0x10: return wuir_;
    case 0x14: return 1u << 7;  // OSCSEL: slow clock from the crystal
    default: unmodelled(offset, false, 0);
  }
}

void Supc::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  // Only SUPC_CR and SUPC_MR look at the key; the other registers take any top byte.
  const bool keyed = (value >> 24) == 0xA5u;
  switch (offset) {
    case 0x0:
      if (!keyed) fail("SUPC_CR written without its key 0xA5");
      return;
    case 0x4: smmr_ = value; return;
    case 0x8:
      if (!keyed) fail("SUPC_MR written without its key 0xA5");
      // The key is not stored: writing 0xA5005A00 reads back as 0x00005A00.
      mr_ = value & 0x00FFFFFFu;
      return;
    case 0xC: wumr_ = value; return;
    case 0x10: wuir_ = value; return;
    default: unmodelled(offset, true, value);
  }
}

Rstc::Rstc(Chip& chip, uint32_t base) : Peripheral(chip, "RSTC", base, 0x10, -1) {}

std::string Rstc::register_name(uint32_t offset) const {
  return lookup_register_name(kRstcNames, offset);
}

uint32_t Rstc::read(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  switch (offset) {
    case 0x4: return 0x00010000u;  // NRSTL high, general reset
    case 0x8: return mr_;
    default: unmodelled(offset, false, 0);
  }
}

void Rstc::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  // Tested before the switch, so a write needs the key whichever register it goes to.
  if ((value >> 24) != 0xA5u) fail(register_name(offset) + " written without its key 0xA5");
  switch (offset) {
    case 0x0:
      // Bit 0 or bit 3 asks for a reset: 0xA5000001 fails, while 0xA5000004 is accepted and
      // changes nothing.
      if (value & 0x9u) fail("the firmware asked the reset controller for a reset");
      return;
    case 0x8: mr_ = value & 0x00FFFFFFu; return;
    default: unmodelled(offset, true, value);
  }
}

}  // namespace vchip
