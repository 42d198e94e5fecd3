// UART (SAM E70 UART0..4 layout): an 8N1 serial line with a holding register and a shift
// register on each side.
//
// Modelled: CR (reset, enable and disable of receiver and transmitter, RSTSTA), MR
// (FILTER recorded; no parity, normal channel mode and the peripheral clock as baud source
// are the only modes modelled), BRGR (baud = MCK / (16 * CD)), SR with RXRDY, TXRDY, OVRE,
// FRAME and TXEMPTY, RHR/THR, IER/IDR/IMR with the interrupt line level (SR & IMR), and
// write protection of MR and BRGR through WPMR.  A character takes 10 bit times: the
// transmitter hands each finished character to the line's sink; characters the line
// brings in complete one after another at the line's rate and land in RHR, with OVRE when
// RHR still held the previous one.  The DMA requests follow TXRDY (transmit) and RXRDY
// (receive).
//
// Knowingly simplified: TXDIS lets the characters already written finish; a character
// whose line rate differs from the programmed rate by more than 2.5 % is received as a
// framing error and not stored; noise, break and the comparison function are not modelled.
//
// SAM4E (UartOptions::pdc): the UART carries a PDC at offset 0x100 (see pdc.h) that its
// TXRDY and RXRDY request, and SR adds the PDC's ENDRX (3), ENDTX (4), TXBUFE (11) and
// RXBUFF (12), which IER/IDR/IMR also take.  The SAM4E UART has no write protection
// register (UartOptions::write_protection false: WPMR stops the run like any other
// register that is not there).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "event_queue.h"
#include "peripheral.h"

namespace vchip {

class DmaRequestLines;
class Pdc;

struct UartOptions {
  bool pdc = false;              // the SAM4E's PDC at offset 0x100
  bool write_protection = true;  // UART_WPMR / UART_WPSR at 0xE4 / 0xE8 (SAM E70)
};

class Uart : public Peripheral {
 public:
  // Characters from the line that may wait to be received; the far end holds back the rest.
  static constexpr size_t kLineQueueLimit = 64 * 1024;
  static constexpr unsigned kBitsPerCharacter = 10;  // start, 8 data, stop

  // `dma` may be null (no DMA requests); `tx_request` / `rx_request` are its line numbers.
  Uart(Chip& chip, std::string name, uint32_t base, unsigned id, DmaRequestLines* dma,
       unsigned tx_request, unsigned rx_request, UartOptions options = {});
  ~Uart() override;
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;

  // --- The line's far end (sim/link connects a host here). ---
  // Called when a character's stop bit has ended on the transmit line.
  void set_transmit_sink(std::function<void(uint8_t)> sink) { transmit_sink_ = std::move(sink); }
  // Rate at which the far end sends; 0 (the default) means "the programmed rate".
  void set_line_baud(double baud) { line_baud_ = baud; }
  double line_baud() const { return line_baud_; }
  // Puts characters on the receive line; they complete one after another, each 10 bit
  // times after the previous one (or after now when the line was idle).  Returns how many
  // were taken: none beyond kLineQueueLimit waiting.
  size_t send_to_receiver(const uint8_t* bytes, size_t count);
  size_t line_room() const { return kLineQueueLimit - line_queue_.size(); }
  size_t line_waiting() const { return line_queue_.size(); }
  // Fault injections on the receive line: each of the next `count` characters arrives
  // with a bad stop bit (framing error, the character is lost), or is overwritten by the
  // one after it before anything read it (overrun, it is lost).
  void inject_framing_errors(unsigned count) { injected_framing_ += count; }
  void inject_overruns(unsigned count) { injected_overruns_ += count; }

  // --- State and counters for tests, summaries and scenarios. ---
  double programmed_baud() const;
  Cycles character_cycles() const { return 16ull * cd_ * kBitsPerCharacter; }
  bool receiver_enabled() const { return rx_enabled_; }
  bool transmitter_enabled() const { return tx_enabled_; }
  uint32_t status() const;
  uint64_t characters_sent() const { return characters_sent_; }
  uint64_t characters_received() const { return characters_received_; }
  uint64_t overruns() const { return overruns_; }
  uint64_t framing_errors() const { return framing_errors_; }
  // Characters that reached a disabled receiver or one without a baud clock.
  uint64_t characters_lost_receiver_off() const { return lost_receiver_off_; }
  // Characters written to THR while it was still full (the earlier one is overwritten).
  uint64_t transmit_overwrites() const { return transmit_overwrites_; }
  // The PDC block (null without UartOptions::pdc).
  Pdc* pdc() const { return pdc_.get(); }

 private:
  void control(uint32_t value);
  void write_holding(uint32_t value);
  // Every write but THR's.
  [[gnu::noinline]] void write_other(uint32_t offset, uint32_t value, unsigned bytes);
  uint32_t read_holding();
  void start_shift();
  void transmit_done();
  void start_line_character();
  void line_character_done();
  void update_outputs();
  bool is_protected(uint32_t offset) const;
  // fail() with the message built out of line: the character paths then need no frame.
  [[noreturn]] [[gnu::noinline, gnu::cold]] void fail_with(const char* why) const;

  unsigned id_;
  UartOptions options_;
  std::unique_ptr<Pdc> pdc_;
  DmaRequestLines* dma_;
  unsigned tx_request_;
  unsigned rx_request_;
  uint32_t mr_ = 0;
  uint32_t brgr_ = 0;
  uint32_t cd_ = 0;
  uint32_t imr_ = 0;
  uint32_t wpmr_ = 0;
  uint32_t errors_ = 0;  // OVRE, FRAME
  unsigned injected_framing_ = 0;
  unsigned injected_overruns_ = 0;
  bool rx_enabled_ = false;
  bool tx_enabled_ = false;
  bool rx_ready_ = false;
  uint8_t rhr_ = 0;
  bool thr_full_ = false;
  uint8_t thr_ = 0;
  bool shifting_ = false;
  uint8_t shift_ = 0;
  bool tx_request_level_ = false;
  bool rx_request_level_ = false;
  double line_baud_ = 0.0;
  std::deque<uint8_t> line_queue_;
  std::function<void(uint8_t)> transmit_sink_;
  uint64_t characters_sent_ = 0;
  uint64_t characters_received_ = 0;
  uint64_t overruns_ = 0;
  uint64_t framing_errors_ = 0;
  uint64_t lost_receiver_off_ = 0;
  uint64_t transmit_overwrites_ = 0;
  Event transmit_end_;
  Event receive_end_;
};

}  // namespace vchip
