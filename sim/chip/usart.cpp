/*
 * Simulates a USART as SPI master, moving whole characters rather than bits. A write to US_THR
 * either starts a character at once or parks it in the one-place holding register. At the start
 * the slave is called and its answer kept; at the end event that answer moves to US_RHR and the
 * parked character follows. Mode, divider and a low chip select must therefore be set up before
 * the first write. The interrupt level is derived from the flags, so code that changes them calls
 * update_irq() afterwards.
 */
#include "usart.h"

#include "chip.h"
#include "register_names.h"

namespace vchip {

namespace {

const RegisterName kNames[] = {
    {0x00, "US_CR"},   {0x04, "US_MR"},   {0x08, "US_IER"},  {0x0C, "US_IDR"},  {0x10, "US_IMR"},
    {0x14, "US_CSR"},  {0x18, "US_RHR"},  {0x1C, "US_THR"},  {0x20, "US_BRGR"}, {0x24, "US_RTOR"},
    {0x28, "US_TTGR"}, {0xE4, "US_WPMR"}, {0xE8, "US_WPSR"},
};

// US_CR.
constexpr uint32_t kCrRstRx = 1u << 2;
constexpr uint32_t kCrRstTx = 1u << 3;
constexpr uint32_t kCrRxEn = 1u << 4;
constexpr uint32_t kCrRxDis = 1u << 5;
constexpr uint32_t kCrTxEn = 1u << 6;
constexpr uint32_t kCrTxDis = 1u << 7;
constexpr uint32_t kCrRstSta = 1u << 8;
constexpr uint32_t kCrFcs = 1u << 18;
constexpr uint32_t kCrRcs = 1u << 19;
constexpr uint32_t kCrModelled =
    kCrRstRx | kCrRstTx | kCrRxEn | kCrRxDis | kCrTxEn | kCrTxDis | kCrRstSta | kCrFcs | kCrRcs;

// US_MR in SPI master mode.
constexpr uint32_t kModeSpiMaster = 0xEu;
constexpr uint32_t kMrMode = 0xFu;
constexpr uint32_t kMrUsclks = 3u << 4;
constexpr uint32_t kMrChrl = 3u << 6;
constexpr uint32_t kMrCpha = 1u << 8;
constexpr uint32_t kMrChmode = 3u << 14;
constexpr uint32_t kMrCpol = 1u << 16;
constexpr uint32_t kMrClko = 1u << 18;
// CHMODE is included so that set_mode() can reject it with a message of its own.
constexpr uint32_t kMrModelled =
    kMrMode | kMrUsclks | kMrChrl | kMrCpha | kMrChmode | kMrCpol | kMrClko;
constexpr uint32_t kUsclksMck = 0;
constexpr uint32_t kUsclksDiv = 1;
constexpr uint32_t kDivOfUsclksDiv = 8;  // USCLKS = DIV selects MCK / 8

// US_CSR / US_IER / US_IDR / US_IMR.
constexpr uint32_t kRxRdy = 1u << 0;
constexpr uint32_t kTxRdy = 1u << 1;
constexpr uint32_t kOvre = 1u << 5;
constexpr uint32_t kTxEmpty = 1u << 9;
constexpr uint32_t kInterruptSources = kRxRdy | kTxRdy | kOvre | kTxEmpty;

constexpr uint32_t kBrgrFp = 7u << 16;
constexpr uint32_t kWriteProtectKey = 0x555341u;  // "USA"

}  // namespace

Usart::Usart(Chip& chip, unsigned index, uint32_t base, unsigned id)
    : Peripheral(chip, "USART" + std::to_string(index), base, 0x100, static_cast<int>(id)),
      index_(index),
      id_(id),
      character_end_(name() + " character end", [this] { end_character(); }) {}

std::string Usart::register_name(uint32_t offset) const {
  return lookup_register_name(kNames, offset);
}

unsigned Usart::spi_mode() const {
  // The USART's CPHA bit means "capture on the leading edge", the usual CPHA 0.
  const unsigned cpol = (mr_ & kMrCpol) ? 1u : 0u;
  // With CPOL 0 and the CPHA bit set this gives mode 0; with CPOL 1 and the bit clear it gives
  // mode 3.
  const unsigned cpha = (mr_ & kMrCpha) ? 0u : 1u;
  return cpol * 2u + cpha;
}

// With CD 10, MCK gives 10 cycles per bit and DIV gives 80. set_mode() lets no other clock source
// through, so the fallback of 1 stands for MCK.
Cycles Usart::bit_cycles() const {
  const uint32_t usclks = (mr_ & kMrUsclks) >> 4;
  const Cycles divider = usclks == kUsclksDiv ? kDivOfUsclksDiv : 1;
  return divider * clock_divider();
}

// Computed from the flags on each call. A disabled transmitter shows neither TXRDY nor TXEMPTY,
// even while its last character is still going out.
uint32_t Usart::status() const {
  uint32_t csr = 0;
  if (rxrdy_) csr |= kRxRdy;
  if (ovre_) csr |= kOvre;
  if (tx_enabled_ && !holding_full_) csr |= kTxRdy;
  if (tx_enabled_ && !holding_full_ && !shifting_) csr |= kTxEmpty;
  return csr;
}

// imr_ keeps whatever was written to it, so bits without a modelled source are masked out here.
void Usart::update_irq() { chip_.nvic().set_line(id_, (status() & imr_ & kInterruptSources) != 0); }

uint32_t Usart::read(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  switch (offset) {
    case 0x04: return mr_;
    case 0x10: return imr_;
    case 0x14: return status();
    case 0x18: {
      // Reading has a side effect: it frees RHR, so that the next character does not count as an
      // overrun. A second read returns the same character again.
      rxrdy_ = false;
      update_irq();
      return rhr_;
    }
    case 0x20: return brgr_;
    case 0x24: return rtor_;
    case 0x28: return ttgr_;
    case 0xE4: return wpmr_ & 1u;
    case 0xE8: return 0;
    default: unmodelled(offset, false, 0);
  }
}

void Usart::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  // Taken from the state before this write. US_CR, the interrupt masks and US_THR stay writable
  // under protection.
  const bool protection_on = (wpmr_ & 1u) != 0;
  switch (offset) {
    case 0x00: control(value); return;
    case 0x04:
      check_write_protection(protection_on, offset);
      set_mode(value);
      return;
    case 0x08:
      imr_ |= value;
      update_irq();
      return;
    case 0x0C:
      imr_ &= ~value;
      update_irq();
      return;
    case 0x1C: write_holding(value); return;
    case 0x20:
      check_write_protection(protection_on, offset);
      if (value & kBrgrFp) fail("US_BRGR FP (fractional divider) is not modelled in SPI mode");
      brgr_ = value & 0xFFFFu;
      return;
    case 0x24:
      check_write_protection(protection_on, offset);
      // Stored for reading back only; it has no influence on timing, and neither has US_TTGR.
      rtor_ = value;
      return;
    case 0x28:
      check_write_protection(protection_on, offset);
      ttgr_ = value;
      return;
    case 0xE4:
      // The key sits in bits 31..8, so 0x55534101 turns protection on and 0x55534100 turns it off.
      if ((value >> 8) != kWriteProtectKey) fail("US_WPMR written without its key 0x555341");
      wpmr_ = value;
      return;
    default: unmodelled(offset, true, value);
  }
}

