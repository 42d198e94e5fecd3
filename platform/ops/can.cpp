// CAN operations on the CAN registers of chip.h (SAM4E).
#include "can.h"

#include "ops_poll.h"

namespace {

using platform_ops::kClockReadyPolls;
using platform_ops::poll_until;

// A bit is 8..25 time quanta; the prescaler divides MCK by 1..128 to make one quantum.
constexpr uint32_t kFewestQuanta = 8;
constexpr uint32_t kMostQuanta = 25;
constexpr uint32_t kLargestPrescaler = 128;

// True counts: can_set_baudrate subtracts 1 from each for its register field. Propagation, both
// phases and the one synchronisation quantum add up to the whole bit.
struct BitSegments {
  uint32_t propagation, phase1, phase2, jump_width;  // in time quanta
};

// Splits the quanta of one bit after the synchronisation quantum so that the sample point
// lies near 75 %: phase 2 takes about a quarter (at least the 2-quantum processing time),
// propagation and phase 1 share the rest; each segment fits its 3-bit field (1..8).
BitSegments split_bit(uint32_t quanta) {
  // For 16 quanta: phase 2 is 18 / 4 = 4, leaving 11 before the sample point, split into phase 1 =
  // 5 and propagation = 6; the sample falls after 12 of 16 quanta, 75 %.
  uint32_t phase2 = (quanta + 2) / 4;
  if (phase2 < 2) phase2 = 2;
  uint32_t before_sample = quanta - 1 - phase2;
  // Propagation and phase 1 hold at most 8 each, so the excess moves to phase 2. For 25 quanta, 18
  // before the sample becomes 16 and phase 2 grows from 6 to 8, which puts the sample at 17 of 25,
  // 68 %.
  if (before_sample > 16) {
    phase2 += before_sample - 16;
    before_sample = 16;
  }
  const uint32_t phase1 = before_sample / 2;
  const uint32_t propagation = before_sample - phase1;
  // Resynchronisation may not shift by more than the shorter phase, and the two-bit jump width
  // field ends at 4.
  uint32_t jump_width = phase1 < phase2 ? phase1 : phase2;
  if (jump_width > 4) jump_width = 4;
  return {propagation, phase1, phase2, jump_width};
}

bool valid(uint32_t index) { return index < CAN_MAILBOXES; }

}  // namespace

// Tries each bit length from 8 to 25 quanta and keeps the one that leaves the smallest remainder
// of MCK. With 120 MHz and 500 kbit/s, 8 quanta divide exactly by a prescaler of 30, so the search
// stops there. At 10 kbit/s even 25 quanta need a prescaler of 480, so the result is 0 and the
// controller is left as it was.
uint32_t can_set_baudrate(Can* p_can, uint32_t ul_mck, uint32_t ul_baudrate) {
  const uint64_t bit_rate = static_cast<uint64_t>(ul_baudrate) * 1000u;
  if (bit_rate == 0) {
    return 0;
  }
  uint32_t best_quanta = 0;
  uint64_t best_remainder = ~0ull;
  for (uint32_t quanta = kFewestQuanta; quanta <= kMostQuanta; ++quanta) {
    const uint64_t prescaler = ul_mck / (bit_rate * quanta);
    // A quotient of 0 means the rate is too fast for this bit length; above 128 it is too slow for
    // the prescaler.
    if (prescaler < 1 || prescaler > kLargestPrescaler) {
      continue;
    }
    const uint64_t remainder = ul_mck % (bit_rate * quanta);
    // The strict comparison keeps the shorter bit when two lengths leave the same remainder.
    if (remainder < best_remainder) {
      best_remainder = remainder;
      best_quanta = quanta;
      if (remainder == 0) break;
    }
  }
  if (best_quanta == 0) {
    return 0;
  }
  const uint32_t prescaler = static_cast<uint32_t>(ul_mck / (bit_rate * best_quanta));
  const BitSegments segments = split_bit(best_quanta);
  can_disable(p_can);  // the bit timing may only change while the controller is off
  p_can->CAN_BR = CAN_BR_PHASE2(segments.phase2 - 1) | CAN_BR_PHASE1(segments.phase1 - 1) |
                  CAN_BR_PROPAG(segments.propagation - 1) | CAN_BR_SJW(segments.jump_width - 1) |
                  CAN_BR_BRP(prescaler - 1);
  return 1;
}

