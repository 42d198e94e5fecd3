// Serial peripheral interface (SPI) of the SAM4E, as a master, with its PDC (pdc.h).
//
// Modelled: SPI_CR (SPIEN, SPIDIS, SWRST, LASTXFER), SPI_MR (MSTR, PS, PCSDEC, MODFDIS,
// WDRBT, LLB, PCS, DLYBCS), SPI_TDR with a one-word holding register in front of the
// shifter, SPI_RDR, SPI_SR (RDRF, TDRE, TXEMPTY, SPIENS; OVRES, MODF, NSSR and UNDES cleared
// on read; the PDC's ENDRX 4, ENDTX 5, RXBUFF 6, TXBUFE 7), IER/IDR/IMR with the interrupt
// on SR & IMR, SPI_CSR0..3 (CPOL, NCPHA, CSNAAT, CSAAT, BITS 8..16, SCBR, DLYBS, DLYBCT),
// write protection (key "SPI", protecting MR and CSR0..3; the key is unconfirmed) and the
// PDC at 0x100, whose transmit request is TDRE and receive request RDRF, moving 8-bit
// transfers as bytes and longer ones as halfwords.
//
// Timing, in MCK cycles: a word written while the shifter is idle starts after one cycle
// (TDRE sets again); with the chip select high, it falls no earlier than DLYBCS cycles
// after it rose (at least 1); the first clock edge follows DLYBS cycles after it falls (half
// a clock period for DLYBS 0); a word of BITS bits takes BITS clock periods of SCBR cycles;
// consecutive words under one chip select are DLYBCT x 32 cycles apart.  The chip select
// rises after every word with CSNAAT, after a word when no new word waits (CSAAT clear),
// or only at LASTXFER (CSAAT set).  With WDRBT a word waits until SPI_RDR has been read.
//
// Pins (port A, peripheral A): NPCS0 PA11, MISO PA12, MOSI PA13, SPCK PA14.  A connected
// slave (Usart::SpiSlave, called once per word with SpiCharacter) is not called unless
// NPCS0 and SPCK are given to the SPI (counted); without PA13 it sees the pin's port
// level on every bit; MISO reads all ones without a slave or without PA12.  LLB returns
// the MOSI word.
//
// Stopped with a message (not modelled): slave mode, variable peripheral select,
// chip-select decoding, a fixed PCS other than NPCS0, a TDR write while the SPI is
// disabled or with TDRE 0, a word with SCBR 0.  Simplified: SPIDIS takes effect at once (a
// word being shifted finishes); mode faults never occur; clock polarity and phase are
// passed to the slave, not checked.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "event_queue.h"
#include "pdc.h"
#include "peripheral.h"
#include "usart.h"

namespace vchip {

class Pio;

class Spi : public Peripheral {
 public:
  static constexpr unsigned kChipSelectPin = 11;
  static constexpr unsigned kMisoPin = 12;
  static constexpr unsigned kMosiPin = 13;
  static constexpr unsigned kClockPin = 14;
  static constexpr uint16_t kUndrivenMiso = 0xFFFF;
  using SpiSlave = Usart::SpiSlave;
  using ChipSelectObserver = Usart::ChipSelectObserver;

  // `pins` is port A (may be null: pins not checked).
  Spi(Chip& chip, uint32_t base, unsigned id, Pio* pins);
  ~Spi() override;
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  uint32_t dma_read(uint32_t offset, unsigned bytes) override;
  void dma_write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;

  // Board side.
  void connect_spi_slave(SpiSlave slave) { slave_ = std::move(slave); }
  void on_chip_select(ChipSelectObserver observer) { cs_observers_.push_back(std::move(observer)); }
  bool chip_select_high() const { return !cs_low_; }

  // State for tests and summaries.
  bool enabled() const { return enabled_; }
  uint32_t mode_register() const { return mr_; }
  uint32_t chip_select_register(unsigned n) const { return csr_.at(n); }
  unsigned word_bits() const;
  Cycles bit_cycles() const { return (csr_[0] >> 8) & 0xFFu; }
  Pdc& pdc() { return *pdc_; }
  uint64_t words_transferred() const { return words_transferred_; }
  uint64_t words_not_reaching_slave() const { return words_not_reaching_slave_; }
  uint64_t overruns() const { return overruns_; }

 private:
  uint32_t status() const;
  void control(uint32_t value);
  void reset();
  void set_mode(uint32_t value);
  void write_transmit(uint32_t value);
  uint32_t read_receive();
  void schedule_next_word();
  void start_word();
  void end_word();
  void set_chip_select_low(bool low);
  bool pin_is_spi(unsigned pin) const;
  uint16_t mosi_seen_by_slave(uint16_t word) const;
  bool is_protected(uint32_t offset) const;
  void update_outputs();

  unsigned id_;
  Pio* pins_;
  std::unique_ptr<Pdc> pdc_;
  bool enabled_ = false;
  uint32_t mr_ = 0;
  std::array<uint32_t, 4> csr_{};
  uint32_t imr_ = 0;
  uint32_t wpmr_ = 0;
  bool tdr_full_ = false;
  uint16_t tdr_ = 0;
  bool tdr_lastxfer_ = false;
  bool shift_lastxfer_ = false;
  bool shifting_ = false;
  uint16_t shift_mosi_ = 0;
  uint16_t shift_miso_ = 0;
  bool rdrf_ = false;
  uint16_t rdr_ = 0;
  bool ovres_ = false;
  bool lastxfer_pending_ = false;  // SPI_CR.LASTXFER: raise the chip select after this word
  bool cs_low_ = false;
  Cycles cs_rise_cycles_ = 0;
  Cycles word_end_cycles_ = 0;
  bool tx_request_level_ = false;
  bool rx_request_level_ = false;
  SpiSlave slave_;
  std::vector<ChipSelectObserver> cs_observers_;
  Event word_start_;
  Event word_end_;
  uint64_t words_transferred_ = 0;
  uint64_t words_not_reaching_slave_ = 0;
  uint64_t overruns_ = 0;
};

}  // namespace vchip
