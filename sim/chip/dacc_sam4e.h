// DAC controller of the SAM4E (its own register file, unlike the SAM E70's DACC): two
// 12-bit channels behind one converter and one data register.
//
// Modelled: DACC_CR (SWRST), DACC_MR (free-running only: TRGEN 0; WORD, TAG, MAXS,
// USER_SEL, CLKDIV, STARTUP), CHER/CHDR/CHSR, DACC_CDR into a four-entry FIFO (two
// entries per write in WORD mode, each for the channel MR.USER_SEL selects, or its bits
// 13:12 with TAG), IER/IDR/IMR/ISR (TXRDY while the FIFO has room; EOC set at the end of
// each conversion, cleared when ISR is read; line = ISR & IMR), ACR stored, WPMR (key
// "DAC", protecting MR, CHER, CHDR and ACR).  The converter takes the FIFO's entries one
// after another, kConversionClocks DAC clocks each, the DAC clock being MCK / 2 or MCK / 4
// (CLKDIV); at the end of a conversion its channel's output code changes.
//
// Assumptions (not confirmed by our facts): the FIFO depth, the conversion time, TXRDY and
// EOC at bits 0 and 1, the key; the start-up time of MR.STARTUP is recorded, not waited.
// Stopped with a message: hardware triggers (TRGEN), the sleep modes, an entry for a
// channel that is not enabled, a CDR write into a full FIFO (the chip would lose it) and
// the PDC block at 0x100 (not modelled).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "event_queue.h"
#include "peripheral.h"

namespace vchip {

class DaccSam4e : public Peripheral {
 public:
  static constexpr unsigned kChannels = 2;
  static constexpr unsigned kFifoDepth = 4;
  static constexpr unsigned kConversionClocks = 25;
  static constexpr uint32_t kTxrdy = 1u << 0;
  static constexpr uint32_t kEoc = 1u << 1;
  // (channel, new output code 0..4095, cycle of the change), as the SAM E70 model's.
  using OutputObserver = std::function<void(unsigned channel, uint16_t code, Cycles when)>;

  DaccSam4e(Chip& chip, uint32_t base, unsigned id);
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;

  uint16_t output_code(unsigned channel) const { return outputs_.at(channel); }
  void on_output_change(OutputObserver observer) { observers_.push_back(std::move(observer)); }
  bool channel_enabled(unsigned channel) const { return ((chsr_ >> channel) & 1u) != 0; }
  uint32_t mode_register() const { return mr_; }
  uint32_t analog_current_register() const { return acr_; }
  size_t queued() const { return fifo_.size(); }
  uint64_t conversions(unsigned channel) const { return conversions_.at(channel); }
  Cycles conversion_cycles() const;
  bool write_protected() const { return (wpmr_ & 1u) != 0; }

 private:
  struct Entry {
    unsigned channel;
    uint16_t code;
  };
  void reset();
  void push(uint16_t half_word);
  void start();
  void finish();
  uint32_t status() const;
  void update_irq();

  unsigned id_;
  uint32_t mr_ = 0, chsr_ = 0, imr_ = 0, acr_ = 0, wpmr_ = 0;
  bool eoc_ = false;
  std::deque<Entry> fifo_;
  bool converting_ = false;
  Entry converting_entry_{};
  std::array<uint16_t, kChannels> outputs_{};
  std::array<uint64_t, kChannels> conversions_{};
  std::vector<OutputObserver> observers_;
  Event done_;
};

}  // namespace vchip
