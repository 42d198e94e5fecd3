/*
 * Runs the QSPI as a plain SPI master whose words move on two events, a word start and a word end.
 * A transmit write fills a one-word holding register and schedules the start; the start moves the
 * word to the shifter, asks the slave for its answer at once and schedules the end; the end puts
 * that answer in the receive register and schedules a waiting word. Word length, masks and delays
 * are worked out when the mode or clock register is written and reused for each word. The status
 * bits, DMA request levels and interrupt line derive from the same few flags, so a change to those
 * flags is followed by restating them.
 */
#include "qspi.h"

#include <algorithm>

#include "chip.h"
#include "pio.h"
#include "register_names.h"
#include "xdmac.h"

namespace vchip {

namespace {

const RegisterName kNames[] = {
    {0x00, "QSPI_CR"},  {0x04, "QSPI_MR"},  {0x08, "QSPI_RDR"},  {0x0C, "QSPI_TDR"},
    {0x10, "QSPI_SR"},  {0x14, "QSPI_IER"}, {0x18, "QSPI_IDR"},  {0x1C, "QSPI_IMR"},
    {0x20, "QSPI_SCR"}, {0x30, "QSPI_IAR"}, {0x34, "QSPI_ICR"},  {0x38, "QSPI_IFR"},
    {0x40, "QSPI_SMR"}, {0x44, "QSPI_SKR"}, {0xE4, "QSPI_WPMR"}, {0xE8, "QSPI_WPSR"},
};

constexpr uint32_t kWriteProtectKey = 0x515350u;  // "QSP"

// QSPI_CR.
constexpr uint32_t kEnable = 1u << 0;
constexpr uint32_t kDisable = 1u << 1;
constexpr uint32_t kSoftwareReset = 1u << 7;
constexpr uint32_t kLastTransfer = 1u << 24;
constexpr uint32_t kKnownControlBits = kEnable | kDisable | kSoftwareReset | kLastTransfer;

// QSPI_MR.
constexpr uint32_t kSerialMemoryMode = 1u << 0;
constexpr uint32_t kLocalLoopback = 1u << 1;
constexpr uint32_t kWaitDataRead = 1u << 2;
// Value 3 of the two-bit field has no name here; end_word() stops the run on it.
enum ChipSelectMode : unsigned { kNotReloaded = 0, kLastTransferMode = 1, kSystematically = 2 };

// QSPI_SR.
constexpr uint32_t kRdrf = 1u << 0;
constexpr uint32_t kTdre = 1u << 1;
constexpr uint32_t kTxEmpty = 1u << 2;
constexpr uint32_t kOverrun = 1u << 3;
constexpr uint32_t kChipSelectRise = 1u << 8;
constexpr uint32_t kChipSelectStatus = 1u << 9;  // 1: not asserted
constexpr uint32_t kEnabledStatus = 1u << 24;
constexpr uint32_t kInterruptBits = 0x7FFu;

// From a QSPI_TDR write to an idle shifter taking the word.
constexpr Cycles kLoadCycles = 1;

}  // namespace

Qspi::Qspi(Chip& chip, uint32_t base, unsigned id, Xdmac* dma, Pio* pins)
    : Peripheral(chip, "QSPI", base, 0x100, static_cast<int>(id)),
      id_(id),
      dma_(dma),
      pins_(pins),
      word_start_("QSPI word start", [this] { start_word(); }),
      word_end_("QSPI word end", [this] { end_word(); }) {
  update_word_shape();
}

std::string Qspi::register_name(uint32_t offset) const {
  return lookup_register_name(kNames, offset);
}

unsigned Qspi::word_bits() const { return shape_bits_; }

void Qspi::update_word_shape() {
  // NBBITS 0 gives 8 bits and mask 0xFF; NBBITS 8 gives 16 bits and mask 0xFFFF.
  shape_bits_ = 8u + ((mr_ >> 8) & 0xFu);
  shape_word_mask_ = (1u << shape_bits_) - 1u;
  // QSPI_SCR: CPOL bit 0, CPHA bit 1; the usual mode number is CPOL * 2 + CPHA.
  character_.spi_mode = ((scr_ & 1u) << 1) | ((scr_ >> 1) & 1u);
  shape_bit_cycles_ = bit_cycles();
  // At least one cycle, so SCBR 0 (one cycle per bit) still has a first edge after chip select.
  // With SCBR 4, 8 bits and DLYBS 0, a bit takes 5 cycles and half is 2: the first edge is at
  // cycle 2, the word ends at 2 + 40 = 42 and the last edge is at 42 - 3 = 39.
  const Cycles half = std::max<Cycles>(1, shape_bit_cycles_ / 2);
  shape_last_edge_ = shape_bit_cycles_ - half;
  const Cycles dlybs = (scr_ >> 16) & 0xFFu;
  shape_first_edge_ = dlybs == 0 ? half : dlybs;
  shape_word_cycles_ = shape_bits_ * shape_bit_cycles_;
  character_.bits = shape_bits_;
  character_.bit_cycles = shape_bit_cycles_;
  character_.chip_select_low = true;
}

// Without a port every pin counts as the QSPI's.
inline void Qspi::update_pin_cache() {
  if (pins_ != nullptr && pin_serial_ != pins_->config_serial()) look_up_pins();
}

void Qspi::look_up_pins() {
  pin_serial_ = pins_->config_serial();
  slave_clocked_ = pin_is_qspi(kChipSelectPin) && pin_is_qspi(kClockPin);
  mosi_is_qspi_ = pin_is_qspi(kMosiPin);
  miso_is_qspi_ = pin_is_qspi(kMisoPin);
}

uint32_t Qspi::status() const {
  uint32_t value = 0;
  if (rdrf_) value |= kRdrf;
  if (enabled_ && !tdr_full_) value |= kTdre;
  if (!tdr_full_ && !shifting_ && !word_start_.scheduled()) value |= kTxEmpty;
  if (ovres_) value |= kOverrun;
  if (cs_rose_) value |= kChipSelectRise;
  if (!cs_low_) value |= kChipSelectStatus;
  if (enabled_) value |= kEnabledStatus;
  return value;
}

// Most users mask every QSPI interrupt: the line then stays low, as the IMR write (or
// the reset) that masked the last one stated it, and a status change has nothing to tell.
inline void Qspi::update_irq() {
  if (imr_ != 0) [[unlikely]]
    state_irq();
}

void Qspi::state_irq() { chip_.nvic().set_line(id_, (status() & imr_ & kInterruptBits) != 0); }

// The word paths know the level they leave (a TDR write fills TDR, a word start empties
// it; a word end fills RDR, a read empties it) and pass it, so it folds into the call.
inline void Qspi::set_tx_request(bool tx) {
  // The XDMAC is told only of level changes, so the remembered level must match what it was last
  // told.
  if (dma_ == nullptr || tx == tx_request_level_) return;
  tx_request_level_ = tx;
  dma_->set_request(kTxRequest, tx);
}

inline void Qspi::set_rx_request(bool rx) {
  if (dma_ == nullptr || rx == rx_request_level_) return;
  rx_request_level_ = rx;
  dma_->set_request(kRxRequest, rx);
}

void Qspi::update_requests() {
  set_tx_request(enabled_ && !tdr_full_);
  set_rx_request(rdrf_);
}

bool Qspi::is_protected(uint32_t offset) const {
  switch (offset) {
    case 0x04:
    case 0x20:
    case 0x30:
    case 0x34:
    case 0x38:
    case 0x40:
    case 0x44: return true;
    default: return false;
  }
}

bool Qspi::pin_is_qspi(unsigned pin) const {
  if (pins_ == nullptr) return true;
  return !pins_->pio_controlled(pin) && pins_->peripheral_function(pin) == 0;
}

uint16_t Qspi::mosi_seen_by_slave(uint16_t word) const {
  if (mosi_is_qspi_) return word;
  // The port keeps the pin: the slave sees its level on every bit.
  const uint16_t all_bits = static_cast<uint16_t>(shape_word_mask_);
  // pins_ is not null here: without a port mosi_is_qspi_ stays true and the function has already
  // returned. A pin held high gives 0xFF for an 8-bit word, a low one gives 0.
  return pins_->level(kMosiPin) ? all_bits : 0;
}

void Qspi::set_chip_select_low(bool low) {
  // Without a real change nothing happens, so CSR, the rise time used for DLYCS and the observers
  // see transitions only.
  if (cs_low_ == low) return;
  cs_low_ = low;
  if (!low) {
    cs_rose_ = true;
    cs_rise_cycles_ = chip_.now();
  }
  for (auto& observer : cs_observers_) observer(!low, chip_.now());
}

void Qspi::reset() {
  // Both events go first, or a word under way would end later and fill QSPI_RDR after the reset.
  chip_.events().cancel(word_start_);
  chip_.events().cancel(word_end_);
  enabled_ = false;
  mr_ = scr_ = imr_ = iar_ = icr_ = ifr_ = smr_ = skr_ = 0;
  tdr_full_ = shifting_ = rdrf_ = ovres_ = cs_rose_ = false;
  tdr_lastxfer_ = shift_lastxfer_ = false;
  tdr_ = rdr_ = 0;
  update_word_shape();
  set_chip_select_low(false);
  // Raising chip select above may have set CSR again, so it is cleared after that call.
  cs_rose_ = false;
  update_requests();
  // IMR is 0 by now, so update_irq() would do nothing and could leave the line high.
  state_irq();
}

void Qspi::control(uint32_t value) {
  if (value & ~kKnownControlBits)
    fail("QSPI_CR bits " + hex32(value & ~kKnownControlBits) + " do not exist");
  if (value & kSoftwareReset) {
    reset();
    return;
  }
  // LASTXFER marks the waiting word if there is one, else the word being shifted; with neither it
  // has no effect.
  if (value & kLastTransfer) {
    if (tdr_full_)
      tdr_lastxfer_ = true;
    else if (shifting_)
      shift_lastxfer_ = true;
  }
  // Disable wins when both bits are written. A waiting word is dropped, but a word in the shifter
  // keeps its end event, and end_word() then raises chip select because enabled_ is false.
  if (value & kDisable) {
    enabled_ = false;
    chip_.events().cancel(word_start_);
    tdr_full_ = false;
    if (!shifting_) set_chip_select_low(false);
  } else if (value & kEnable) {
    enabled_ = true;
  }
  update_requests();
  update_irq();
}

void Qspi::fail_transmit() const {
  if (!enabled_) fail("QSPI_TDR written while the QSPI is disabled (QSPI_SR.QSPIENS 0)");
  if (mr_ & kSerialMemoryMode) fail("QSPI_TDR written in serial-memory mode: not modelled");
  fail("QSPI_TDR written while TDRE is 0: the waiting word would be lost");
}

void Qspi::write_transmit(uint32_t value) {
  if (!enabled_ || (mr_ & kSerialMemoryMode) != 0 || tdr_full_) [[unlikely]]
    fail_transmit();
  tdr_ = static_cast<uint16_t>(value & shape_word_mask_);
  tdr_full_ = true;
  // LASTXFER therefore counts for this word only if QSPI_CR is written after it.
  tdr_lastxfer_ = false;
  // With the shifter busy, end_word() schedules this word instead.
  if (!shifting_ && !word_start_.scheduled()) schedule_next_word();
  set_tx_request(false);
  update_irq();
}

uint32_t Qspi::read_receive() {
  const uint16_t value = rdr_;
  // Must be cleared before the call below, since schedule_next_word() returns early under WDRBT
  // while RDRF is set.
  rdrf_ = false;
  if ((mr_ & kWaitDataRead) && tdr_full_ && !shifting_ && !word_start_.scheduled())
    schedule_next_word();
  set_rx_request(false);
  update_irq();
  return value;
}

void Qspi::schedule_next_word() {
  if ((mr_ & kWaitDataRead) && rdrf_) return;  // waits for QSPI_RDR to be read
  Cycles earliest = chip_.now() + kLoadCycles;
  if (cs_low_) {
    // Between words with chip select kept low: after an end at cycle 1000 with DLYBCT 2, a word
    // written at 1010 starts at 1064, one written at 1100 at 1101.
    const Cycles between = 32u * ((mr_ >> 16) & 0xFFu);
    earliest = std::max(earliest, transfer_end_cycles_ + between);
  } else {
    // With chip select high the wait counts from its last rise: a rise at 500 and DLYCS 10 allow a
    // start from 510 on.
    earliest = std::max(earliest, cs_rise_cycles_ + ((mr_ >> 24) & 0xFFu));
  }
  chip_.events().schedule_at(word_start_, earliest);
}

void Qspi::start_word() {
  if (!tdr_full_ || !enabled_) return;
  // Taken before chip select falls: only the word that lowers it waits for the first-edge delay.
  const bool cs_was_high = !cs_low_;
  set_chip_select_low(true);
  const uint16_t mosi = tdr_;
  shift_lastxfer_ = tdr_lastxfer_;
  tdr_full_ = false;
  tdr_lastxfer_ = false;

  const Cycles start = chip_.now();
  const Cycles first_edge = start + (cs_was_high ? shape_first_edge_ : 0);
  const Cycles end = first_edge + shape_word_cycles_;
  update_pin_cache();
  uint16_t miso = kUndrivenMiso;
  if (mr_ & kLocalLoopback) {
    miso = mosi;
  } else if (slave_ && slave_clocked_) {
    character_.mosi = mosi_seen_by_slave(mosi);
    character_.start_cycles = start;
    character_.first_edge_cycles = first_edge;
    character_.last_edge_cycles = end - shape_last_edge_;
    character_.end_cycles = end;
    // The answer is fetched at the start but kept in shift_miso_ until end_word(), so software
    // cannot read it early.
    miso = slave_(character_);
  } else if (slave_) {
    ++words_not_reaching_slave_;
  }
  // The slave was still called and saw the word; only its answer is replaced.
  if (!miso_is_qspi_ && !(mr_ & kLocalLoopback)) miso = kUndrivenMiso;
  shift_miso_ = static_cast<uint16_t>(miso & shape_word_mask_);
  shifting_ = true;
  ++words_transferred_;
  chip_.events().schedule_at(word_end_, end);
  set_tx_request(true);  // enabled, TDR empty
  update_irq();
}

void Qspi::fail_reserved_chip_select_mode() const { fail("QSPI_MR.CSMODE 3 is reserved"); }

void Qspi::end_word() {
  // The unread word is overwritten by the new one, and OVRES records the loss.
  if (rdrf_) {
    ovres_ = true;
    ++overruns_;
  }
  rdr_ = shift_miso_;
  rdrf_ = true;
  shifting_ = false;
  transfer_end_cycles_ = chip_.now();
  bool raise = false;
  switch (chip_select_mode()) {
    case kSystematically: raise = true; break;
    case kLastTransferMode: raise = shift_lastxfer_; break;
    // A word already waiting in QSPI_TDR keeps chip select low.
    case kNotReloaded: raise = !tdr_full_; break;
    default: fail_reserved_chip_select_mode();
  }
  // This has to precede schedule_next_word(), which chooses between DLYCS and DLYBCT by the chip
  // select level. RDRF is also set by then, so WDRBT holds the next word back.
  if (raise || !enabled_) set_chip_select_low(false);
  if (tdr_full_ && enabled_) schedule_next_word();
  set_rx_request(true);
  update_irq();
}

uint32_t Qspi::read(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  switch (offset) {
    case 0x04: return mr_;
    case 0x08: return read_receive();
    case 0x10: {
      // The value is taken before the read clears OVRES and CSR, and the line is restated because
      // one of them may have been holding it high.
      const uint32_t value = status();
      ovres_ = false;
      cs_rose_ = false;
      update_irq();
      return value;
    }
    case 0x1C: return imr_;
    case 0x20: return scr_;
    case 0x30: return iar_;
    case 0x34: return icr_;
    case 0x38: return ifr_;
    case 0x40: return smr_;
    case 0x44: return skr_;
    case 0xE4: return wpmr_;
    case 0xE8: return 0;
    default: unmodelled(offset, false, 0);
  }
}

void Qspi::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  if (is_protected(offset)) check_write_protection((wpmr_ & 1u) != 0, offset);
  switch (offset) {
    case 0x00: control(value); return;
    case 0x04:
      mr_ = value & 0xFFFF0F37u;
      // A word in the shifter keeps the end already scheduled for it; the new shape applies from
      // the next start. CSMODE is read at the word's end, so a change to it does affect that word.
      update_word_shape();
      return;
    case 0x0C: write_transmit(value); return;
    case 0x14:
      imr_ |= value & kInterruptBits;
      state_irq();
      return;
    case 0x18:
      imr_ &= ~value;
      // Not update_irq(): when the last mask bit goes, that would skip the call that drops the
      // line.
      state_irq();
      return;
    case 0x20:
      scr_ = value & 0x00FFFF03u;
      update_word_shape();
      return;
    case 0x30: iar_ = value; return;
    case 0x34: icr_ = value; return;
    case 0x38: ifr_ = value; return;
    case 0x40: smr_ = value; return;
    case 0x44: skr_ = value; return;
    case 0xE4:
      // The key fills bits 8 to 31: 0x51535001 turns protection on, 0x51535000 turns it off.
      if ((value >> 8) != kWriteProtectKey) fail("QSPI_WPMR written without its key 0x515350");
      wpmr_ = value & 1u;
      return;
    default: unmodelled(offset, true, value);
  }
}

uint32_t Qspi::dma_read(uint32_t offset, unsigned bytes) {
  // Halfwords are accepted only on this path and its write twin; other offsets and sizes go
  // through the ordinary access with its word check.
  if (offset == 0x08 && (bytes == 2 || bytes == 4)) [[likely]]
    return read_receive();
  return read(offset, bytes);
}

void Qspi::dma_write(uint32_t offset, uint32_t value, unsigned bytes) {
  if (offset == 0x0C && (bytes == 2 || bytes == 4)) [[likely]]
    return write_transmit(value);
  write(offset, value, bytes);
}

}  // namespace vchip
