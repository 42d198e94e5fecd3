/*
 * Simulates the SPI master as a small state machine driven by register accesses and two timed
 * events. A write to SPI_TDR fills the holding register and schedules word_start_; start_word
 * moves the word to the shifter, exchanges it with the slave and schedules word_end_; end_word
 * delivers the received word and schedules the next one if it waits. Changes to the flags are
 * followed by update_outputs, which passes them on to the interrupt line and the PDC. The PDC in
 * turn reaches the data registers through dma_read and dma_write.
 */
#include "spi.h"

#include <algorithm>

#include "chip.h"
#include "pio.h"
#include "register_names.h"

namespace vchip {

namespace {

const RegisterName kNames[] = {
    {0x00, "SPI_CR"},   {0x04, "SPI_MR"},   {0x08, "SPI_RDR"},  {0x0C, "SPI_TDR"},
    {0x10, "SPI_SR"},   {0x14, "SPI_IER"},  {0x18, "SPI_IDR"},  {0x1C, "SPI_IMR"},
    {0x30, "SPI_CSR0"}, {0x34, "SPI_CSR1"}, {0x38, "SPI_CSR2"}, {0x3C, "SPI_CSR3"},
    {0xE4, "SPI_WPMR"}, {0xE8, "SPI_WPSR"},
};

constexpr uint32_t kWriteProtectKey = 0x535049u;  // "SPI" (one source only)
constexpr uint32_t kRdr = 0x08, kTdr = 0x0C;

// SPI_CR.
constexpr uint32_t kEnable = 1u << 0;
constexpr uint32_t kDisable = 1u << 1;
constexpr uint32_t kSoftwareReset = 1u << 7;
constexpr uint32_t kLastTransfer = 1u << 24;
constexpr uint32_t kKnownControlBits = kEnable | kDisable | kSoftwareReset | kLastTransfer;

// SPI_MR.
constexpr uint32_t kMaster = 1u << 0;
constexpr uint32_t kVariableSelect = 1u << 1;
constexpr uint32_t kSelectDecode = 1u << 2;
constexpr uint32_t kWaitDataRead = 1u << 5;
constexpr uint32_t kLocalLoopback = 1u << 7;
// Bits outside this mask are dropped by set_mode without a message, so bit 3 reads back as 0.
constexpr uint32_t kModeBits = 0xFF0F00B7u;

// SPI_CSR.
constexpr uint32_t kCpol = 1u << 0;
constexpr uint32_t kNcpha = 1u << 1;
constexpr uint32_t kCsNotActiveAfter = 1u << 2;
constexpr uint32_t kCsActiveAfter = 1u << 3;

// SPI_SR.
constexpr uint32_t kRdrf = 1u << 0;
constexpr uint32_t kTdre = 1u << 1;
constexpr uint32_t kOverrun = 1u << 3;
constexpr uint32_t kEndRx = 1u << 4;
constexpr uint32_t kEndTx = 1u << 5;
constexpr uint32_t kRxBufferFull = 1u << 6;
constexpr uint32_t kTxBufferEmpty = 1u << 7;
constexpr uint32_t kTxEmpty = 1u << 9;
constexpr uint32_t kEnabledStatus = 1u << 16;
// Bits 0 to 10 only, so SPIENS (bit 16) can never raise the interrupt.
constexpr uint32_t kInterruptBits = 0x7FFu;

// From a SPI_TDR write to an idle shifter taking the word.
constexpr Cycles kLoadCycles = 1;

}  // namespace

// The events and the PDC callback capture this, so the object must stay at one address for its
// whole life. The callback lets a change in the PDC's end and buffer flags reach the interrupt
// line.
Spi::Spi(Chip& chip, uint32_t base, unsigned id, Pio* pins)
    : Peripheral(chip, "SPI", base, 0x200, static_cast<int>(id)),
      id_(id),
      pins_(pins),
      word_start_("SPI word start", [this] { start_word(); }),
      word_end_("SPI word end", [this] { end_word(); }) {
  pdc_ = std::make_unique<Pdc>(chip, *this, PdcLayout{true, true, kRdr, kTdr},
                               [this] { update_outputs(); });
  pdc_->set_transfer_bytes(2);
}

Spi::~Spi() = default;

std::string Spi::register_name(uint32_t offset) const {
  // The PDC's registers lie inside this block's address range, so its own names are asked for
  // first.
  if (Pdc::in_block(offset)) return pdc_->register_name(offset);
  return lookup_register_name(kNames, offset);
}

// BITS 0 means 8 bits and BITS 8 means 16. Codes above 8 still give a number here; start_word
// stops on them.
unsigned Spi::word_bits() const {
  const unsigned code = (csr_[0] >> 4) & 0xFu;
  return 8u + code;
}

// Computes SPI_SR without side effects, so update_outputs can call it freely; clearing OVRES is
// left to read().
uint32_t Spi::status() const {
  uint32_t value = 0;
  if (rdrf_) value |= kRdrf;
  if (enabled_ && !tdr_full_) value |= kTdre;
  if (ovres_) value |= kOverrun;
  if (pdc_->end_of_receive()) value |= kEndRx;
  if (pdc_->end_of_transmit()) value |= kEndTx;
  if (pdc_->receive_buffer_full()) value |= kRxBufferFull;
  if (pdc_->transmit_buffer_empty()) value |= kTxBufferEmpty;
  // TXEMPTY also needs no start to be pending, and unlike TDRE it stays set while the SPI is
  // disabled and idle.
  if (!tdr_full_ && !shifting_ && !word_start_.scheduled()) value |= kTxEmpty;
  if (enabled_) value |= kEnabledStatus;
  return value;
}

// Call after every change to a flag or to imr_. The interrupt line is set to its level each time,
// while the PDC's request lines are touched only when their level changes.
void Spi::update_outputs() {
  chip_.nvic().set_line(id_, (status() & imr_ & kInterruptBits) != 0);
  const bool tx = enabled_ && !tdr_full_;
  if (tx != tx_request_level_) {
    // Stored before the call, so that an update_outputs nested inside set_request compares with
    // the new level and does not repeat the request.
    tx_request_level_ = tx;
    pdc_->set_request(Pdc::kTransmitLine, tx);
  }
  if (rdrf_ != rx_request_level_) {
    rx_request_level_ = rdrf_;
    pdc_->set_request(Pdc::kReceiveLine, rdrf_);
  }
}

bool Spi::is_protected(uint32_t offset) const {
  return offset == 0x04 || (offset >= 0x30 && offset <= 0x3C);
}

bool Spi::pin_is_spi(unsigned pin) const {
  if (pins_ == nullptr) return true;
  // Function 0 is peripheral A.
  return !pins_->pio_controlled(pin) && pins_->peripheral_function(pin) == 0;
}

// With 8-bit words, a port that holds the pin high makes the slave see 0xFF, and one that holds it
// low 0.
uint16_t Spi::mosi_seen_by_slave(uint16_t word) const {
  if (pin_is_spi(kMosiPin)) return word;
  // The port keeps the pin: the slave sees its level on every bit.
  const uint16_t all_bits = static_cast<uint16_t>((1u << word_bits()) - 1u);
  return pins_->level(kMosiPin) ? all_bits : 0;
}

// Returns early when the level is unchanged, so observers hear edges only; they receive the pin
// level, true for high. The cycle of a rise is kept because schedule_next_word counts DLYBCS from
// it.
void Spi::set_chip_select_low(bool low) {
  if (cs_low_ == low) return;
  cs_low_ = low;
  if (!low) cs_rise_cycles_ = chip_.now();
  for (auto& observer : cs_observers_) observer(!low, chip_.now());
}

void Spi::reset() {
  // Cancelled first: an end_word left pending would set RDRF again after the reset.
  chip_.events().cancel(word_start_);
  chip_.events().cancel(word_end_);
  enabled_ = false;
  mr_ = imr_ = 0;
  csr_ = {};
  tdr_full_ = shifting_ = rdrf_ = ovres_ = false;
  tdr_lastxfer_ = shift_lastxfer_ = lastxfer_pending_ = false;
  tdr_ = rdr_ = 0;
  set_chip_select_low(false);
  update_outputs();
}

// SWRST overrides all other bits in the same write, and SPIDIS wins over SPIEN.
void Spi::control(uint32_t value) {
  if (value & ~kKnownControlBits)
    fail("SPI_CR bits " + hex32(value & ~kKnownControlBits) + " do not exist");
  if (value & kSoftwareReset) {
    reset();
    return;
  }
  // LASTXFER marks the waiting word if there is one, otherwise the word being shifted; with
  // neither it has no effect.
  if (value & kLastTransfer) {
    if (tdr_full_)
      tdr_lastxfer_ = true;
    else if (shifting_)
      shift_lastxfer_ = true;
  }
  // The waiting word is discarded. A word already in the shifter runs on, and end_word then raises
  // the chip select because enabled_ is false.
  if (value & kDisable) {
    enabled_ = false;
    chip_.events().cancel(word_start_);
    tdr_full_ = false;
    if (!shifting_) set_chip_select_low(false);
  } else if (value & kEnable) {
    enabled_ = true;
  }
  update_outputs();
}

void Spi::set_mode(uint32_t value) { mr_ = value & kModeBits; }

void Spi::write_transmit(uint32_t value) {
  if (!enabled_) fail("SPI_TDR written while the SPI is disabled (SPI_SR.SPIENS 0)");
  if (tdr_full_) fail("SPI_TDR written while TDRE is 0: the waiting word would be lost");
  tdr_ = static_cast<uint16_t>(value & 0xFFFFu);
  tdr_full_ = true;
  tdr_lastxfer_ = (value & (1u << 24)) != 0 && (mr_ & kVariableSelect) != 0;
  // While a word is shifting nothing is scheduled here; end_word does it once the shifter is free.
  if (!shifting_ && !word_start_.scheduled()) schedule_next_word();
  update_outputs();
}

uint32_t Spi::read_receive() {
  const uint16_t value = rdr_;
  // Cleared before schedule_next_word, which refuses to schedule under WDRBT while RDRF is set.
  rdrf_ = false;
  if ((mr_ & kWaitDataRead) && tdr_full_ && !shifting_ && !word_start_.scheduled())
    schedule_next_word();
  update_outputs();
  // Fixed peripheral select: PCS reads the chip select of the word (NPCS0: xxx0).
  return value;
}

// Picks the earliest start the delays allow. With the chip select low, DLYBCT 2 and the last word
// ended at cycle 1000, that is 1000 + 2 x 32 = 1064. With it high since cycle 1000 and DLYBCS 0,
// it is 1001.
void Spi::schedule_next_word() {
  if ((mr_ & kWaitDataRead) && rdrf_) return;  // waits for SPI_RDR to be read
  Cycles earliest = chip_.now() + kLoadCycles;
  if (cs_low_) {
    const Cycles between = 32u * ((csr_[0] >> 24) & 0xFFu);
    earliest = std::max(earliest, word_end_cycles_ + between);
  } else {
    const Cycles between_selects = std::max<Cycles>(1, (mr_ >> 24) & 0xFFu);
    earliest = std::max(earliest, cs_rise_cycles_ + between_selects);
  }
  chip_.events().schedule_at(word_start_, earliest);
}

// Settings are checked here rather than when written, so firmware may pass through unsupported
// values as long as no word starts. The checks come before any state changes.
void Spi::start_word() {
  if (!tdr_full_ || !enabled_) return;
  if ((mr_ & kMaster) == 0)
    fail("a word is to be sent in slave mode (SPI_MR.MSTR 0): not modelled");
  if (mr_ & kVariableSelect) fail("variable peripheral select (SPI_MR.PS): not modelled");
  if (mr_ & kSelectDecode) fail("chip-select decoding (SPI_MR.PCSDEC): not modelled");
  // Only the lowest PCS bit decides: 1110 selects NPCS0, and so does any other value ending in 0.
  if (((mr_ >> 16) & 0x1u) != 0)
    fail("SPI_MR.PCS " + std::to_string((mr_ >> 16) & 0xFu) +
         " selects a chip select other than NPCS0: not modelled");
  const unsigned bits_code = (csr_[0] >> 4) & 0xFu;
  if (bits_code > 8) fail("SPI_CSR0.BITS " + std::to_string(bits_code) + " is reserved");
  if (bit_cycles() == 0) fail("a word is to be sent while SPI_CSR0.SCBR is 0");

  const bool cs_was_high = !cs_low_;
  set_chip_select_low(true);
  shift_mosi_ = tdr_;
  shift_lastxfer_ = tdr_lastxfer_;
  // Emptying the holding register now sets TDRE, so the next word can be written while this one
  // shifts.
  tdr_full_ = false;
  tdr_lastxfer_ = false;

  SpiCharacter c;
  c.mosi = shift_mosi_;
  c.bits = word_bits();
  const bool cpha = (csr_[0] & kNcpha) == 0;  // NCPHA is the inverse of the usual CPHA
  // CPOL 0 with NCPHA 1 gives mode 0, and CPOL 1 with NCPHA 0 gives mode 3.
  c.spi_mode = ((csr_[0] & kCpol) != 0 ? 2u : 0u) | (cpha ? 1u : 0u);
  c.bit_cycles = bit_cycles();
  c.start_cycles = chip_.now();
  // Example: start at 1000, SCBR 10, 8 bits, DLYBS 0, chip select just fallen. Half is 5, the
  // first edge is at 1005, the end at 1005 + 80 = 1085 and the last edge at 1085 - 5 = 1080.
  const Cycles half = std::max<Cycles>(1, c.bit_cycles / 2);
  const Cycles dlybs = (csr_[0] >> 16) & 0xFFu;
  c.first_edge_cycles = c.start_cycles + (cs_was_high ? (dlybs == 0 ? half : dlybs) : 0);
  c.end_cycles = c.first_edge_cycles + c.bits * c.bit_cycles;
  c.last_edge_cycles = c.end_cycles - (c.bit_cycles - half);
  c.chip_select_low = true;

  const bool slave_clocked = pin_is_spi(kChipSelectPin) && pin_is_spi(kClockPin);
  uint16_t miso = kUndrivenMiso;
  // Loopback comes first, so the slave is not called for such a word. Otherwise the slave answers
  // for the whole word now, but the reply reaches SPI_RDR only in end_word.
  if (mr_ & kLocalLoopback) {
    miso = shift_mosi_;
  } else if (slave_ && slave_clocked) {
    SpiCharacter seen = c;
    seen.mosi = mosi_seen_by_slave(shift_mosi_);
    miso = slave_(seen);
  } else if (slave_) {
    ++words_not_reaching_slave_;
  }
  if (!pin_is_spi(kMisoPin) && !(mr_ & kLocalLoopback)) miso = kUndrivenMiso;
  // Cut to the word length: an undriven 8-bit word is received as 0x00FF.
  shift_miso_ = static_cast<uint16_t>(miso & ((1u << c.bits) - 1u));
  shifting_ = true;
  ++words_transferred_;
  chip_.events().schedule_at(word_end_, c.end_cycles);
  update_outputs();
}

void Spi::end_word() {
  // The previous word was not read, so it is overwritten below and counted as an overrun.
  if (rdrf_) {
    ovres_ = true;
    ++overruns_;
  }
  rdr_ = shift_miso_;
  rdrf_ = true;
  shifting_ = false;
  word_end_cycles_ = chip_.now();
  bool raise;
  if (csr_[0] & kCsNotActiveAfter)
    raise = true;
  else if (csr_[0] & kCsActiveAfter)
    raise = shift_lastxfer_;
  else
    raise = !tdr_full_;
  // Must precede schedule_next_word, which chooses between DLYBCT and DLYBCS by the level of the
  // chip select.
  if (raise || !enabled_) set_chip_select_low(false);
  if (tdr_full_ && enabled_) schedule_next_word();
  update_outputs();
}

uint32_t Spi::read(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  if (Pdc::in_block(offset)) return pdc_->read(offset);
  switch (offset) {
    case 0x04: return mr_;
    case 0x08: return read_receive();
    case 0x10: {
      // Taken before OVRES is cleared, so the reader still sees the overrun once.
      const uint32_t value = status();
      ovres_ = false;
      update_outputs();
      return value;
    }
    case 0x1C: return imr_;
    case 0x30:
    case 0x34:
    case 0x38:
    case 0x3C: return csr_[(offset - 0x30) / 4];
    case 0xE4: return wpmr_;
    case 0xE8: return 0;  // WPSR: a violation stops the run instead of being recorded
    default: unmodelled(offset, false, 0);
  }
}

void Spi::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  if (Pdc::in_block(offset)) {
    pdc_->write(offset, value);
    return;
  }
  if (is_protected(offset)) check_write_protection((wpmr_ & 1u) != 0, offset);
  switch (offset) {
    case 0x00: control(value); return;
    case 0x04: set_mode(value); return;
    case 0x0C: write_transmit(value); return;
    case 0x14:
      imr_ |= value & kInterruptBits;
      update_outputs();
      return;
    case 0x18:
      imr_ &= ~value;
      update_outputs();
      return;
    case 0x30:
    case 0x34:
    case 0x38:
    case 0x3C:
      csr_[(offset - 0x30) / 4] = value;
      // The width always follows CSR0, whichever CSR was written: 9 bits or more need two bytes
      // per transfer.
      pdc_->set_transfer_bytes(word_bits() > 8 ? 2u : 1u);
      return;
    case 0xE4:
      // The key fills the upper 24 bits: 0x53504901 turns protection on and 0x53504900 turns it
      // off.
      if ((value >> 8) != kWriteProtectKey) fail("SPI_WPMR written without its key 0x535049");
      wpmr_ = value & 1u;
      return;
    default: unmodelled(offset, true, value);
  }
}

// Lets byte and halfword transfers reach SPI_RDR without the word-size check in read(); other
// offsets still go through it.
uint32_t Spi::dma_read(uint32_t offset, unsigned bytes) {
  if (offset == kRdr && (bytes == 1 || bytes == 2 || bytes == 4)) return read_receive();
  return read(offset, bytes);
}

// The counterpart for SPI_TDR, with the same stops as a CPU write: the SPI must be enabled and
// TDRE set.
void Spi::dma_write(uint32_t offset, uint32_t value, unsigned bytes) {
  if (offset == kTdr && (bytes == 1 || bytes == 2 || bytes == 4)) {
    write_transmit(value);
    return;
  }
  write(offset, value, bytes);
}

}  // namespace vchip
