/*
 * Runs an I2C master as a chain of timed segments. A START or a transmit-holding write calls
 * begin_transfer(), which schedules the address; bus_step() then runs at the end of each segment,
 * talks to the addressed slave and picks the next phase, until finish() closes the transfer. The
 * chain pauses without a pending event when it needs a byte from the firmware or room for one, and
 * the register access that supplies it schedules the next segment. Flags feed status(), and
 * update_irq() must follow each change of a flag or of the mask for the interrupt line to stay
 * right.
 */
#include "twihs.h"

#include "chip.h"
#include "pio.h"
#include "register_names.h"

namespace vchip {

namespace {

const RegisterName kNames[] = {
    {0x00, "TWIHS_CR"},    {0x04, "TWIHS_MMR"},  {0x08, "TWIHS_SMR"},  {0x0C, "TWIHS_IADR"},
    {0x10, "TWIHS_CWGR"},  {0x20, "TWIHS_SR"},   {0x24, "TWIHS_IER"},  {0x28, "TWIHS_IDR"},
    {0x2C, "TWIHS_IMR"},   {0x30, "TWIHS_RHR"},  {0x34, "TWIHS_THR"},  {0x38, "TWIHS_SMBTR"},
    {0x44, "TWIHS_FILTR"}, {0x4C, "TWIHS_SWMR"}, {0xE4, "TWIHS_WPMR"}, {0xE8, "TWIHS_WPSR"},
};

constexpr uint32_t kWriteProtectKey = 0x545749u;  // "TWI"

// TWIHS_CR.
constexpr uint32_t kStart = 1u << 0;
constexpr uint32_t kStop = 1u << 1;
constexpr uint32_t kMasterEnable = 1u << 2;
constexpr uint32_t kMasterDisable = 1u << 3;
constexpr uint32_t kSoftwareReset = 1u << 7;
// Enables of modes that are not modelled: SVEN, QUICK, HSEN, SMBEN, PECEN, PECRQ, CLEAR,
// ACMEN, FIFOEN.
constexpr uint32_t kUnmodelledControl = (1u << 4) | (1u << 6) | (1u << 8) | (1u << 10) |
                                        (1u << 12) | (1u << 14) | (1u << 15) | (1u << 16) |
                                        (1u << 28);
// Disables of those modes and the clear commands, which change nothing here: SVDIS, HSDIS,
// SMBDIS, PECDIS, ACMDIS, THRCLR, LOCKCLR, FIFODIS; bits 18, 19 and 21 name nothing.
constexpr uint32_t kHarmlessControl = (1u << 5) | (1u << 9) | (1u << 11) | (1u << 13) | (1u << 17) |
                                      (1u << 18) | (1u << 19) | (1u << 21) | (1u << 24) |
                                      (1u << 26) | (1u << 29);

// TWIHS_MMR.
constexpr uint32_t kMasterRead = 1u << 12;

// TWIHS_SR.
constexpr uint32_t kTxComplete = 1u << 0;
constexpr uint32_t kRxReady = 1u << 1;
constexpr uint32_t kTxReady = 1u << 2;
constexpr uint32_t kOverrun = 1u << 6;
constexpr uint32_t kNotAcknowledged = 1u << 8;
constexpr uint32_t kInterruptBits = 0x003D0FF7u;

constexpr unsigned kAddressBits = 10;  // start condition, 7 address bits, R/W, acknowledge
constexpr unsigned kByteBits = 9;      // 8 data bits and the acknowledge
constexpr unsigned kStopBits = 1;

}  // namespace

// The event callback captures this, so the object must stay at one address for as long as the
// event can fire.
Twihs::Twihs(Chip& chip, std::string name, uint32_t base, unsigned id, Pio* pins)
    : Peripheral(chip, std::move(name), base, 0x100, static_cast<int>(id)),
      id_(id),
      pins_(pins),
      bus_(this->name() + " bus", [this] { bus_step(); }) {}

std::string Twihs::register_name(uint32_t offset) const {
  return lookup_register_name(kNames, offset);
}

// The map holds a plain pointer and does not own the slave: it must outlive its attachment.
// Attaching at an address already in use replaces the earlier slave.
void Twihs::attach(uint8_t address, I2cSlave& slave) {
  if (address > 0x7F) fail("slave attached at address " + std::to_string(address));
  slaves_[address] = &slave;
}

// If the slave is in the middle of a transfer it gets no on_stop(). The transfer itself goes on:
// the next written byte is refused, and a read byte comes back as 0xFF.
void Twihs::detach(uint8_t address) {
  auto it = slaves_.find(address);
  if (it == slaves_.end()) return;
  if (addressed_ == it->second) addressed_ = nullptr;
  slaves_.erase(it);
}

// With CLDIV = CHDIV = 100 and CKDIV = 1 a bit takes 200 + 3 + 200 + 3 = 406 cycles. With the
// register at zero the result is still 6, so bus_hz() never divides by zero.
Cycles Twihs::bit_cycles() const {
  const uint32_t cldiv = cwgr_ & 0xFFu;
  const uint32_t chdiv = (cwgr_ >> 8) & 0xFFu;
  const uint32_t ckdiv = (cwgr_ >> 16) & 0x7u;
  return (static_cast<Cycles>(cldiv) << ckdiv) + 3 + (static_cast<Cycles>(chdiv) << ckdiv) + 3;
}

double Twihs::bus_hz() const {
  return static_cast<double>(chip_.mck_hz()) / static_cast<double>(bit_cycles());
}

// Built from the separate flags on each call, so there is no stored copy to keep in step. After
// reset() it is 0x5: TXCOMP and TXRDY.
uint32_t Twihs::status() const {
  uint32_t value = 0;
  if (txcomp_) value |= kTxComplete;
  if (rxrdy_) value |= kRxReady;
  if (txrdy_) value |= kTxReady;
  if (ovre_) value |= kOverrun;
  if (nack_) value |= kNotAcknowledged;
  return value;
}

void Twihs::update_irq() { chip_.nvic().set_line(id_, (status() & imr_) != 0); }

bool Twihs::is_protected(uint32_t offset) const {
  return offset == 0x08 || offset == 0x10 || offset == 0x38 || offset == 0x44 || offset == 0x4C;
}

// Both lines must be handed over by the PIO and set to peripheral function 0; one wrong pin makes
// every address go unacknowledged, as if no slave were there.
bool Twihs::bus_pins_connected() const {
  if (pins_ == nullptr) return true;
  for (unsigned pin : {kDataPin, kClockPin})
    if (pins_->pio_controlled(pin) || pins_->peripheral_function(pin) != 0) return false;
  return true;
}

I2cSlave* Twihs::slave_at(uint8_t address) const {
  auto it = slaves_.find(address);
  return it == slaves_.end() ? nullptr : it->second;
}

// Abandons a running transfer: the addressed slave sees a stop, but the observers are not called
// and the transfer stays in the count. The pending event has to be cancelled, or it would step a
// transfer that no longer exists. The write protection setting in wpmr_ survives.
void Twihs::reset() {
  chip_.events().cancel(bus_);
  if (addressed_ != nullptr) addressed_->on_stop();
  addressed_ = nullptr;
  master_enabled_ = false;
  mmr_ = smr_ = iadr_ = cwgr_ = imr_ = smbtr_ = filtr_ = swmr_ = 0;
  txcomp_ = txrdy_ = true;
  rxrdy_ = ovre_ = nack_ = thr_full_ = false;
  phase_ = Phase::kIdle;
  stop_requested_ = nack_pending_ = false;
  update_irq();
}

void Twihs::control(uint32_t value) {
  if (value & kUnmodelledControl)
    fail("TWIHS_CR " + hex32(value) +
         " enables a mode that is not modelled (only the master "
         "is: slave, high-speed, SMBus, PEC, alternative command, quick, clear and FIFO are not)");
  const uint32_t known =
      kStart | kStop | kMasterEnable | kMasterDisable | kSoftwareReset | kHarmlessControl;
  if (value & ~known) fail("TWIHS_CR bits " + hex32(value & ~known) + " are not modelled");
  // A software reset ignores the other accepted bits of the same write.
  if (value & kSoftwareReset) {
    reset();
    return;
  }
  // Disable wins when both bits are set.
  if (value & kMasterDisable)
    master_enabled_ = false;
  else if (value & kMasterEnable)
    master_enabled_ = true;
  // START is handled before STOP because begin_transfer() clears stop_requested_. Writing both at
  // once therefore gives a one-byte read: the request is already set when the first byte ends, so
  // that byte is the last.
  if (value & kStart) {
    if (!master_enabled_) fail("TWIHS_CR.START written while the master is disabled");
    if (phase_ != Phase::kIdle)
      fail("TWIHS_CR.START written while a transfer is in progress: not modelled");
    begin_transfer((mmr_ & kMasterRead) != 0);
  }
  if (value & kStop) {
    // A stop with the bus idle has nothing to end.
    if (phase_ != Phase::kIdle) stop_requested_ = true;
    // While waiting for data no event is pending, so the stop must be scheduled here; in the other
    // phases bus_step() finds the request later.
    if (phase_ == Phase::kWaitData) schedule_bits(Phase::kStop, kStopBits);
  }
  update_irq();
}

void Twihs::write_holding(uint32_t value) {
  if (!master_enabled_) fail("TWIHS_THR written while the master is disabled");
  if (thr_full_) fail("TWIHS_THR written while TXRDY is 0: the waiting byte would be lost");
  // With the bus idle the byte is stored first and goes out once the address, and any internal
  // address, has been acknowledged.
  if (phase_ == Phase::kIdle) {
    if (mmr_ & kMasterRead) fail("TWIHS_THR written to start a transfer in read mode (MREAD)");
    thr_ = static_cast<uint8_t>(value);
    thr_full_ = true;
    txrdy_ = false;
    begin_transfer(false);
  } else {
    if (current_.read) fail("TWIHS_THR written during a read transfer");
    thr_ = static_cast<uint8_t>(value);
    thr_full_ = true;
    txrdy_ = false;
    // The bus was held for this byte, so it goes into the shifter at once and TXRDY is set again
    // before the write returns.
    if (phase_ == Phase::kWaitData) next_write_byte();
  }
  update_irq();
}

// phase_ names the segment now on the wire, and bus_step() acts at its end. The bit time is worked
// out per segment, so a new CWGR value counts from the next one. A one-byte write takes 10 + 9 + 1
// = 20 bit times if its STOP is requested in time.
void Twihs::schedule_bits(Phase phase, unsigned bits) {
  phase_ = phase;
  chip_.events().schedule_in(bus_, bit_cycles() * bits);
}

// Device and direction are copied from the mode register here, while the internal address is read
// from iadr_ byte by byte as it is sent. thr_full_ is left alone, since write_holding() may just
// have filled it.
void Twihs::begin_transfer(bool read) {
  current_ = I2cTransfer{};
  current_.device = static_cast<uint8_t>((mmr_ >> 16) & 0x7Fu);
  current_.read = read;
  current_.start_cycles = chip_.now();
  internal_address_left_ = (mmr_ >> 8) & 0x3u;
  stop_requested_ = false;
  nack_pending_ = false;
  txcomp_ = false;
  addressed_ = nullptr;
  ++transfers_;
  schedule_bits(Phase::kAddress, kAddressBits);
}

// No status flag changes yet: NACK, TXCOMP and TXRDY wait for finish(), one bit time later, which
// is why update_irq() is not needed here.
void Twihs::refuse() {
  nack_pending_ = true;
  current_.not_acknowledged = true;
  thr_full_ = false;
  schedule_bits(Phase::kStop, kStopBits);
}

// The waiting byte is checked before the stop request, so a STOP written after the last byte does
// not cut that byte off. TXRDY sets as the byte enters the shifter, leaving nine bit times to
// queue the next without a pause.
void Twihs::next_write_byte() {
  if (thr_full_) {
    byte_on_bus_ = thr_;
    thr_full_ = false;
    txrdy_ = true;
    schedule_bits(Phase::kWriteData, kByteBits);
  } else if (stop_requested_) {
    schedule_bits(Phase::kStop, kStopBits);
  } else {
    phase_ = Phase::kWaitData;  // the master holds the clock low until THR or STOP
  }
  update_irq();
}

void Twihs::bus_step() {
  switch (phase_) {
    case Phase::kAddress: {
      // With an internal address the transfer begins as a write of it.
      const bool read_now = current_.read && internal_address_left_ == 0;
      I2cSlave* slave = bus_pins_connected() ? slave_at(current_.device) : nullptr;
      // A slave that refuses its address never becomes addressed_, so it gets no on_stop(); one
      // that refuses a later byte does.
      if (slave == nullptr || !slave->on_address(read_now)) {
        refuse();
        return;
      }
      addressed_ = slave;
      if (internal_address_left_ > 0) {
        schedule_bits(Phase::kInternalAddress, kByteBits);
      } else if (current_.read) {
        schedule_bits(Phase::kReadData, kByteBits);
      } else {
        next_write_byte();
      }
      return;
    }
    case Phase::kInternalAddress: {
      // Counting down first sends the most significant byte first: with two bytes and iadr_ =
      // 0x123456, the shifts are 8 and 0 and the bytes 0x34 and 0x56.
      --internal_address_left_;
      const uint8_t byte = static_cast<uint8_t>(iadr_ >> (8 * internal_address_left_));
      current_.written.push_back(byte);
      if (addressed_ == nullptr || !addressed_->on_write(byte)) {
        refuse();
        return;
      }
      if (internal_address_left_ > 0) {
        schedule_bits(Phase::kInternalAddress, kByteBits);
      } else if (current_.read) {
        schedule_bits(Phase::kReadAddress, kAddressBits);  // repeated start, address + R
      } else {
        next_write_byte();
      }
      return;
    }
    case Phase::kReadAddress:
      if (addressed_ == nullptr || !addressed_->on_address(true)) {
        refuse();
        return;
      }
      schedule_bits(Phase::kReadData, kByteBits);
      return;
    case Phase::kWriteData:
      current_.written.push_back(byte_on_bus_);
      if (addressed_ == nullptr || !addressed_->on_write(byte_on_bus_)) {
        refuse();
        return;
      }
      next_write_byte();
      return;
    case Phase::kReadData: {
      // Decided when the byte ends, so a STOP written while it is still being shifted in applies
      // to it. For two bytes, write STOP after the first has arrived and then read RHR.
      const bool last = stop_requested_;
      const uint8_t byte = addressed_ != nullptr ? addressed_->on_read(!last) : 0xFF;
      current_.read_bytes.push_back(byte);
      // Later bytes of a transfer wait for RHR to be read, so an overrun comes from a byte left
      // unread by an earlier transfer.
      if (rxrdy_) ovre_ = true;
      rhr_ = byte;
      rxrdy_ = true;
      if (last)
        schedule_bits(Phase::kStop, kStopBits);
      else
        phase_ = Phase::kWaitRead;  // the next byte waits until RHR is read
      update_irq();
      return;
    }
    case Phase::kStop: finish(); return;
    case Phase::kIdle:
    case Phase::kWaitData:
    case Phase::kWaitRead: return;
  }
}

void Twihs::finish() {
  if (addressed_ != nullptr) addressed_->on_stop();
  addressed_ = nullptr;
  phase_ = Phase::kIdle;
  txcomp_ = true;
  if (nack_pending_) {
    nack_ = true;
    txrdy_ = true;
    ++nacked_transfers_;
  }
  nack_pending_ = false;
  stop_requested_ = false;
  current_.end_cycles = chip_.now();
  // The bus is already idle here. Observers get a reference to current_, which the next
  // begin_transfer() overwrites, so they must copy what they want to keep.
  for (auto& observer : observers_) observer(current_);
  update_irq();
}

uint32_t Twihs::read(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  switch (offset) {
    case 0x04: return mmr_;
    case 0x08: return smr_;
    case 0x0C: return iadr_;
    case 0x10: return cwgr_;
    case 0x20: {
      // The value is taken before the clear, so each OVRE or NACK is reported by one read. Code
      // that polls must keep the value it read.
      const uint32_t value = status();
      ovre_ = false;
      nack_ = false;
      update_irq();
      return value;
    }
    case 0x2C: return imr_;
    case 0x30: {
      rxrdy_ = false;
      // Reading RHR is what lets a paused read go on: it starts the next byte even if STOP has
      // been requested, and that byte is then the last.
      if (phase_ == Phase::kWaitRead) schedule_bits(Phase::kReadData, kByteBits);
      update_irq();
      return rhr_;
    }
    case 0x38: return smbtr_;
    case 0x44: return filtr_;
    case 0x4C: return swmr_;
    case 0xE4: return wpmr_;
    case 0xE8: return 0;
    default: unmodelled(offset, false, 0);
  }
}

void Twihs::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  if (is_protected(offset)) check_write_protection((wpmr_ & 1u) != 0, offset);
  switch (offset) {
    case 0x00: control(value); return;
    case 0x04:
      // Writing the same value again is accepted during a transfer.
      if (phase_ != Phase::kIdle && value != mmr_)
        fail("TWIHS_MMR changed while a transfer is in progress: not modelled");
      mmr_ = value & 0x007F1300u;
      return;
    case 0x08: smr_ = value; return;
    case 0x0C:
      if (phase_ != Phase::kIdle && (value & 0xFFFFFFu) != iadr_)
        fail("TWIHS_IADR changed while a transfer is in progress: not modelled");
      iadr_ = value & 0xFFFFFFu;
      return;
    // Bits above CKDIV are stored for reading back but do not enter bit_cycles().
    case 0x10: cwgr_ = value & 0x3F07FFFFu; return;
    case 0x24:
      imr_ |= value & kInterruptBits;
      update_irq();
      return;
    case 0x28:
      imr_ &= ~value;
      update_irq();
      return;
    case 0x34: write_holding(value); return;
    case 0x38: smbtr_ = value; return;
    case 0x44: filtr_ = value; return;
    case 0x4C: swmr_ = value; return;
    case 0xE4:
      // The key fills the upper 24 bits: 0x54574901 turns protection on and 0x54574900 turns it
      // off.
      if ((value >> 8) != kWriteProtectKey) fail("TWIHS_WPMR written without its key 0x545749");
      wpmr_ = value & 1u;
      return;
    default: unmodelled(offset, true, value);
  }
}

}  // namespace vchip
