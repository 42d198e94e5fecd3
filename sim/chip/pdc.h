// Peripheral DMA controller (PDC) of the SAM4E: the transfer block that sits at offset
// 0x100 of a DMA-capable peripheral (UART, SPI, ...) and moves data between memory and
// that peripheral's holding registers.  It is not a model on the bus of its own: the
// peripheral that owns it hands it the accesses to its window's 0x100..0x127 and drives
// its two request lines (transmit: the holding register has room; receive: a datum waits).
//
// Modelled: RPR/RCR, TPR/TCR, RNPR/RNCR, TNPR/TNCR (counters 16 bits, counting transfers
// of the owner's width: 1, 2 or 4 bytes), PTCR (RXTEN, RXTDIS, TXTEN, TXTDIS; disable wins)
// and PTSR.  While a direction is enabled, its counter is non-zero and its request line
// is high, one transfer is made kLatencyCycles later; the pointer advances, the counter
// counts down, and a counter that reaches 0 takes the next pointer and counter (if the
// next counter is non-zero).  A next counter written while the counter is 0 is taken at
// once.  Every datum goes through Chip::master_read/master_write, so a pointer outside
// the firmware's data stops the run.
//
// Flags for the owner's status register: ENDRX/ENDTX are set when the counter reaches 0
// by a transfer and cleared by writing a non-zero value to the counter or the next
// counter; RXBUFF/TXBUFE are set while both counters are 0.  After reset the counters
// are 0, so all four flags read 1 (assumed: the chip's reset value of these status bits
// is not confirmed by our facts).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "event_queue.h"
#include "peripheral.h"
#include "xdmac.h"

namespace vchip {

struct PdcLayout {
  bool has_receive = true;
  bool has_transmit = true;
  uint32_t receive_register = 0;   // owner offset the receive side reads (RHR, RDR)
  uint32_t transmit_register = 0;  // owner offset the transmit side writes (THR, TDR)
};

class Pdc : public DmaRequestLines {
 public:
  static constexpr uint32_t kBlockOffset = 0x100;
  static constexpr uint32_t kBlockEnd = 0x128;
  static constexpr unsigned kTransmitLine = 0;
  static constexpr unsigned kReceiveLine = 1;
  // From a request (or the write that makes a transfer possible) to the datum moving.
  static constexpr Cycles kLatencyCycles = 2;

  // `status_changed` is called whenever a flag may have changed (the owner updates its
  // interrupt line).
  Pdc(Chip& chip, Peripheral& owner, PdcLayout layout, std::function<void()> status_changed);

  static bool in_block(uint32_t offset) { return offset >= kBlockOffset && offset < kBlockEnd; }
  // Offsets are the owner's (0x100 .. 0x124).
  uint32_t read(uint32_t offset);
  void write(uint32_t offset, uint32_t value);
  std::string register_name(uint32_t offset) const;

  // Bytes per transfer (the owner's character or word size).
  void set_transfer_bytes(unsigned bytes) { transfer_bytes_ = bytes; }
  unsigned transfer_bytes() const { return transfer_bytes_; }

  // DmaRequestLines: kTransmitLine / kReceiveLine.
  void set_request(unsigned line, bool high) override;

  bool end_of_receive() const { return endrx_; }
  bool receive_buffer_full() const { return rcr_ == 0 && rncr_ == 0; }
  bool end_of_transmit() const { return endtx_; }
  bool transmit_buffer_empty() const { return tcr_ == 0 && tncr_ == 0; }
  bool receive_enabled() const { return rx_enabled_; }
  bool transmit_enabled() const { return tx_enabled_; }
  uint32_t transmit_counter() const { return tcr_; }
  uint32_t receive_counter() const { return rcr_; }
  uint64_t transfers() const { return transfers_; }

 private:
  void check(bool transmit);
  void transfer_transmit();
  void transfer_receive();
  bool transmit_possible() const { return tx_enabled_ && tx_request_ && tcr_ != 0; }
  bool receive_possible() const { return rx_enabled_ && rx_request_ && rcr_ != 0; }

  Chip& chip_;
  Peripheral& owner_;
  PdcLayout layout_;
  std::function<void()> status_changed_;
  std::string master_name_;
  unsigned transfer_bytes_ = 1;
  uint32_t rpr_ = 0, rcr_ = 0, tpr_ = 0, tcr_ = 0;
  uint32_t rnpr_ = 0, rncr_ = 0, tnpr_ = 0, tncr_ = 0;
  bool rx_enabled_ = false, tx_enabled_ = false;
  bool rx_request_ = false, tx_request_ = false;
  bool endrx_ = true, endtx_ = true;
  uint64_t transfers_ = 0;
  Event transmit_event_;
  Event receive_event_;
};

}  // namespace vchip