// The bit timing step comes first because it turns the controller off; the mailboxes are then
// cleared before it joins the bus. When the wait runs out the result is 0, but the controller
// stays enabled.
uint32_t can_init(Can* p_can, uint32_t ul_mck, uint32_t ul_baudrate) {
  if (can_set_baudrate(p_can, ul_mck, ul_baudrate) == 0) {
    return 0;
  }
  can_reset_all_mailbox(p_can);
  can_enable(p_can);
  // The controller reports WAKEUP once it has seen 11 recessive bits on the bus.
  return poll_until([p_can] { return (p_can->CAN_SR & CAN_SR_WAKEUP) != 0; }, kClockReadyPolls)
             ? 1u
             : 0u;
}

void can_enable(Can* p_can) { p_can->CAN_MR |= CAN_MR_CANEN; }
void can_disable(Can* p_can) { p_can->CAN_MR &= ~CAN_MR_CANEN; }
void can_enable_interrupt(Can* p_can, uint32_t dw_mask) { p_can->CAN_IER = dw_mask; }
void can_disable_interrupt(Can* p_can, uint32_t dw_mask) { p_can->CAN_IDR = dw_mask; }
uint32_t can_get_interrupt_mask(Can* p_can) { return p_can->CAN_IMR; }
uint32_t can_get_status(Can* p_can) { return p_can->CAN_SR; }

// Bit n of the mask stands for mailbox n, here and in the abort command.
void can_global_send_transfer_cmd(Can* p_can, uint8_t uc_mask) { p_can->CAN_TCR = uc_mask; }
void can_global_send_abort_cmd(Can* p_can, uint8_t uc_mask) { p_can->CAN_ACR = uc_mask; }

void can_reset_all_mailbox(Can* p_can) {
  // The zeroed record has object type CAN_MB_DISABLE_MODE, so can_mailbox_init takes its clearing
  // path for each index.
  can_mb_conf_t disabled = {};
  for (uint32_t index = 0; index < CAN_MAILBOXES; ++index) {
    disabled.ul_mb_idx = index;
    can_mailbox_init(p_can, &disabled);
  }
}

void can_mailbox_init(Can* p_can, can_mb_conf_t* p_mailbox) {
  if (!valid(p_mailbox->ul_mb_idx)) {
    return;
  }
  auto& mailbox = p_can->CAN_MB[p_mailbox->ul_mb_idx];
  if (p_mailbox->uc_obj_type == CAN_MB_DISABLE_MODE) {
    // The mode goes first: this disables the mailbox before its mask, identifier and data are
    // cleared.
    mailbox.CAN_MMR = 0;
    mailbox.CAN_MAM = 0;
    mailbox.CAN_MID = 0;
    mailbox.CAN_MDL = 0;
    mailbox.CAN_MDH = 0;
    mailbox.CAN_MCR = 0;
    return;
  }
  // Set in both registers: in the identifier it selects the 29-bit format, in the mask it makes
  // the format part of the acceptance match.
  const uint32_t extended = p_mailbox->uc_id_ver != 0 ? CAN_MAM_MIDE : 0u;
  mailbox.CAN_MMR = (mailbox.CAN_MMR & ~CAN_MMR_PRIOR_Msk) | CAN_MMR_PRIOR(p_mailbox->uc_tx_prio);
  mailbox.CAN_MAM = p_mailbox->ul_id_msk | extended;
  mailbox.CAN_MID = p_mailbox->ul_id | extended;
  // The object type last: it activates the mailbox with the identifiers in place.
  mailbox.CAN_MMR = (mailbox.CAN_MMR & ~CAN_MMR_MOT_Msk) | CAN_MMR_MOT(p_mailbox->uc_obj_type);
}

