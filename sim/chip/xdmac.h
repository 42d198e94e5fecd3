// Extensible DMA controller (XDMAC) of the SAM E70: 24 channels behind one register block.
//
// Modelled: global interrupt enable/disable/mask/status (GIE/GID/GIM/GIS), channel
// enable/disable/status (GE/GD/GS), GTYPE, GCFG and GWAC as stored values; per channel
// the interrupt enable/disable/mask (CIE/CID/CIM), the status CIS (cleared on read), the
// addresses CSA/CDA, CNDA/CNDC, the microblock length CUBC, the block length CBC, the
// configuration CC and the strides CDS_MSP/CSUS/CDUS.
//
// A channel moves data once enabled: a peripheral-synchronised channel (TYPE 1, hardware
// request) moves one chunk (CSIZE data of DWIDTH) each time its peripheral's request line
// (PERID) is high, a memory-to-memory or software-request channel moves one datum every
// kMemoryDataCycles.  Every datum goes where Chip::master_read and Chip::master_write
// send it, so every address is checked (a side that lies wholly in one memory region, or
// is a model's register, is found once at the enable).  CSA/CDA advance as data moves
// (fixed, incrementing, or incrementing with a microblock stride), CUBC counts down the
// data left in the microblock; after BLEN + 1 microblocks the channel stops by itself,
// clears its GS bit and sets BIS in CIS.  GD stops a channel after kDisableCycles and sets
// DIS.  The XDMAC interrupt (58) is high while any channel has (CIS & CIM) with its GIM
// bit set.
//
// Injected bus errors (inject_bus_error) end a channel with RBEIS or WBEIS instead.
//
// Not modelled (the run stops if firmware asks for them): linked-list descriptors
// (CNDC.NDE), MEMSET, data-stride addressing (SAM/DAM 3), suspend/resume and software
// request/flush registers, and changing a channel's registers while it is enabled.
// Chunks move as a whole at the request; bursts, FIFOs and the AHB interfaces (MBSIZE,
// SIF, DIF) are recorded only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "event_queue.h"
#include "peripheral.h"

namespace vchip {

// Peripheral request lines of a DMA controller, driven by the peripheral models.  A line
// is level-sensitive: high while the peripheral wants a transfer (a transmitter ready for
// a character, a receiver holding one).
class DmaRequestLines {
 public:
  virtual ~DmaRequestLines() = default;
  virtual void set_request(unsigned line, bool high) = 0;
};

class Xdmac : public Peripheral, public DmaRequestLines {
 public:
  static constexpr unsigned kChannels = 24;
  static constexpr unsigned kRequestLines = 128;  // PERID is a 7-bit field
  // From a request (or an enable) to the chunk moving: arbitration and the bus accesses.
  static constexpr Cycles kRequestLatencyCycles = 8;
  // Pace of memory-to-memory and software-request channels, per datum.
  static constexpr Cycles kMemoryDataCycles = 4;
  // From GD to the channel's GS bit clearing.
  static constexpr Cycles kDisableCycles = 6;

  Xdmac(Chip& chip, uint32_t base, unsigned clock_id, unsigned irq);
  ~Xdmac() override;
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;
  // GS: channels start on writes and end in events.
  bool read_is_stable(uint32_t offset) const override { return offset == 0x24; }

  // DmaRequestLines.  Inline and final: the QSPI calls it directly on each status change.
  void set_request(unsigned line, bool high) final {
    if (line >= kRequestLines) [[unlikely]]
      fail_no_request_line(line);
    requests_[line] = high;
    // A low line, or one no busy channel is synchronised on, returns here.
    if (high && line_channels_[line] != 0) offer_request(line);
  }
  bool request(unsigned line) const { return line < kRequestLines && requests_[line]; }