// For example, 0x401CE selects SPI master, MCK, 8 bits, mode 0 and CLKO. The checks come before
// the store, so mr_ holds either 0 or a mode the rest of the code can handle.
void Usart::set_mode(uint32_t value) {
  const uint32_t mode = value & kMrMode;
  if (mode == 0 && value == 0) {
    mr_ = 0;  // the reset value: no mode selected yet
    return;
  }
  if (mode != kModeSpiMaster)
    fail("US_MR USART_MODE " + std::to_string(mode) + " is not modelled (only SPI master, 0xE)");
  if (value & ~kMrModelled)
    fail("US_MR bits " + hex32(value & ~kMrModelled) + " are not modelled in SPI master mode");
  const uint32_t usclks = (value & kMrUsclks) >> 4;
  if (usclks != kUsclksMck && usclks != kUsclksDiv)
    fail("US_MR USCLKS " + std::to_string(usclks) + " (PCK or SCK) is not modelled");
  if (value & kMrChmode) fail("US_MR CHMODE other than normal is not modelled");
  mr_ = value;
}

// The order matters: resets come before enables, so one write can do both, and disables come last,
// so they win over enables. With FCS and RCS together the line ends high.
void Usart::control(uint32_t value) {
  if (value & ~kCrModelled)
    fail("US_CR bits " + hex32(value & ~kCrModelled) + " are not modelled in SPI master mode");
  if (value & kCrRstRx) reset_receiver();
  if (value & kCrRstTx) reset_transmitter();
  if (value & kCrRstSta) ovre_ = false;
  if (value & kCrRxEn) rx_enabled_ = true;
  if (value & kCrRxDis) rx_enabled_ = false;
  if (value & kCrTxEn) tx_enabled_ = true;
  if (value & kCrTxDis) tx_enabled_ = false;  // what is in THR and the shifter still goes out
  if (value & kCrFcs) set_chip_select_high(false);
  if (value & kCrRcs) set_chip_select_high(true);
  update_irq();
}

void Usart::reset_receiver() {
  rx_enabled_ = false;
  rxrdy_ = false;
  ovre_ = false;
}

