// Quad SPI controller (QSPI) of the SAM E70, used as a plain SPI master (QSPI_MR.SMM 0).
//
// Modelled: QSPI_CR (QSPIEN, QSPIDIS, SWRST, LASTXFER), QSPI_MR (SMM, LLB, WDRBT, CSMODE,
// NBBITS, DLYBCT, DLYCS), QSPI_SCR (CPOL, CPHA, SCBR, DLYBS), QSPI_TDR/QSPI_RDR with a
// one-word transmit holding register in front of the shifter, QSPI_SR (RDRF, TDRE, TXEMPTY,
// OVRES and CSR cleared on read, CSS, QSPIENS), IER/IDR/IMR with the interrupt (line 43)
// on SR & IMR, write protection (key "QSP") of MR, SCR, IAR, ICR, IFR, SMR and SKR, and the
// DMA requests: transmit (request 5) while TDRE is set, receive (request 6) while RDRF is
// set.  The DMA may read QSPI_RDR and write QSPI_TDR as halfwords.
//
// Timing, in MCK cycles: a word written while the shifter is idle starts after one cycle
// (its data leaves QSPI_TDR, so TDRE sets again); QSCK = MCK / (SCBR + 1); with chip select
// raised, it falls no earlier than DLYCS cycles after it rose, and the first clock edge
// follows DLYBS cycles after it falls (half a clock period for DLYBS 0); a word of NBBITS
// bits takes NBBITS clock periods; consecutive words without chip select raised are DLYBCT
// x 32 cycles apart.  Chip select rises after each word in CSMODE 2 (systematically), after
// the word written with LASTXFER in CSMODE 1, and in CSMODE 0 when no new word was written
// before the end of the transfer.  With WDRBT a word waits until QSPI_RDR has been read.
//
// Pins (port A): QCS PA11, QIO0 (MOSI) PA13, QIO1 (MISO) PA12, QSCK PA14, each taken by the
// QSPI only when given to peripheral function A.  A connected slave is called once per word
// (SpiCharacter, as for the USART) with the word it sees on MOSI (the PA13 pin level on
// every bit when PA13 stays with the port) and returns its MISO word; it is not called
// when QCS or QSCK is not given to the QSPI.  MISO reads all ones with no slave (pull-up)
// and when PA12 is not given to the QSPI.  LLB (local loopback) returns the MOSI word.
//
// Stopped with a message (not modelled): the serial-memory mode (instruction frames,
// QSPI_IAR/ICR/IFR beyond storage, scrambling), a QSPI_TDR write while the QSPI is disabled
// or while TDRE is 0.  Simplified: QSPIDIS takes effect at once (a word being shifted
// finishes); clock polarity and phase are passed to the slave but not checked.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "event_queue.h"
#include "peripheral.h"
#include "usart.h"

namespace vchip {

class Pio;
class Xdmac;

class Qspi : public Peripheral {
 public:
  static constexpr unsigned kTxRequest = 5;
  static constexpr unsigned kRxRequest = 6;
  static constexpr unsigned kChipSelectPin = 11;
  static constexpr unsigned kMisoPin = 12;
  static constexpr unsigned kMosiPin = 13;
  static constexpr unsigned kClockPin = 14;
  static constexpr uint16_t kUndrivenMiso = 0xFFFF;

  using SpiSlave = Usart::SpiSlave;
  using ChipSelectObserver = Usart::ChipSelectObserver;

  // `dma` may be null (no DMA requests); `pins` is port A (may be null: pins not checked).
  // The requests go straight to the XDMAC: they change on every word.
  Qspi(Chip& chip, uint32_t base, unsigned id, Xdmac* dma, Pio* pins);
  // Out of line: dma_read and dma_write, which fall back on them, stay a test and a jump.
  [[gnu::noinline]] uint32_t read(uint32_t offset, unsigned bytes) override;
  [[gnu::noinline]] void write(uint32_t offset, uint32_t value, unsigned bytes) override;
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
  uint32_t serial_clock_register() const { return scr_; }
  unsigned clock_divider() const { return (scr_ >> 8) & 0xFFu; }  // SCBR
  Cycles bit_cycles() const { return clock_divider() + 1u; }
  unsigned word_bits() const;
  unsigned chip_select_mode() const { return (mr_ >> 4) & 0x3u; }
  uint64_t words_transferred() const { return words_transferred_; }
  uint64_t words_not_reaching_slave() const { return words_not_reaching_slave_; }
  uint64_t overruns() const { return overruns_; }

