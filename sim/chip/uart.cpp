/*
 * Simulates a UART whose time passes through two events, one for the character being sent and one
 * for the character coming in. A write to THR goes through the holding byte into the shifter, and
 * the end of the transmit event hands it to the sink and pulls the next one. Incoming bytes wait
 * in a queue, and the receive event judges the front byte and then starts the next. Both paths
 * share the ready, enable and error flags, from which status() is computed afresh. Code that
 * changes those flags must end in update_outputs(), or the interrupt and DMA levels go stale.
 */
#include "uart.h"

#include <cmath>

#include "chip.h"
#include "pdc.h"
#include "register_names.h"
#include "xdmac.h"

namespace vchip {

namespace {

const RegisterName kNames[] = {
    {0x00, "UART_CR"},   {0x04, "UART_MR"},   {0x08, "UART_IER"},  {0x0C, "UART_IDR"},
    {0x10, "UART_IMR"},  {0x14, "UART_SR"},   {0x18, "UART_RHR"},  {0x1C, "UART_THR"},
    {0x20, "UART_BRGR"}, {0x24, "UART_CMPR"}, {0xE4, "UART_WPMR"}, {0xE8, "UART_WPSR"},
};

// Compared with bits 31..8 of the written word, so 0x55415201 turns protection on and 0x55415200
// turns it off.
constexpr uint32_t kWriteProtectKey = 0x554152u;  // "UAR"

// UART_CR.
constexpr uint32_t kResetReceiver = 1u << 2;
constexpr uint32_t kResetTransmitter = 1u << 3;
constexpr uint32_t kReceiverEnable = 1u << 4;
constexpr uint32_t kReceiverDisable = 1u << 5;
constexpr uint32_t kTransmitterEnable = 1u << 6;
constexpr uint32_t kTransmitterDisable = 1u << 7;
constexpr uint32_t kResetStatus = 1u << 8;
// Bits 2 to 8, which are exactly the seven commands above.
constexpr uint32_t kKnownControlBits = 0x1FCu;

// UART_SR / IER / IDR / IMR.
constexpr uint32_t kRxReady = 1u << 0;
constexpr uint32_t kTxReady = 1u << 1;
constexpr uint32_t kOverrun = 1u << 5;
constexpr uint32_t kFraming = 1u << 6;
constexpr uint32_t kTxEmpty = 1u << 9;
constexpr uint32_t kInterruptBits = 0x82E3u;  // RXRDY TXRDY OVRE FRAME PARE TXEMPTY CMP
// With the SAM4E's PDC: ENDRX, ENDTX, TXBUFE, RXBUFF.
constexpr uint32_t kEndRx = 1u << 3;
constexpr uint32_t kEndTx = 1u << 4;
constexpr uint32_t kTxBufferEmpty = 1u << 11;
constexpr uint32_t kRxBufferFull = 1u << 12;
constexpr uint32_t kPdcBits = kEndRx | kEndTx | kTxBufferEmpty | kRxBufferFull;
constexpr uint32_t kHoldingRegister = 0x18, kTransmitRegister = 0x1C;

// UART_MR.
constexpr uint32_t kParityShift = 9;
constexpr uint32_t kNoParity = 4;
constexpr uint32_t kBaudFromPck = 1u << 12;
constexpr uint32_t kChannelModeShift = 14;

// A receiver samples each bit at the middle; beyond about half a bit over ten bits the
// stop bit is sampled in the wrong place.
constexpr double kBaudTolerance = 0.025;

}  // namespace

// The base class takes `name` by move, so the event labels must use this->name(), not the emptied
// parameter.
Uart::Uart(Chip& chip, std::string name, uint32_t base, unsigned id, DmaRequestLines* dma,
           unsigned tx_request, unsigned rx_request, UartOptions options)
    : Peripheral(chip, std::move(name), base, 0x200, static_cast<int>(id)),
      id_(id),
      options_(options),
      dma_(dma),
      tx_request_(tx_request),
      rx_request_(rx_request),
      transmit_end_(this->name() + " transmit character", [this] { transmit_done(); }),
      receive_end_(this->name() + " receive character", [this] { line_character_done(); }) {
  if (options_.pdc) {
    pdc_ = std::make_unique<Pdc>(chip, *this,
                                 PdcLayout{true, true, kHoldingRegister, kTransmitRegister},
                                 [this] { update_outputs(); });
    // With a PDC, the caller's DMA lines and request numbers are replaced, so update_outputs()
    // drives the PDC through the same code as an outside controller.
    dma_ = pdc_.get();
    tx_request_ = Pdc::kTransmitLine;
    rx_request_ = Pdc::kReceiveLine;
  }
}

// Defined here because the header only forward-declares Pdc, and unique_ptr needs the complete
// type to delete it.
Uart::~Uart() = default;

std::string Uart::register_name(uint32_t offset) const {
  if (pdc_ && Pdc::in_block(offset)) return pdc_->register_name(offset);
  if (!options_.write_protection && offset >= 0xE4) return "";
  return lookup_register_name(kNames, offset);
}

bool Uart::is_protected(uint32_t offset) const {
  return offset == 0x04 || offset == 0x20 || offset == 0x24;
}

// With MCK at 150 MHz and CD 81 this gives 150000000 / 1296, about 115741 baud. Zero means that
// the baud clock is off, and callers test for it.
double Uart::programmed_baud() const {
  return cd_ == 0 ? 0.0 : static_cast<double>(chip_.mck_hz()) / (16.0 * cd_);
}

uint32_t Uart::status() const {
  // errors_ keeps its flags at their SR positions, so it can be the starting value.
  uint32_t sr = errors_;
  if (rx_ready_) sr |= kRxReady;
  if (tx_enabled_ && !thr_full_) sr |= kTxReady;
  if (tx_enabled_ && !thr_full_ && !shifting_) sr |= kTxEmpty;
  if (pdc_) {
    if (pdc_->end_of_receive()) sr |= kEndRx;
    if (pdc_->end_of_transmit()) sr |= kEndTx;
    if (pdc_->transmit_buffer_empty()) sr |= kTxBufferEmpty;
    if (pdc_->receive_buffer_full()) sr |= kRxBufferFull;
  }
  return sr;
}

// Recomputes the interrupt level on each call, but reports a DMA request only when its level
// changes. The stored level is set before set_request(), so a nested call would already compare
// with the new one.
void Uart::update_outputs() {
  // With every interrupt masked (a DMA-driven UART) the status need not be worked out.
  chip_.nvic().set_line(id_, imr_ != 0 && (status() & imr_) != 0);
  if (dma_ == nullptr) return;
  const bool tx_level = tx_enabled_ && !thr_full_;
  if (tx_level != tx_request_level_) {
    tx_request_level_ = tx_level;
    dma_->set_request(tx_request_, tx_level);
  }
  if (rx_ready_ != rx_request_level_) {
    rx_request_level_ = rx_ready_;
    dma_->set_request(rx_request_, rx_ready_);
  }
}

uint32_t Uart::read(uint32_t offset, unsigned bytes) {
  // Handled before require_word(), so RHR can be read at any width.
  if (offset == 0x18) return read_holding();
  require_word(offset, bytes, false);
  // Must precede the 0xE4 test: the PDC block starts at 0x100 and would otherwise be rejected on a
  // chip without write protection.
  if (pdc_ && Pdc::in_block(offset)) return pdc_->read(offset);
  if (!options_.write_protection && offset >= 0xE4) unmodelled(offset, false, 0);
  switch (offset) {
    case 0x04: return mr_;
    case 0x10: return imr_;
    case 0x14: return status();
    case 0x20: return brgr_;
    case 0xE4: return wpmr_;
    case 0xE8: return 0;  // WPSR: no violation is ever recorded; a violation stops the run
    default: unmodelled(offset, false, 0);
  }
}

void Uart::write(uint32_t offset, uint32_t value, unsigned bytes) {
  // THR (any width, one character per DMA beat) is the register written all the time; the
  // rest is out of line, so that this path is a jump.
  if (offset == 0x1C) return write_holding(value);
  write_other(offset, value, bytes);
}

void Uart::write_other(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  if (pdc_ && Pdc::in_block(offset)) {
    pdc_->write(offset, value);
    return;
  }
  if (!options_.write_protection && offset >= 0xE4) unmodelled(offset, true, value);
  if (is_protected(offset)) check_write_protection(wpmr_ & 1u, offset);
  switch (offset) {
    case 0x00: control(value); break;
    case 0x04: {
      // A value of 0x800 gives parity 4 and passes; writing 0 gives parity 0 and stops the run.
      const uint32_t parity = (value >> kParityShift) & 0x7u;
      if (parity != kNoParity)
        fail("UART_MR selects parity mode " + std::to_string(parity) +
             "; only no parity (PAR = 4) is modelled");
      if (value & kBaudFromPck) fail("UART_MR selects PCK as baud source: not modelled");
      if ((value >> kChannelModeShift) & 0x3u)
        fail("UART_MR selects a test channel mode (echo or loopback): not modelled");
      mr_ = value;
      break;
    }
    // Bits without a source are dropped, and the PDC's four are accepted only when there is a PDC.
    case 0x08: imr_ |= value & (kInterruptBits | (pdc_ ? kPdcBits : 0u)); break;
    case 0x0C: imr_ &= ~value; break;
    case 0x20:
      // A character already under way keeps its scheduled end; the new divider counts from the
      // next one.
      brgr_ = value & 0xFFFFu;
      cd_ = brgr_;
      break;
    case 0xE4:
      if ((value >> 8) != kWriteProtectKey) fail("UART_WPMR written without its key 0x554152");
      wpmr_ = value & 1u;
      break;
    default: unmodelled(offset, true, value);
  }
  update_outputs();
}

void Uart::fail_with(const char* why) const { fail(why); }

// Resets are applied before enables, so 0x54 (reset receiver, enable both sides) leaves both sides
// on. A receiver reset keeps the error flags and the bytes queued on the line.
void Uart::control(uint32_t value) {
  if (value & ~kKnownControlBits) unmodelled(0x00, true, value);
  if (value & kResetReceiver) {
    rx_enabled_ = false;
    rx_ready_ = false;
  }
  if (value & kResetTransmitter) {
    tx_enabled_ = false;
    thr_full_ = false;
    shifting_ = false;
    // Without this, transmit_done() would still deliver the aborted character.
    chip_.events().cancel(transmit_end_);
  }
  // Disabling wins when both bits of a pair are written.
  if (value & kReceiverDisable) {
    rx_enabled_ = false;
  } else if (value & kReceiverEnable) {
    rx_enabled_ = true;
  }
  if (value & kTransmitterDisable) {
    tx_enabled_ = false;
  } else if (value & kTransmitterEnable) {
    tx_enabled_ = true;
  }
  if (value & kResetStatus) errors_ = 0;
}

// On an idle line the first byte moves straight to the shifter and THR is free again. A second
// byte waits in THR, and a third replaces it and counts as an overwrite.
void Uart::write_holding(uint32_t value) {
  if (!tx_enabled_) [[unlikely]]
    fail_with("UART_THR written while the transmitter is disabled");
  if (thr_full_) ++transmit_overwrites_;
  thr_ = static_cast<uint8_t>(value);
  thr_full_ = true;
  start_shift();
  update_outputs();
}

uint32_t Uart::read_holding() {
  rx_ready_ = false;
  update_outputs();
  return rhr_;
}

// Does not look at tx_enabled_, which lets a byte waiting in THR go out after TXDIS.
void Uart::start_shift() {
  if (shifting_ || !thr_full_) return;
  if (cd_ == 0) [[unlikely]]
    fail_with("a character is to be sent while UART_BRGR.CD is 0 (baud clock off)");
  shift_ = thr_;
  thr_full_ = false;
  shifting_ = true;
  chip_.events().schedule_in(transmit_end_, character_cycles());
}

void Uart::transmit_done() {
  // Must be cleared before start_shift(), which returns at once while it is set. The sink also
  // comes first, because start_shift() overwrites shift_.
  shifting_ = false;
  ++characters_sent_;
  if (transmit_sink_) transmit_sink_(shift_);
  start_shift();
  update_outputs();
}

size_t Uart::send_to_receiver(const uint8_t* bytes, size_t count) {
  // With 65530 bytes waiting there is room for 6, so an offer of 10 takes 6 and the caller keeps
  // the rest.
  const size_t taken = count < line_room() ? count : line_room();
  line_queue_.insert(line_queue_.end(), bytes, bytes + taken);
  // If a character is already on the line, line_character_done() will chain to the new bytes.
  if (!receive_end_.scheduled()) start_line_character();
  return taken;
}

// The byte on the line stays at the front of the queue until its event fires, so it still counts
// as waiting. At 150 MHz and 115200 baud it takes 13020.83 cycles, rounded to 13021.
void Uart::start_line_character() {
  while (!line_queue_.empty()) {
    const double baud = line_baud_ > 0.0 ? line_baud_ : programmed_baud();
    if (baud > 0.0) {
      const double cycles = static_cast<double>(chip_.mck_hz()) * kBitsPerCharacter / baud;
      chip_.events().schedule_in(receive_end_, static_cast<Cycles>(std::llround(cycles)));
      return;
    }
    // Neither end has a rate: the receiver has no baud clock and cannot take anything.
    line_queue_.pop_front();
    ++lost_receiver_off_;
  }
}

// Judged with the enable and divider in force when the character ends. With 115741 programmed, a
// line at 115200 is off by 541, well inside the tolerance of about 2894.
void Uart::line_character_done() {
  const uint8_t byte = line_queue_.front();
  line_queue_.pop_front();
  const double programmed = programmed_baud();
  const double line = line_baud_ > 0.0 ? line_baud_ : programmed;
  if (!rx_enabled_ || programmed == 0.0) {
    ++lost_receiver_off_;
  } else if (std::fabs(line - programmed) > kBaudTolerance * programmed || injected_framing_ > 0) {
    // A real rate mismatch also uses up one injected error.
    if (injected_framing_ > 0) --injected_framing_;
    ++framing_errors_;
    errors_ |= kFraming;
  } else if (injected_overruns_ > 0 && !line_queue_.empty()) {
    // The next character lands on this one before it was read: this one is lost.
    --injected_overruns_;
    // An injected overrun needs a following byte in the queue; without one it stays pending and
    // this byte is received normally.
    ++overruns_;
    errors_ |= kOverrun;
  } else {
    // Here the unread byte is the one lost: the new one replaces it, and both have been counted as
    // received.
    if (rx_ready_) {
      ++overruns_;
      errors_ |= kOverrun;
    }
    rhr_ = byte;
    rx_ready_ = true;
    ++characters_received_;
  }
  update_outputs();
  start_line_character();
}

}  // namespace vchip