  // State for tests and summaries.
  bool channel_busy(unsigned channel) const { return (gs_ >> channel) & 1u; }
  // Fault injection: the channels of `mask` move nothing before `until` (a bus held by
  // another master); their steps due meanwhile happen then.
  void hold_channels_until(uint32_t mask, Cycles until);
  // Fault injection: the channel's next transfer meets a bus error, on the read of its
  // source or (`on_write`) the write to its destination.  Nothing moves; the channel stops
  // (its XDMAC_GS bit clears) with RBEIS or WBEIS in XDMAC_CIS and no BIS, and interrupts
  // whatever XDMAC_CIM enables: the chip signals the flag only where CIM enables it, and
  // the injection stands for a fault the firmware's mask would not hide.  Once.
  void inject_bus_error(unsigned channel, bool on_write);
  uint32_t channel_status_peek(unsigned channel) const;
  uint64_t data_moved(unsigned channel) const;
  uint64_t blocks_completed(unsigned channel) const;

 private:
  struct Channel;
  enum class Route : uint8_t { kGeneral, kModelToMemory, kMemoryToModel };

  uint32_t read_channel(Channel& channel, uint32_t reg);
  void write_channel(Channel& channel, uint32_t reg, uint32_t value);
  // A rising request on a line at least one busy channel is synchronised on.
  [[gnu::noinline]] void offer_request(unsigned line);
  void offer_request(Channel& channel);
  void refresh_sole_channel(unsigned line);
  // To each channel of `waiting` in channel order.
  [[gnu::noinline]] void offer_request_in_order(uint32_t waiting);
  void enable(Channel& channel);
  void decode(Channel& channel);
  [[noreturn, gnu::cold, gnu::noinline]] void fail_enable(const Channel& channel,
                                                          const char* why) const;
  [[noreturn, gnu::cold, gnu::noinline]] void fail_no_request_line(unsigned line) const;
  void disable(Channel& channel);
  void step(Channel& channel);
  // Inline in both quick paths: called apart, it would need a frame of its own.
  [[gnu::always_inline]] inline void after_quick_datum(Channel& channel);
  // Every step but a chunk of one datum between a model and memory.
  [[gnu::noinline]] void step_in_general(Channel& channel);
  // The step of a channel that does not move on requests (it is idle, disabling, meets
  // an injected error or is paced by memory): whether a chunk moves all the same.
  [[gnu::noinline]] bool step_other_than_a_chunk(Channel& channel);
  void refresh_moves_on_requests(Channel& channel);
  void move_datum(Channel& channel);
  // Once a microblock: out of line, so that the steps before it stay short.
  [[gnu::noinline]] void end_of_microblock(Channel& channel);
  void finish(Channel& channel, uint32_t status_bit);
  void schedule_step(Channel& channel, Cycles delay);
  bool hardware_synchronised(const Channel& channel) const;
  void update_irq();
  void update_irq(const Channel& channel);
  void refresh_status_bit(const Channel& channel);
  uint32_t global_interrupt_status() const;

  unsigned irq_;
  uint32_t gcfg_ = 0;
  uint32_t gwac_ = 0;
  uint32_t gim_ = 0;
  uint32_t gs_ = 0;
  uint32_t interrupt_status_ = 0;  // XDMAC_GIS
  std::array<bool, kRequestLines> requests_{};
  // Per request line, the busy channels synchronised on it (a channel's XDMAC_CC cannot
  // change while it is busy).
  std::array<uint32_t, kRequestLines> line_channels_{};
  // Per request line, the channel of line_channels_ when it holds one alone (null when it
  // holds none or several), so that a request finds it in one load.
  std::array<Channel*, kRequestLines> sole_channel_{};
  std::array<std::unique_ptr<Channel>, kChannels> channels_;
  std::array<Cycles, kChannels> held_until_{};
  // inject_bus_error: the CIS bit each channel's next transfer raises (0: none), and the
  // channels whose raised error interrupts until their CIS is read.
  std::array<uint32_t, kChannels> injected_bus_error_{};
  uint32_t bus_error_signalled_ = 0;
};

}  // namespace vchip