uint32_t can_mailbox_get_status(Can* p_can, uint8_t uc_index) {
  return valid(uc_index) ? static_cast<uint32_t>(p_can->CAN_MB[uc_index].CAN_MSR) : 0u;
}

uint32_t can_mailbox_read(Can* p_can, can_mb_conf_t* p_mailbox) {
  if (!valid(p_mailbox->ul_mb_idx)) {
    return CAN_MAILBOX_NOT_READY;
  }
  auto& mailbox = p_can->CAN_MB[p_mailbox->ul_mb_idx];
  // One snapshot serves the ready, overrun and length tests, since reading CAN_MSR clears the
  // ignored-message flag. The record gets it even when no message is ready.
  const uint32_t status = mailbox.CAN_MSR;
  p_mailbox->ul_status = status;
  if ((status & CAN_MSR_MRDY) == 0) {
    return CAN_MAILBOX_NOT_READY;
  }
  uint32_t result = CAN_MAILBOX_TRANSFER_OK;
  // CAN_MAILBOX_TRANSFER_OK is 0, so a good read after a lost message returns 0x02; callers should
  // test bits rather than compare with OK.
  if (status & CAN_MSR_MMI) {
    result |= CAN_MAILBOX_RX_OVER;
  }
  // Everything is copied out before the transfer command below, after which a new message may
  // overwrite these registers.
  p_mailbox->ul_id = mailbox.CAN_MID;
  p_mailbox->ul_fid = mailbox.CAN_MFID;
  p_mailbox->uc_length = static_cast<uint8_t>((status & CAN_MSR_MDLC_Msk) >> CAN_MSR_MDLC_Pos);
  p_mailbox->ul_datal = mailbox.CAN_MDL;
  p_mailbox->ul_datah = mailbox.CAN_MDH;
  mailbox.CAN_MCR = CAN_MCR_MTCR;  // frees the mailbox for the next message
  return result;
}

uint32_t can_mailbox_write(Can* p_can, can_mb_conf_t* p_mailbox) {
  if (!valid(p_mailbox->ul_mb_idx)) {
    return CAN_MAILBOX_NOT_READY;
  }
  auto& mailbox = p_can->CAN_MB[p_mailbox->ul_mb_idx];
  p_mailbox->ul_status = mailbox.CAN_MSR;
  if ((p_mailbox->ul_status & CAN_MSR_MRDY) == 0) {
    return CAN_MAILBOX_NOT_READY;
  }
  mailbox.CAN_MID = p_mailbox->ul_id | (p_mailbox->uc_id_ver != 0 ? CAN_MID_MIDE : 0u);
  mailbox.CAN_MDL = p_mailbox->ul_datal;
  // Up to 4 bytes fit in the low word; the high word then keeps its old content, which the length
  // excludes from the frame.
  if (p_mailbox->uc_length > 4) {
    mailbox.CAN_MDH = p_mailbox->ul_datah;
  }
  mailbox.CAN_MCR = (mailbox.CAN_MCR & ~CAN_MCR_MDLC_Msk) | CAN_MCR_MDLC(p_mailbox->uc_length);
  return CAN_MAILBOX_TRANSFER_OK;
}

uint32_t can_mailbox_send_transfer_cmd(Can* p_can, can_mb_conf_t* p_mailbox) {
  if (!valid(p_mailbox->ul_mb_idx)) {
    return CAN_MAILBOX_NOT_READY;
  }
  auto& mailbox = p_can->CAN_MB[p_mailbox->ul_mb_idx];
  p_mailbox->ul_status = mailbox.CAN_MSR;
  if ((p_mailbox->ul_status & CAN_MSR_MRDY) == 0) {
    return CAN_MAILBOX_NOT_READY;
  }
  // This write sets the length again, so uc_length in the record must still be the one given to
  // can_mailbox_write.
  mailbox.CAN_MCR = CAN_MCR_MTCR | CAN_MCR_MDLC(p_mailbox->uc_length);
  return CAN_MAILBOX_TRANSFER_OK;
}
