/*
 * Moves data between memory and a peripheral's data registers, one datum per event, with separate
 * transmit and receive sides. Register writes and request changes lead to check(), which schedules
 * a side's event when a transfer is possible; the transfer then calls check() again, so a buffer
 * drains as a chain of events. Each side has a current and a next pointer and count, and the next
 * pair moves up when the current count reaches 0.
 */
#include "pdc.h"

#include "chip.h"
#include "register_names.h"

namespace vchip {

namespace {

constexpr uint32_t kRpr = 0x100, kRcr = 0x104, kTpr = 0x108, kTcr = 0x10C, kRnpr = 0x110,
                   kRncr = 0x114, kTnpr = 0x118, kTncr = 0x11C, kPtcr = 0x120, kPtsr = 0x124;
constexpr uint32_t kCounterMask = 0xFFFFu;
constexpr uint32_t kRxten = 1u << 0, kRxtdis = 1u << 1, kTxten = 1u << 8, kTxtdis = 1u << 9;

const RegisterName kNames[] = {
    {kRpr, "PERIPH_RPR"},   {kRcr, "PERIPH_RCR"},   {kTpr, "PERIPH_TPR"},   {kTcr, "PERIPH_TCR"},
    {kRnpr, "PERIPH_RNPR"}, {kRncr, "PERIPH_RNCR"}, {kTnpr, "PERIPH_TNPR"}, {kTncr, "PERIPH_TNCR"},
    {kPtcr, "PERIPH_PTCR"}, {kPtsr, "PERIPH_PTSR"},
};

}  // namespace

Pdc::Pdc(Chip& chip, Peripheral& owner, PdcLayout layout, std::function<void()> status_changed)
    : chip_(chip),
      owner_(owner),
      layout_(layout),
      status_changed_(std::move(status_changed)),
      master_name_(owner.name() + " PDC"),
      transmit_event_(owner.name() + " PDC transmit", [this] { transfer_transmit(); }),
      receive_event_(owner.name() + " PDC receive", [this] { transfer_receive(); }) {}

std::string Pdc::register_name(uint32_t offset) const {
  return lookup_register_name(kNames, offset);
}

uint32_t Pdc::read(uint32_t offset) {
  switch (offset) {
    case kRpr: return rpr_;
    case kRcr: return rcr_;
    case kTpr: return tpr_;
    case kTcr: return tcr_;
    case kRnpr: return rnpr_;
    case kRncr: return rncr_;
    case kTnpr: return tnpr_;
    case kTncr: return tncr_;
    // Reports the enables at the same bit positions that switch them on in PERIPH_PTCR.
    case kPtsr: return (rx_enabled_ ? kRxten : 0u) | (tx_enabled_ ? kTxten : 0u);
    default: break;
  }
  // PERIPH_PTCR ends up here too. No value is returned after this call, so fail() must not come
  // back.
  chip_.fail(owner_.name() + ": read of write-only " + register_name(offset));
}

void Pdc::write(uint32_t offset, uint32_t value) {
  const bool receive_register =
      offset == kRpr || offset == kRcr || offset == kRnpr || offset == kRncr;
  const bool transmit_register =
      offset == kTpr || offset == kTcr || offset == kTnpr || offset == kTncr;
  if ((receive_register && !layout_.has_receive) || (transmit_register && !layout_.has_transmit))
    chip_.fail(owner_.name() + ": " + register_name(offset) +
               " written, but this peripheral's PDC has no such direction");
  // Counts keep 16 bits, so 0x10005 is stored as 5; the pointer registers take the full value.
  const uint32_t count = value & kCounterMask;
  switch (offset) {
    case kRpr: rpr_ = value; break;
    case kTpr: tpr_ = value; break;
    case kRnpr: rnpr_ = value; break;
    case kTnpr: tnpr_ = value; break;
    case kRcr:
      rcr_ = count;
      // Only a non-zero count clears the end flag; writing 0 leaves it as it was.
      if (count != 0) endrx_ = false;
      break;
    case kTcr:
      tcr_ = count;
      if (count != 0) endtx_ = false;
      break;
    case kRncr:
      rncr_ = count;
      if (count != 0) endrx_ = false;
      if (rcr_ == 0 && rncr_ != 0) {  // an empty current buffer takes the next one at once
        rpr_ = rnpr_;
        rcr_ = rncr_;
        rncr_ = 0;
      }
      break;
    case kTncr:
      tncr_ = count;
      if (count != 0) endtx_ = false;
      // The same promotion as on the receive side: with tcr_ at 0, writing 8 here leaves tcr_ at 8
      // and tncr_ at 0. The next pointer must therefore be written before the next count.
      if (tcr_ == 0 && tncr_ != 0) {
        tpr_ = tnpr_;
        tcr_ = tncr_;
        tncr_ = 0;
      }
      break;
    case kPtcr:
      // Disable wins when both bits are set: 0x003 leaves receive off. With neither bit set the
      // side keeps its state.
      if (value & kRxtdis)
        rx_enabled_ = false;
      else if (value & kRxten)
        rx_enabled_ = true;
      if (value & kTxtdis)
        tx_enabled_ = false;
      else if (value & kTxten)
        tx_enabled_ = true;
      if (value & ~(kRxten | kRxtdis | kTxten | kTxtdis))
        chip_.fail(owner_.name() + ": PERIPH_PTCR " + hex32(value) + " sets reserved bits");
      break;
    default: chip_.fail(owner_.name() + ": write to read-only " + register_name(offset));
  }
  // Any write may have changed an end flag, a count or an enable, so the owner is told first and
  // then both sides are tried.
  status_changed_();
  check(true);
  check(false);
}

void Pdc::set_request(unsigned line, bool high) {
  if (line == kTransmitLine)
    tx_request_ = high;
  else
    rx_request_ = high;
  check(line == kTransmitLine);
}

// Keeps at most one event per side scheduled. An event is not cancelled when its transfer stops
// being possible; the transfer functions test again when it fires.
void Pdc::check(bool transmit) {
  Event& event = transmit ? transmit_event_ : receive_event_;
  const bool possible = transmit ? transmit_possible() : receive_possible();
  if (possible && !event.scheduled()) chip_.events().schedule_in(event, kLatencyCycles);
}

void Pdc::transfer_transmit() {
  if (!transmit_possible()) return;  // the request fell, or the firmware stopped the side
  const uint32_t datum = chip_.master_read(tpr_, transfer_bytes_, master_name_.c_str());
  tpr_ += transfer_bytes_;
  // With tcr_ at 1 and tncr_ at 4, this datum sets endtx_ and the next buffer takes over with tcr_
  // at 4, so the flag marks the end of one buffer, not of all data.
  if (--tcr_ == 0) {
    endtx_ = true;
    if (tncr_ != 0) {
      tpr_ = tnpr_;
      tcr_ = tncr_;
      tncr_ = 0;
    }
  }
  ++transfers_;
  // The owner's write lowers the request while its holding register is full; the next
  // transfer follows when it rises again (or at once, if it stays high).
  owner_.dma_write(layout_.transmit_register, datum, transfer_bytes_);
  status_changed_();
  check(true);
}

void Pdc::transfer_receive() {
  if (!receive_possible()) return;
  // The datum leaves the peripheral before it is stored in memory, the reverse of transmit.
  // Pointer and count move on only after both accesses.
  const uint32_t datum = owner_.dma_read(layout_.receive_register, transfer_bytes_);
  chip_.master_write(rpr_, datum, transfer_bytes_, master_name_.c_str());
  rpr_ += transfer_bytes_;
  if (--rcr_ == 0) {
    endrx_ = true;
    if (rncr_ != 0) {
      rpr_ = rnpr_;
      rcr_ = rncr_;
      rncr_ = 0;
    }
  }
  ++transfers_;
  // Told once the counts and endrx_ are final for this datum, so the owner sees the state after
  // any buffer switch.
  status_changed_();
  check(false);
}

}  // namespace vchip
