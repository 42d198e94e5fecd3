// CAN controller of the SAM4E (CAN0/CAN1 layout), as far as a set-up without traffic goes.
//
// Modelled: CAN_MR (CANEN; LPM, ABM, OVL, TEOF, TTM, TIMFRZ, DRPT stored), CAN_IER/IDR/IMR
// (stored: no source ever becomes active, so the interrupt line stays low), CAN_SR (WAKEUP
// once the controller has been enabled for 11 bit times, the bus being idle and
// recessive; nothing else is ever set), CAN_BR (written only while CANEN is clear, as the
// chip requires), CAN_ECR (0: no errors), CAN_WPMR key "CAN" protecting MR, BR and the
// mailboxes' MMR, MAM and MID (which registers it protects is not confirmed), and eight
// mailboxes: MMR (MTIMEMARK, PRIOR, MOT), MAM, MID, MFID (0), MSR (MRDY set for a transmit
// or producer mailbox, clear for a receive mailbox, which never receives), MDL, MDH, MCR
// (0, or MTCR on a receive mailbox: ready to receive).
//
// Stopped with a message (not modelled): frame traffic (CAN_TCR, CAN_ACR, MCR with MTCR on a
// transmit mailbox), the timer (CAN_TIM, CAN_TIMESTP), a BR write while enabled.
#pragma once

#include <array>
#include <cstdint>

#include "event_queue.h"
#include "peripheral.h"

namespace vchip {

class Can : public Peripheral {
 public:
  static constexpr unsigned kMailboxes = 8;
  static constexpr unsigned kWakeUpBits = 11;

  Can(Chip& chip, std::string name, uint32_t base, unsigned id);
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;

  // State for tests and summaries.
  bool enabled() const { return (mr_ & 1u) != 0; }
  uint32_t baud_rate_register() const { return br_; }
  // One bit in MCK cycles, from CAN_BR: (BRP + 1) x (1 + PROPAG + 1 + PHASE1 + 1 + PHASE2 + 1).
  Cycles bit_cycles() const;
  uint32_t interrupt_mask() const { return imr_; }
  struct Mailbox {
    uint32_t mmr = 0, mam = 0, mid = 0, mdl = 0, mdh = 0;
    bool ready_to_receive = false;
  };
  const Mailbox& mailbox(unsigned n) const { return mailboxes_.at(n); }
  unsigned object_type(unsigned n) const { return (mailboxes_.at(n).mmr >> 24) & 0x7u; }

 private:
  uint32_t status() const;
  uint32_t mailbox_status(unsigned n) const;
  bool is_protected(uint32_t offset) const;
  void write_mailbox(unsigned n, uint32_t within, uint32_t value);

  uint32_t mr_ = 0;
  uint32_t imr_ = 0;
  uint32_t br_ = 0;
  uint32_t wpmr_ = 0;
  Cycles enabled_at_ = 0;
  std::array<Mailbox, kMailboxes> mailboxes_{};
};

}  // namespace vchip