 private:
  uint32_t status() const;
  void control(uint32_t value);
  void reset();
  void write_transmit(uint32_t value);
  // The reason a QSPI_TDR write cannot be taken, in the order write_transmit tests them.
  [[noreturn, gnu::cold, gnu::noinline]] void fail_transmit() const;
  uint32_t read_receive();
  void schedule_next_word();
  void start_word();
  void end_word();
  // Out of line, so that end_word builds no message and needs no frame for one.
  [[noreturn, gnu::cold, gnu::noinline]] void fail_reserved_chip_select_mode() const;
  void set_chip_select_low(bool low);
  bool pin_is_qspi(unsigned pin) const;
  uint16_t mosi_seen_by_slave(uint16_t word) const;
  bool is_protected(uint32_t offset) const;
  // Each request follows the state it stands for (TDRE, RDRF): update_requests() after a
  // control change or reset, the others with the level a word path has just made.
  void update_requests();
  void set_tx_request(bool tx);
  void set_rx_request(bool rx);
  // After a status change: restates the line only while an interrupt is enabled.
  void update_irq();
  // Sets the line from SR & IMR: at every IMR change and the reset, so that a masked
  // QSPI's line is known to be low.
  [[gnu::noinline]] void state_irq();
  // The word's shape from QSPI_MR and QSPI_SCR, worked out when either is written.
  void update_word_shape();
  // Which of the pins the QSPI has, looked up again only when port A's configuration changed.
  void update_pin_cache();
  void look_up_pins();

  unsigned id_;
  Xdmac* dma_;
  Pio* pins_;
  bool enabled_ = false;
  uint32_t mr_ = 0;
  uint32_t scr_ = 0;
  uint32_t imr_ = 0;
  uint32_t iar_ = 0, icr_ = 0, ifr_ = 0, smr_ = 0, skr_ = 0;
  uint32_t wpmr_ = 0;
  // From update_word_shape().
  unsigned shape_bits_ = 8;
  uint32_t shape_word_mask_ = 0xFFu;
  Cycles shape_bit_cycles_ = 1;
  Cycles shape_last_edge_ = 0;    // the last edge is this long before the word ends
  Cycles shape_first_edge_ = 1;   // from chip select falling to the first clock edge
  Cycles shape_word_cycles_ = 8;  // from the first clock edge to the end of the word
  // What the slave is shown: the shape's fields set with it, a word's own at its start.
  SpiCharacter character_;
  // From look_up_pins(), valid while port A's configuration serial is pin_serial_ (a
  // serial the port never shows until the first look-up).
  static constexpr uint64_t kNoPinSerial = ~uint64_t{0};
  uint64_t pin_serial_ = kNoPinSerial;
  bool slave_clocked_ = true;  // QCS and QSCK are the QSPI's
  bool mosi_is_qspi_ = true;
  bool miso_is_qspi_ = true;
  bool tdr_full_ = false;
  uint16_t tdr_ = 0;
  bool tdr_lastxfer_ = false;    // LASTXFER was written for the word in QSPI_TDR
  bool shift_lastxfer_ = false;  // ... for the word being shifted
  bool shifting_ = false;
  uint16_t shift_miso_ = 0;
  bool rdrf_ = false;
  uint16_t rdr_ = 0;
  bool ovres_ = false;
  bool cs_rose_ = false;  // SR.CSR
  bool cs_low_ = false;
  Cycles cs_rise_cycles_ = 0;
  Cycles transfer_end_cycles_ = 0;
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
