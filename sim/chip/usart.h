// USART in SPI master mode (USART0..2 on SAM E70; the same block is USART0/1 on SAM4E).
//
// Modelled: US_MR in SPI master mode (USART_MODE 0xE, clock from MCK or MCK/DIV, 5..8-bit
// characters, CPOL/CPHA, CLKO), US_BRGR CD, character timing of bits x CD (x DIV) MCK
// cycles, TXRDY/TXEMPTY with a one-character holding register in front of the shifter,
// RXRDY/OVRE with US_RHR cleared by its read, US_CR resets, enables and disables, FCS/RCS
// forcing and releasing the chip-select line (NSS, the RTS pin), IER/IDR/IMR with the
// interrupt line on (CSR & IMR), write protection of MR/BRGR/RTOR/TTGR (key "USA").
// A connected SPI slave exchanges one character per character sent; the NSS level is
// readable with a change callback.
//
// Stopped with a message (not modelled): the asynchronous, synchronous, RS485, IrDA, LIN
// and SPI slave modes, SCK or PCK as the clock, 9-bit characters, loop-back modes, the
// fractional divider, a transfer while chip select is not forced (the automatic
// per-character chip select), and a THR write while TXRDY is 0.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "event_queue.h"
#include "peripheral.h"

namespace vchip {

// One character on the SPI bus, as the slave sees it.  Times are absolute MCK cycles.
struct SpiCharacter {
  uint16_t mosi = 0;      // the character the master shifts out
  unsigned bits = 8;      // character length
  unsigned spi_mode = 0;  // usual numbering: CPOL * 2 + CPHA (CPHA 1 = sample on the trailing edge)
  Cycles start_cycles = 0;       // the shifter starts
  Cycles first_edge_cycles = 0;  // first SCK edge
  Cycles last_edge_cycles = 0;   // last SCK edge
  Cycles end_cycles = 0;         // the character is complete (RXRDY)
  Cycles bit_cycles = 0;         // one SCK period
  bool chip_select_low = false;  // NSS during the character
};

class Usart : public Peripheral {
 public:
  // The slave is called when a character starts and returns the character it shifts out
  // on MISO during it (a slave's answer cannot depend on the bits it is still receiving).
  using SpiSlave = std::function<uint16_t(const SpiCharacter&)>;
  // Called with the new NSS level (true = high, released) and the time of the change.
  using ChipSelectObserver = std::function<void(bool high, Cycles when)>;

  // `id` is the PMC clock id, which is also the interrupt line.
  Usart(Chip& chip, unsigned index, uint32_t base, unsigned id);
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;

  // Board side.
  void connect_spi_slave(SpiSlave slave) { slave_ = std::move(slave); }
  void on_chip_select(ChipSelectObserver observer) {
    nss_observers_.push_back(std::move(observer));
  }
  bool chip_select_high() const { return nss_high_; }
  // A stalled shifter (its serial clock stopped): the character being sent, and any sent
  // while stalled, never completes, so TXRDY and RXRDY stay as they are.  Released, a
  // character in the shifter takes its whole time again from then.
  void set_shifter_stalled(bool stalled);
  bool shifter_stalled() const { return stalled_; }
  // What MISO reads when no slave is connected (a pulled-up, undriven line).
  static constexpr uint16_t kUndrivenMiso = 0x1FF;

  // State for tests and summaries.
  unsigned index() const { return index_; }
  uint32_t mode_register() const { return mr_; }
  uint32_t clock_divider() const { return brgr_ & 0xFFFFu; }
  bool spi_master() const { return (mr_ & 0xFu) == 0xEu; }
  unsigned spi_mode() const;
  unsigned character_bits() const { return 5u + ((mr_ >> 6) & 3u); }
  Cycles bit_cycles() const;
  bool transmitter_enabled() const { return tx_enabled_; }
  bool receiver_enabled() const { return rx_enabled_; }
  uint64_t characters_sent() const { return characters_sent_; }
  uint64_t overruns() const { return overruns_; }

 private:
  uint32_t status() const;
  void control(uint32_t value);
  void set_mode(uint32_t value);
  void write_holding(uint32_t value);
  void start_character(uint16_t character);
  void end_character();
  void set_chip_select_high(bool high);
  void reset_transmitter();
  void reset_receiver();
  void update_irq();

  unsigned index_;
  unsigned id_;
  uint32_t mr_ = 0;
  uint32_t imr_ = 0;
  uint32_t brgr_ = 0;
  uint32_t rtor_ = 0;
  uint32_t ttgr_ = 0;
  uint32_t wpmr_ = 0;
  bool tx_enabled_ = false;
  bool rx_enabled_ = false;
  bool holding_full_ = false;  // a character waits in THR
  uint16_t holding_ = 0;
  bool shifting_ = false;       // the shifter is sending a character
  uint16_t miso_of_shift_ = 0;  // what the slave returned for the character in the shifter
  bool rxrdy_ = false;
  bool ovre_ = false;
  uint16_t rhr_ = 0;
  bool nss_high_ = true;
  bool stalled_ = false;
  SpiSlave slave_;
  std::vector<ChipSelectObserver> nss_observers_;
  Event character_end_;
  uint64_t characters_sent_ = 0;
  uint64_t overruns_ = 0;
};

}  // namespace vchip
