// Two-wire interface TWIHS0 of the SAM E70 as an I2C master, with I2C slave parts attached
// by their 7-bit address.
//
// Modelled: TWIHS_CR (START, STOP, MSEN, MSDIS, SVDIS, HSDIS, SMBDIS, PECDIS, ACMDIS,
// THRCLR, LOCKCLR, FIFODIS, SWRST; bits 18, 19 and 21, which name nothing, are accepted
// without effect), TWIHS_MMR (IADRSZ, MREAD, DADR), TWIHS_IADR, TWIHS_CWGR (CLDIV, CHDIV,
// CKDIV; HOLD recorded), TWIHS_SR (TXCOMP, RXRDY, TXRDY, OVRE, NACK; OVRE and NACK cleared
// on read), IER/IDR/IMR with the interrupt (line 19) on SR & IMR, TWIHS_RHR (read clears
// RXRDY), TWIHS_THR, TWIHS_SMR/SMBTR/FILTR/SWMR as stored values, and write protection (key
// "TWI") of SMR, CWGR, SMBTR, FILTR and SWMR.  TWIHS_MMR and TWIHS_IADR are not protected:
// the firmware switches the direction of each transfer with the protection on.
//
// Master transfers: writing TWIHS_THR with the bus idle starts a write (start condition,
// the address with the write bit, the IADRSZ internal-address bytes most significant
// first, then the data bytes); CR.START starts a read (for IADRSZ > 0 a write of the
// internal address, a repeated start and the address with the read bit; then data bytes)
// or, with MREAD clear, a write that waits for TWIHS_THR.  STOP ends a write once THR is
// empty after the current byte, and makes the byte being read the last one (the master
// does not acknowledge it).  A byte not acknowledged (no slave at the address, a slave that
// refuses, or TWD0/TWCK0 not given to the TWIHS) ends the transfer with a stop; NACK and
// TXCOMP set together when that stop is complete, and TXRDY sets (the byte in THR is
// dropped).  TXRDY clears when THR is written and sets when its byte goes into the shifter.
// RXRDY sets when a byte has been read (OVRE if the previous one was unread); a read of
// more bytes waits while RXRDY is set.  TXCOMP clears when a transfer starts and sets when
// its stop condition is complete.
//
// Timing: one bit takes (CLDIV x 2^CKDIV + 3) + (CHDIV x 2^CKDIV + 3) MCK cycles (low and
// high phase); a start condition with the address byte and its acknowledge takes 10 bit
// times, every other byte with its acknowledge 9, a stop 1.  Slaves are called at the end
// of each byte's acknowledge bit.
//
// Stopped with a message (not modelled): slave mode (SVEN), high-speed mode, SMBus, PEC,
// alternative command mode, quick commands, the bus CLEAR command, the FIFO, a START while
// a transfer is in progress, TWIHS_MMR or TWIHS_IADR changed while a transfer is in
// progress, a TWIHS_THR write while TXRDY is 0 or in read mode, and transfers with the
// master disabled.  Simplified: no arbitration (single master), no clock stretching by
// slaves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "event_queue.h"
#include "peripheral.h"

namespace vchip {

class Pio;

// A part on the I2C bus, as the master's transfers reach it.
class I2cSlave {
 public:
  virtual ~I2cSlave() = default;
  // A start or repeated start addressed to this slave; true acknowledges.
  virtual bool on_address(bool read) = 0;
  // A byte written by the master; true acknowledges.
  virtual bool on_write(uint8_t byte) = 0;
  // The next byte the master reads; `master_acknowledges` is false for the last one.
  virtual uint8_t on_read(bool master_acknowledges) = 0;
  // The stop condition that ends a transfer addressed to this slave.
  virtual void on_stop() = 0;
};

// One transfer as it went over the bus, for tests and traces.
struct I2cTransfer {
  uint8_t device = 0;  // 7-bit address
  bool read = false;
  std::vector<uint8_t> written;  // internal-address bytes, then the data bytes written
  std::vector<uint8_t> read_bytes;
  bool not_acknowledged = false;
  Cycles start_cycles = 0;
  Cycles end_cycles = 0;  // the stop condition is complete
};

class Twihs : public Peripheral {
 public:
  static constexpr unsigned kDataPin = 3;   // TWD0 = PA3
  static constexpr unsigned kClockPin = 4;  // TWCK0 = PA4

  using TransferObserver = std::function<void(const I2cTransfer&)>;

  // `pins` is port A (may be null: pins not checked).
  Twihs(Chip& chip, std::string name, uint32_t base, unsigned id, Pio* pins);
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;

  // Board side.  One slave per address; detaching takes it off the bus at once.
  void attach(uint8_t address, I2cSlave& slave);
  void detach(uint8_t address);
  bool attached(uint8_t address) const { return slaves_.count(address) != 0; }
  void on_transfer(TransferObserver observer) { observers_.push_back(std::move(observer)); }

  // State for tests and summaries.
  bool master_enabled() const { return master_enabled_; }
  bool busy() const { return phase_ != Phase::kIdle; }
  uint32_t master_mode_register() const { return mmr_; }
  uint32_t clock_waveform_register() const { return cwgr_; }
  Cycles bit_cycles() const;
  double bus_hz() const;
  uint64_t transfers() const { return transfers_; }
  uint64_t not_acknowledged_transfers() const { return nacked_transfers_; }

 private:
  enum class Phase {
    kIdle,
    kAddress,
    kInternalAddress,
    kReadAddress,
    kWriteData,
    kWaitData,
    kReadData,
    kWaitRead,
    kStop
  };

  uint32_t status() const;
  void control(uint32_t value);
  void reset();
  void write_holding(uint32_t value);
  void begin_transfer(bool read);
  void bus_step();
  void next_write_byte();
  void schedule_bits(Phase phase, unsigned bits);
  void refuse();
  void finish();
  bool bus_pins_connected() const;
  I2cSlave* slave_at(uint8_t address) const;
  bool is_protected(uint32_t offset) const;
  void update_irq();

  unsigned id_;
  Pio* pins_;
  bool master_enabled_ = false;
  uint32_t mmr_ = 0, smr_ = 0, iadr_ = 0, cwgr_ = 0, imr_ = 0;
  uint32_t smbtr_ = 0, filtr_ = 0, swmr_ = 0, wpmr_ = 0;
  bool txcomp_ = true;
  bool txrdy_ = true;
  bool rxrdy_ = false;
  bool ovre_ = false;
  bool nack_ = false;
  bool thr_full_ = false;
  uint8_t thr_ = 0;
  uint8_t rhr_ = 0;

  Phase phase_ = Phase::kIdle;
  bool stop_requested_ = false;
  bool nack_pending_ = false;
  unsigned internal_address_left_ = 0;
  uint8_t byte_on_bus_ = 0;
  I2cSlave* addressed_ = nullptr;
  I2cTransfer current_;
  Event bus_;

  std::map<uint8_t, I2cSlave*> slaves_;
  std::vector<TransferObserver> observers_;
  uint64_t transfers_ = 0;
  uint64_t nacked_transfers_ = 0;
};

}  // namespace vchip
