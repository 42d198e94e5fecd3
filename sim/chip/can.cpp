/*
 * Models the registers of a CAN controller on a bus that stays idle. Configuration writes are
 * masked and stored, while a request that would need frames on the bus stops the run. No events
 * are scheduled: controller status is worked out at each read from the time since enabling, and
 * mailbox status from the mailbox's type. Firmware has to write the bit timing first and enable
 * the controller afterwards, because both orders are checked.
 */
#include "can.h"

#include "chip.h"
#include "register_names.h"

namespace vchip {

namespace {

const RegisterName kNames[] = {
    {0x00, "CAN_MR"},   {0x04, "CAN_IER"}, {0x08, "CAN_IDR"}, {0x0C, "CAN_IMR"},
    {0x10, "CAN_SR"},   {0x14, "CAN_BR"},  {0x18, "CAN_TIM"}, {0x1C, "CAN_TIMESTP"},
    {0x20, "CAN_ECR"},  {0x24, "CAN_TCR"}, {0x28, "CAN_ACR"}, {0xE4, "CAN_WPMR"},
    {0xE8, "CAN_WPSR"},
};
// Indexed by the word within a mailbox: offset 0x24C is 0x4C into the mailboxes, so mailbox 2,
// word 3, which gives CAN_MFID2.
const char* const kMailboxNames[8] = {"CAN_MMR", "CAN_MAM", "CAN_MID", "CAN_MFID",
                                      "CAN_MSR", "CAN_MDL", "CAN_MDH", "CAN_MCR"};

constexpr uint32_t kWriteProtectKey = 0x43414Eu;  // "CAN"
// Eight mailboxes of 0x20 bytes fill 0x200..0x2FF, and the peripheral's address range ends there.
constexpr uint32_t kMailboxBase = 0x200;
constexpr uint32_t kMailboxStride = 0x20;
constexpr uint32_t kModeBits = 0xFFu;
constexpr uint32_t kInterruptBits = 0x1FFF00FFu;
constexpr uint32_t kWakeUp = 1u << 21;

// Mailbox object types (MMR.MOT).
constexpr unsigned kDisabled = 0, kReceive = 1, kReceiveOverwrite = 2, kTransmit = 3, kConsumer = 4,
                   kProducer = 5;
constexpr uint32_t kTransferRequest = 1u << 23;  // MCR.MTCR
constexpr uint32_t kMailboxReady = 1u << 23;     // MSR.MRDY

bool in_mailboxes(uint32_t offset) {
  return offset >= kMailboxBase && offset < kMailboxBase + Can::kMailboxes * kMailboxStride;
}

}  // namespace

Can::Can(Chip& chip, std::string name, uint32_t base, unsigned id)
    : Peripheral(chip, std::move(name), base, kMailboxBase + kMailboxes * kMailboxStride,
                 static_cast<int>(id)) {}

std::string Can::register_name(uint32_t offset) const {
  if (in_mailboxes(offset)) {
    const uint32_t within = (offset - kMailboxBase) % kMailboxStride;
    return std::string(kMailboxNames[within / 4]) +
           std::to_string((offset - kMailboxBase) / kMailboxStride);
  }
  return lookup_register_name(kNames, offset);
}

// CAN_BR 0x00050123 gives a prescaler of 6 and segments of 2, 3 and 4, so 6 * (1 + 2 + 3 + 4) = 60
// cycles. The other bits that BR stores do not change the length.
Cycles Can::bit_cycles() const {
  const Cycles phase2 = (br_ & 0x7u) + 1, phase1 = ((br_ >> 4) & 0x7u) + 1,
               propagation = ((br_ >> 8) & 0x7u) + 1, prescaler = ((br_ >> 16) & 0x7Fu) + 1;
  return prescaler * (1 + propagation + phase1 + phase2);
}

uint32_t Can::status() const {
  if (!enabled()) return 0;
  // At 60 cycles a bit, WAKEUP appears 660 cycles after enabling. BR cannot be written while
  // enabled, so this moment does not move.
  return chip_.now() >= enabled_at_ + kWakeUpBits * bit_cycles() ? kWakeUp : 0u;
}

uint32_t Can::mailbox_status(unsigned n) const {
  switch (object_type(n)) {
    case kTransmit:
    case kProducer: return kMailboxReady;
    default: return 0;  // a receive mailbox never receives: no traffic on this bus
  }
}

bool Can::is_protected(uint32_t offset) const {
  if (offset == 0x00 || offset == 0x14) return true;
  if (!in_mailboxes(offset)) return false;
  const uint32_t within = (offset - kMailboxBase) % kMailboxStride;
  // Covers MMR, MAM and MID; data and control words stay writable under protection.
  return within <= 0x08;
}

uint32_t Can::read(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  if (in_mailboxes(offset)) {
    const unsigned n = (offset - kMailboxBase) / kMailboxStride;
    const Mailbox& box = mailboxes_[n];
    switch ((offset - kMailboxBase) % kMailboxStride) {
      case 0x00: return box.mmr;
      case 0x04: return box.mam;
      case 0x08: return box.mid;
      case 0x0C: return 0;  // MFID: nothing received
      case 0x10: return mailbox_status(n);
      case 0x14: return box.mdl;
      case 0x18: return box.mdh;
      default: break;
    }
    // MCR, the last word of a mailbox, ends up here.
    fail("read of write-only " + register_name(offset));
  }
  switch (offset) {
    case 0x00: return mr_;
    case 0x0C: return imr_;
    case 0x10: return status();
    case 0x14: return br_;
    case 0x20: return 0;  // ECR: no error on an idle bus
    case 0xE4: return wpmr_;
    case 0xE8: return 0;
    default: unmodelled(offset, false, 0);
  }
}

void Can::write_mailbox(unsigned n, uint32_t within, uint32_t value) {
  Mailbox& box = mailboxes_[n];
  switch (within) {
    case 0x00: {
      const unsigned type = (value >> 24) & 0x7u;
      if (type > kProducer)
        fail("CAN_MMR" + std::to_string(n) + " MOT " + std::to_string(type) + " is reserved");
      // Keeps bits 0..19 and the type in bits 24..26, from which object_type() reads it back.
      box.mmr = value & 0x070FFFFFu;
      // Only disabling withdraws readiness; a change from one receive type to another keeps it.
      if (type == kDisabled) box.ready_to_receive = false;
      return;
    }
    case 0x04: box.mam = value & 0x3FFFFFFFu; return;
    case 0x08: box.mid = value & 0x3FFFFFFFu; return;
    case 0x14: box.mdl = value; return;
    case 0x18: box.mdh = value; return;
    case 0x1C: {
      // An MCR write without MTCR has no effect, whatever the mailbox type.
      if ((value & kTransferRequest) == 0) return;
      // The type decides the outcome, so MMR must be written before MCR. A mailbox still disabled
      // stops the run here just as a transmit one does.
      const unsigned type = object_type(n);
      if (type == kReceive || type == kReceiveOverwrite || type == kConsumer) {
        box.ready_to_receive = true;
        return;
      }
      fail("CAN_MCR" + std::to_string(n) +
           " requests a transfer on a transmit mailbox: CAN traffic is not modelled");
    }
    default: fail("write to read-only CAN_MFID/CAN_MSR of mailbox " + std::to_string(n));
  }
}

void Can::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  if (is_protected(offset)) check_write_protection((wpmr_ & 1u) != 0, offset);
  if (in_mailboxes(offset)) {
    write_mailbox((offset - kMailboxBase) / kMailboxStride,
                  (offset - kMailboxBase) % kMailboxStride, value);
    return;
  }
  switch (offset) {
    case 0x00: {
      // Only the change from disabled to enabled starts the wake-up count; rewriting MR with CANEN
      // still set does not restart it.
      const bool was_enabled = enabled();
      mr_ = value & kModeBits;
      if (enabled() && !was_enabled) {
        if (br_ == 0) fail("CAN_MR.CANEN set while CAN_BR is 0 (no bit timing)");
        enabled_at_ = chip_.now();
      }
      return;
    }
    case 0x04: imr_ |= value & kInterruptBits; return;
    case 0x08: imr_ &= ~value; return;
    case 0x14:
      // To change the bit timing, firmware must clear CANEN, write BR and set CANEN again, which
      // starts a new wake-up wait.
      if (enabled()) fail("CAN_BR written while the controller is enabled (CAN_MR.CANEN)");
      br_ = value & 0x017F7777u;
      return;
    case 0x24:
    case 0x28:
      // Writing zero requests nothing and is accepted.
      if (value != 0)
        fail(register_name(offset) + " " + hex32(value) + ": CAN traffic is not modelled");
      return;
    case 0xE4:
      // The key is compared with the upper three bytes, and only bit 0 of the rest is kept:
      // 0x43414E01 protects, 0x43414E00 releases.
      if ((value >> 8) != kWriteProtectKey) fail("CAN_WPMR written without its key 0x43414E");
      wpmr_ = value & 1u;
      return;
    default: unmodelled(offset, true, value);
  }
}

}  // namespace vchip
