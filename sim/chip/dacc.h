// Digital-to-analog converter controller (DACC), two channels.
//
// Each channel has a four-entry data FIFO fed through DACC_CDR (two entries per write in
// WORD mode).  In free-running mode a channel converts the FIFO's next entry as soon as
// it is idle; in trigger mode (TRGEN with TRGSEL 0, the DATRG input) each rising edge that
// the board reports through trigger_edge() converts one entry.  A conversion takes
// kConversionClocks DAC clocks of MCK / (PRESCALER + 2); at its end the channel's output
// code changes and EOCn is set.  TXRDYn is set while the channel is enabled and its FIFO
// has room.  The interrupt line follows DACC_ISR & DACC_IMR.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event_queue.h"
#include "peripheral.h"

namespace vchip {

class Dacc : public Peripheral {
 public:
  static constexpr unsigned kChannels = 2;
  static constexpr unsigned kFifoDepth = 4;
  static constexpr unsigned kConversionClocks = 12;
  static constexpr uint32_t kTxrdy0 = 1u << 0;
  static constexpr uint32_t kTxrdy1 = 1u << 1;
  static constexpr uint32_t kEoc0 = 1u << 4;
  static constexpr uint32_t kEoc1 = 1u << 5;

  // (channel, new output code 0..4095, cycle of the change).
  using OutputObserver = std::function<void(unsigned channel, uint16_t code, Cycles when)>;

  Dacc(Chip& chip, uint32_t base, unsigned id);
  ~Dacc() override;
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;
  // ISR: conversions end in events; the EOC clear of a read leaves a repeated read alike.
  bool read_is_stable(uint32_t offset) const override { return offset == 0x30; }

  // Board side: a rising edge on the DATRG input (pin PA2).
  void trigger_edge();
  uint16_t output_code(unsigned channel) const { return channels_.at(channel).output; }
  void on_output_change(OutputObserver observer) { observers_.push_back(std::move(observer)); }

  bool channel_enabled(unsigned channel) const { return channels_.at(channel).enabled; }
  bool trigger_mode(unsigned channel) const;
  size_t queued(unsigned channel) const { return channels_.at(channel).fifo.size(); }
  uint64_t conversions(unsigned channel) const { return channels_.at(channel).conversions; }
  Cycles conversion_cycles() const;
  bool write_protected() const { return (wpmr_ & 1u) != 0; }

 private:
  struct Channel {
    bool enabled = false;
    std::deque<uint16_t> fifo;
    bool converting = false;
    uint16_t converting_code = 0;
    uint16_t output = 0;
    uint64_t conversions = 0;
    std::unique_ptr<Event> done;
  };

  void push(unsigned channel, uint16_t code);
  void start(unsigned channel);
  void finish(unsigned channel);
  void reset();
  uint32_t status() const;
  void update_irq();

  unsigned id_;
  std::array<Channel, kChannels> channels_;
  uint32_t mr_ = 0, trigr_ = 0, imr_ = 0, eoc_ = 0, acr_ = 0, wpmr_ = 0;
  std::vector<OutputObserver> observers_;
};

}  // namespace vchip
