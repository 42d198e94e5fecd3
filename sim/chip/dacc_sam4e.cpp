/*
 * Runs two output channels through a single converter and one shared FIFO, so codes come out in
 * the order they were written, whichever channel they are for. A data write goes through push(),
 * which fixes each entry's channel, then start(), which schedules the one event done_; finish()
 * publishes the code and calls start() again until the FIFO is empty. converting_ keeps a second
 * conversion from starting meanwhile.
 */
#include "dacc_sam4e.h"

#include "chip.h"
#include "register_names.h"

namespace vchip {

namespace {

const RegisterName kNames[] = {
    {0x00, "DACC_CR"},   {0x04, "DACC_MR"},  {0x10, "DACC_CHER"}, {0x14, "DACC_CHDR"},
    {0x18, "DACC_CHSR"}, {0x20, "DACC_CDR"}, {0x24, "DACC_IER"},  {0x28, "DACC_IDR"},
    {0x2C, "DACC_IMR"},  {0x30, "DACC_ISR"}, {0x94, "DACC_ACR"},  {0xE4, "DACC_WPMR"},
    {0xE8, "DACC_WPSR"},
};

constexpr uint32_t kWriteProtectKey = 0x444143u;  // "DAC"
constexpr uint32_t kSoftwareReset = 1u << 0;
constexpr uint32_t kTriggerEnable = 1u << 0;
constexpr uint32_t kWordMode = 1u << 4;
constexpr uint32_t kSleep = 1u << 5;
constexpr uint32_t kFastWakeUp = 1u << 6;
constexpr uint32_t kTagMode = 1u << 20;
constexpr uint32_t kClockDivideBy4 = 1u << 22;
constexpr uint32_t kChannelBits = 0x3u;
// Wider than what status() reports: mask bits 2 and 3 can be set and read back, but they never
// raise the line.
constexpr uint32_t kInterruptBits = 0xFu;

}  // namespace

DaccSam4e::DaccSam4e(Chip& chip, uint32_t base, unsigned id)
    : Peripheral(chip, "DACC", base, 0x128, static_cast<int>(id)),
      id_(id),
      done_("DACC conversion", [this] { finish(); }) {}

std::string DaccSam4e::register_name(uint32_t offset) const {
  return lookup_register_name(kNames, offset);
}

Cycles DaccSam4e::conversion_cycles() const {
  // 25 * 2 = 50 MCK cycles, or 25 * 4 = 100 with the divide-by-4 bit set.
  return Cycles{kConversionClocks} * ((mr_ & kClockDivideBy4) != 0 ? 4u : 2u);
}

uint32_t DaccSam4e::status() const {
  return (fifo_.size() < kFifoDepth ? kTxrdy : 0u) | (eoc_ ? kEoc : 0u);
}

void DaccSam4e::update_irq() { chip_.nvic().set_line(id_, (status() & imr_) != 0); }

void DaccSam4e::reset() {
  // Cancelled so that finish() cannot run for an entry that the reset has dropped.
  chip_.events().cancel(done_);
  mr_ = chsr_ = imr_ = acr_ = 0;
  eoc_ = false;
  fifo_.clear();
  converting_ = false;
  update_irq();
}

void DaccSam4e::push(uint16_t half_word) {
  Entry entry{};
  entry.code = static_cast<uint16_t>(half_word & 0x0FFFu);
  // With TAG, 0x1ABC means code 0xABC for channel 1. The two-bit field can also name channels 2
  // and 3, so the range check must come before the channel is used as an index. The choice is
  // stored in the entry, so a later DACC_MR write does not redirect it.
  entry.channel = (mr_ & kTagMode) != 0 ? (half_word >> 12) & 0x3u : (mr_ >> 16) & 0x3u;
  if (entry.channel >= kChannels)
    fail("DACC_CDR entry for channel " + std::to_string(entry.channel) + ", which does not exist");
  if (!channel_enabled(entry.channel))
    fail("DACC_CDR written for channel " + std::to_string(entry.channel) +
         ", which is not enabled (DACC_CHSR " + hex32(chsr_) + ")");
  if (fifo_.size() >= kFifoDepth)
    fail("DACC_CDR written while the FIFO is full (DACC_ISR.TXRDY 0): the value would be lost");
  fifo_.push_back(entry);
}

void DaccSam4e::start() {
  if (converting_ || fifo_.empty()) return;
  converting_entry_ = fifo_.front();
  fifo_.pop_front();
  converting_ = true;
  chip_.events().schedule_in(done_, conversion_cycles());
}

void DaccSam4e::finish() {
  // Cleared first, or the start() below would return without taking the next entry.
  converting_ = false;
  const unsigned channel = converting_entry_.channel;
  outputs_[channel] = converting_entry_.code;
  ++conversions_[channel];
  eoc_ = true;
  // Observers are called at the end of each conversion, even when the code is the same as before.
  for (auto& observer : observers_) observer(channel, outputs_[channel], chip_.now());
  start();
  update_irq();
}

uint32_t DaccSam4e::read(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  switch (offset) {
    case 0x04: return mr_;
    case 0x18: return chsr_;
    case 0x2C: return imr_;
    case 0x30: {
      const uint32_t value = status();
      eoc_ = false;
      update_irq();
      return value;
    }
    case 0x94: return acr_;
    case 0xE4: return wpmr_;
    case 0xE8: return 0;
    default: unmodelled(offset, false, 0);
  }
}

void DaccSam4e::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  const bool protected_register =
      offset == 0x04 || offset == 0x10 || offset == 0x14 || offset == 0x94;
  if (protected_register) check_write_protection((wpmr_ & 1u) != 0, offset);
  switch (offset) {
    case 0x00:
      if (value & kSoftwareReset) reset();
      return;
    case 0x04:
      if (value & kTriggerEnable) fail("DACC_MR.TRGEN: hardware triggers are not modelled");
      if (value & (kSleep | kFastWakeUp)) fail("DACC_MR sleep modes are not modelled");
      mr_ = value;
      return;
    // No update_irq() here or for DACC_CHDR: status() does not depend on the channel enables.
    case 0x10: chsr_ |= value & kChannelBits; return;
    case 0x14: chsr_ &= ~value; return;
    case 0x20:
      push(static_cast<uint16_t>(value & 0xFFFFu));
      // Both halves are queued before start(), so a WORD write needs two free places: with three
      // entries waiting, the second push fails.
      if ((mr_ & kWordMode) != 0) push(static_cast<uint16_t>(value >> 16));
      start();
      update_irq();
      return;
    case 0x24:
      imr_ |= value & kInterruptBits;
      update_irq();
      return;
    case 0x28:
      imr_ &= ~value;
      update_irq();
      return;
    case 0x94: acr_ = value; return;
    case 0xE4:
      if ((value >> 8) != kWriteProtectKey) fail("DACC_WPMR written without its key 0x444143");
      wpmr_ = value & 1u;
      return;
    default: unmodelled(offset, true, value);
  }
}

}  // namespace vchip