void Usart::reset_transmitter() {
  // A character being shifted out is aborted; the slave has already been called for it.
  tx_enabled_ = false;
  holding_full_ = false;
  shifting_ = false;
  // Otherwise end_character() would still run and could store the aborted character's answer in
  // RHR.
  chip_.events().cancel(character_end_);
}

void Usart::set_chip_select_high(bool high) {
  // Observers hear of changes only. The new level is stored first, so an observer that asks
  // chip_select_high() gets the level it was told.
  if (nss_high_ == high) return;
  nss_high_ = high;
  for (auto& observer : nss_observers_) observer(high, chip_.now());
}

void Usart::write_holding(uint32_t value) {
  if (!spi_master()) fail("US_THR written, but only SPI master transfers are modelled");
  if (!tx_enabled_) fail("US_THR written while the transmitter is disabled (TXRDY is 0)");
  if (holding_full_) fail("US_THR written while TXRDY is 0: the waiting character would be lost");
  if ((mr_ & kMrClko) == 0) fail("SPI master without CLKO drives no serial clock");
  if (clock_divider() == 0) fail("US_THR written while US_BRGR CD is 0 (baud-rate clock off)");
  // Keeps only the configured length: with 8 bits, 0x1A5 is sent as 0xA5.
  const uint16_t character = static_cast<uint16_t>(value & ((1u << character_bits()) - 1u));
  // A busy shifter leaves the character waiting and TXRDY drops. An idle one takes it at once and
  // TXRDY stays on.
  if (shifting_) {
    holding_ = character;
    holding_full_ = true;
  } else {
    start_character(character);
  }
  update_irq();
}

// Reached from write_holding() and, for a waiting character, from end_character(). Chip select
// must thus stay low until the waiting character has started too.
void Usart::start_character(uint16_t character) {
  if (nss_high_)
    fail(
        "a character is sent with chip select not forced; the automatic per-character "
        "chip select is not modelled (use US_CR FCS)");
  SpiCharacter c;
  c.mosi = character;
  c.bits = character_bits();
  c.spi_mode = spi_mode();
  c.bit_cycles = bit_cycles();
  c.start_cycles = chip_.now();
  const bool sample_on_trailing_edge = (c.spi_mode & 1u) != 0;
  const Cycles half = c.bit_cycles / 2;
  // With 8 bits of 150 cycles from 1000, the end is 2200. Modes 0 and 2 have edges from 1075 to
  // 2200, modes 1 and 3 from 1000 to 2125.
  c.end_cycles = c.start_cycles + c.bits * c.bit_cycles;
  if (sample_on_trailing_edge) {
    c.first_edge_cycles = c.start_cycles;
    // Subtracting bit_cycles - half rather than half keeps odd periods right: with 5 cycles per
    // bit, the last edge is 2 cycles into the last bit.
    c.last_edge_cycles = c.end_cycles - (c.bit_cycles - half);
  } else {
    c.first_edge_cycles = c.start_cycles + half;
    c.last_edge_cycles = c.end_cycles;
  }
  c.chip_select_low = !nss_high_;
  // The slave is called once per character, at its start. The mask below trims the answer to the
  // character length, so an undriven line reads 0xFF with 8 bits.
  miso_of_shift_ = slave_ ? slave_(c) : kUndrivenMiso;
  miso_of_shift_ &= static_cast<uint16_t>((1u << c.bits) - 1u);
  shifting_ = true;
  ++characters_sent_;
  // While stalled, the character stays in the shifter without an end event;
  // set_shifter_stalled(false) schedules it.
  if (!stalled_) chip_.events().schedule_at(character_end_, c.end_cycles);
}

void Usart::set_shifter_stalled(bool stalled) {
  // A repeated release must not restart the time of a character already under way.
  if (stalled == stalled_) return;
  stalled_ = stalled;
  if (stalled) {
    chip_.events().cancel(character_end_);
  } else if (shifting_) {
    // Uses the length and divider in force now, and does not call the slave again.
    chip_.events().schedule_at(character_end_, chip_.now() + character_bits() * bit_cycles());
  }
}

// With the receiver off the answer is dropped and RHR keeps its old content. On an overrun the new
// character replaces the unread one.
void Usart::end_character() {
  if (rx_enabled_) {
    if (rxrdy_) {
      ovre_ = true;
      ++overruns_;
    }
    rhr_ = miso_of_shift_;
    rxrdy_ = true;
  }
  shifting_ = false;
  if (holding_full_) {
    // Freed before the restart, so TXRDY is on again once the waiting character is in the shifter.
    // That character starts in the cycle in which this one ended, with no gap, even after TXDIS.
    holding_full_ = false;
    start_character(holding_);
  }
  update_irq();
}

}  // namespace vchip
