#include "xdmac.h"

#include "chip.h"
#include "register_names.h"

namespace vchip {

namespace {

const RegisterName kGlobalNames[] = {
    {0x00, "XDMAC_GTYPE"}, {0x04, "XDMAC_GCFG"}, {0x08, "XDMAC_GWAC"}, {0x0C, "XDMAC_GIE"},
    {0x10, "XDMAC_GID"},   {0x14, "XDMAC_GIM"},  {0x18, "XDMAC_GIS"},  {0x1C, "XDMAC_GE"},
    {0x20, "XDMAC_GD"},    {0x24, "XDMAC_GS"},   {0x28, "XDMAC_GRS"},  {0x2C, "XDMAC_GWS"},
    {0x30, "XDMAC_GRWS"},  {0x34, "XDMAC_GRWR"}, {0x38, "XDMAC_GSWR"}, {0x3C, "XDMAC_GSWS"},
    {0x40, "XDMAC_GSWF"},
};
const RegisterName kChannelNames[] = {
    {0x00, "XDMAC_CIE"},  {0x04, "XDMAC_CID"},  {0x08, "XDMAC_CIM"},  {0x0C, "XDMAC_CIS"},
    {0x10, "XDMAC_CSA"},  {0x14, "XDMAC_CDA"},  {0x18, "XDMAC_CNDA"}, {0x1C, "XDMAC_CNDC"},
    {0x20, "XDMAC_CUBC"}, {0x24, "XDMAC_CBC"},  {0x28, "XDMAC_CC"},   {0x2C, "XDMAC_CDS_MSP"},
    {0x30, "XDMAC_CSUS"}, {0x34, "XDMAC_CDUS"},
};

constexpr uint32_t kChannelBlock = 0x50;
constexpr uint32_t kChannelStride = 0x40;
constexpr uint32_t kChannelMask = (1u << Xdmac::kChannels) - 1u;

// Channel interrupt status bits (XDMAC_CIS).
constexpr uint32_t kBlockEnd = 1u << 0;       // BIS
constexpr uint32_t kDisableEnd = 1u << 2;     // DIS
constexpr uint32_t kReadBusError = 1u << 4;   // RBEIS
constexpr uint32_t kWriteBusError = 1u << 5;  // WBEIS
constexpr uint32_t kChannelInterruptBits = 0x7Fu;

// XDMAC_CC fields.
constexpr uint32_t kCcWritable = 0x7F0F7FD7u;
constexpr uint32_t kCcInitDone = 1u << 21;  // INITD: channel initialisation has completed
constexpr uint32_t kCcPeripheralSync = 1u << 0;
constexpr uint32_t kCcSoftwareRequest = 1u << 6;
constexpr uint32_t kCcMemset = 1u << 7;
constexpr uint32_t kNextDescriptorEnable = 1u << 0;  // CNDC.NDE

enum AddressMode : uint32_t { kFixed = 0, kIncrementing = 1, kMicroblockStride = 2 };

uint32_t chunk_size_code(uint32_t cc) { return (cc >> 8) & 0x7u; }
uint32_t width_code(uint32_t cc) { return (cc >> 11) & 0x3u; }
uint32_t source_mode(uint32_t cc) { return (cc >> 16) & 0x3u; }
uint32_t destination_mode(uint32_t cc) { return (cc >> 18) & 0x3u; }
unsigned peripheral_id(uint32_t cc) { return (cc >> 24) & 0x7Fu; }

// CSUS/CDUS hold a signed 24-bit microblock stride.
uint32_t sign_extend_24(uint32_t value) {
  return (value & 0x800000u) != 0 ? (value | 0xFF000000u) : (value & 0xFFFFFFu);
}

// How far an address moves per datum: a fixed address stays, the others move on.
uint32_t address_step(uint32_t mode, uint32_t width_bytes) {
  return mode == kFixed ? 0 : width_bytes;
}

}  // namespace

struct Xdmac::Channel {
  Channel(Xdmac& owner, unsigned channel_index)
      : index(channel_index),
        name("XDMAC ch" + std::to_string(channel_index)),
        transfer(name + " transfer", [&owner, this] { owner.step(*this); }) {}

  uint32_t bit() const { return 1u << index; }

  unsigned index;
  std::string name;
  uint32_t cim = 0, cis = 0, csa = 0, cda = 0, cnda = 0, cndc = 0, cubc = 0, cbc = 0, cc = 0;
  uint32_t cds_msp = 0, csus = 0, cdus = 0;
  uint32_t microblock_length = 0;  // CUBC as it was when the channel was enabled
  uint32_t microblocks_left = 0;   // microblocks after the current one

  // The registers an enable works from.
  struct Setting {
    uint32_t cc, cndc, csa, cda, cubc, cbc, csus, cdus;
    bool operator==(const Setting&) const = default;
  };
  Setting setting() const { return {cc, cndc, csa, cda, cubc, cbc, csus, cdus}; }
  // What the fields below were decoded from (when `decoded`): firmware mostly enables a
  // channel again with the registers of its last block, which then need no decoding.
  bool decoded = false;
  Setting decoded_from{};
  // XDMAC_CC, CSUS and CDUS taken apart when the channel is enabled (none of them can
  // change while it is busy), so that a transfer step decodes nothing.
  bool synchronised = false;        // hardware_synchronised()
  unsigned line = 0;                // PERID
  uint32_t chunk = 1;               // data per request
  uint32_t width_bytes = 1;         // DWIDTH
  uint32_t source_step = 0;         // CSA after each datum
  uint32_t destination_step = 0;    // CDA after each datum
  uint32_t source_stride = 0;       // CSA after each microblock
  uint32_t destination_stride = 0;  // CDA after each microblock
  // The model behind a fixed source or destination address (a peripheral's data
  // register), found once at the enable: a mapped model keeps its addresses (the chip
  // refuses overlaps and never unmaps), so each datum goes where Chip::master_read and
  // master_write would send it.
  Peripheral* source_model = nullptr;
  Peripheral* destination_model = nullptr;
  uint32_t source_offset = 0;       // CSA within source_model
  uint32_t destination_offset = 0;  // CDA within destination_model
  // A side in memory whose data all lie in one region (found at the enable): the host
  // address of its first datum, so that each datum is a copy (a fixed side copies the
  // same datum each time).  Null otherwise: the datum goes through the chip, which checks
  // its address.
  uint8_t* source_memory = nullptr;
  uint8_t* destination_memory = nullptr;
  uint32_t source_first = 0;       // CSA at the enable
  uint32_t destination_first = 0;  // CDA at the enable
  bool disabling = false;
  // Busy, synchronised on a request line, not disabling and with no bus error injected,
  // kept by refresh_moves_on_requests(): such a step only moves a chunk.
  bool moves_on_requests = false;
  // The sides, from decode(): a model's register on one and a single memory region on the
  // other, as a peripheral's transmit or receive channel has them, or anything else.
  Route route = Route::kGeneral;
  // route while the channel moves chunks of one datum on requests (kGeneral otherwise),
  // kept by refresh_moves_on_requests(): the one test of such a step.
  Route quick_route = Route::kGeneral;
  uint64_t data_moved = 0;
  uint64_t blocks_completed = 0;
  Event transfer;
};

Xdmac::Xdmac(Chip& chip, uint32_t base, unsigned clock_id, unsigned irq)
    : Peripheral(chip, "XDMAC", base, 0x1000, static_cast<int>(clock_id)), irq_(irq) {
  for (unsigned i = 0; i < kChannels; ++i) channels_[i] = std::make_unique<Channel>(*this, i);
}

Xdmac::~Xdmac() = default;

std::string Xdmac::register_name(uint32_t offset) const {
  if (offset < kChannelBlock) return lookup_register_name(kGlobalNames, offset);
  const uint32_t channel = (offset - kChannelBlock) / kChannelStride;
  if (channel >= kChannels) return "";
  const std::string name =
      lookup_register_name(kChannelNames, (offset - kChannelBlock) % kChannelStride);
  return name.empty() ? "" : name + std::to_string(channel);
}

uint32_t Xdmac::channel_status_peek(unsigned channel) const { return channels_[channel]->cis; }
uint64_t Xdmac::data_moved(unsigned channel) const { return channels_[channel]->data_moved; }
uint64_t Xdmac::blocks_completed(unsigned channel) const {
  return channels_[channel]->blocks_completed;
}

// XDMAC_GIS is kept bit by bit: a channel's bit is worked out again whenever its CIS,
// its CIM or its signalled bus error changes, so reading it (and the interrupt line after
// every channel change) does not walk the 24 channels.
void Xdmac::refresh_status_bit(const Channel& channel) {
  const uint32_t signalled = (bus_error_signalled_ & channel.bit()) != 0
                                 ? channel.cim | kReadBusError | kWriteBusError
                                 : channel.cim;
  if ((channel.cis & signalled) != 0)
    interrupt_status_ |= channel.bit();
  else
    interrupt_status_ &= ~channel.bit();
}

uint32_t Xdmac::global_interrupt_status() const { return interrupt_status_; }

void Xdmac::update_irq() { chip_.nvic().set_line(irq_, (interrupt_status_ & gim_) != 0); }

void Xdmac::update_irq(const Channel& channel) {
  refresh_status_bit(channel);
  update_irq();
}

uint32_t Xdmac::read(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  if (offset >= kChannelBlock) {
    const uint32_t index = (offset - kChannelBlock) / kChannelStride;
    if (index >= kChannels) unmodelled(offset, false, 0);
    return read_channel(*channels_[index], (offset - kChannelBlock) % kChannelStride);
  }
  switch (offset) {
    case 0x04: return gcfg_;
    case 0x08: return gwac_;
    case 0x14: return gim_;
    case 0x18: return global_interrupt_status();
    case 0x24: return gs_;
    case 0x28: return 0;  // GRS: no channel's reads are suspended
    case 0x2C: return 0;  // GWS
    case 0x3C: return 0;  // GSWS: no software request pending
    default: unmodelled(offset, false, 0);
  }
}

void Xdmac::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  if (offset >= kChannelBlock) {
    const uint32_t index = (offset - kChannelBlock) / kChannelStride;
    if (index >= kChannels) unmodelled(offset, true, value);
    write_channel(*channels_[index], (offset - kChannelBlock) % kChannelStride, value);
    return;
  }
  switch (offset) {
    case 0x04: gcfg_ = value & 0x10Fu; return;
    case 0x08: gwac_ = value & 0xFFFFu; return;
    case 0x0C:
      gim_ |= value & kChannelMask;
      update_irq();
      return;
    case 0x10:
      gim_ &= ~value;
      update_irq();
      return;
    // The written channels in channel order.
    case 0x1C:
      for (uint32_t bits = value & kChannelMask; bits != 0; bits &= bits - 1)
        enable(*channels_[static_cast<unsigned>(__builtin_ctz(bits))]);
      return;
    case 0x20:
      for (uint32_t bits = value & kChannelMask; bits != 0; bits &= bits - 1)
        disable(*channels_[static_cast<unsigned>(__builtin_ctz(bits))]);
      return;
    default: unmodelled(offset, true, value);
  }
}

uint32_t Xdmac::read_channel(Channel& channel, uint32_t reg) {
  switch (reg) {
    case 0x08: return channel.cim;
    case 0x0C: {
      const uint32_t status = channel.cis;
      channel.cis = 0;
      bus_error_signalled_ &= ~channel.bit();
      update_irq(channel);
      return status;
    }
    case 0x10: return channel.csa;
    case 0x14: return channel.cda;
    case 0x18: return channel.cnda;
    case 0x1C: return channel.cndc;
    case 0x20: return channel.cubc;
    case 0x24: return channel.cbc;
    case 0x28: return channel.cc | kCcInitDone;
    case 0x2C: return channel.cds_msp;
    case 0x30: return channel.csus;
    case 0x34: return channel.cdus;
    default: unmodelled(kChannelBlock + kChannelStride * channel.index + reg, false, 0);
  }
}

void Xdmac::write_channel(Channel& channel, uint32_t reg, uint32_t value) {
  const uint32_t offset = kChannelBlock + kChannelStride * channel.index + reg;
  if (reg == 0x00) {
    channel.cim |= value & kChannelInterruptBits;
    update_irq(channel);
    return;
  }
  if (reg == 0x04) {
    channel.cim &= ~value;
    update_irq(channel);
    return;
  }
  if (reg < 0x10 || reg > 0x34) unmodelled(offset, true, value);
  if (channel_busy(channel.index)) {
    fail(register_name(offset) + " written with " + hex32(value) + " while channel " +
         std::to_string(channel.index) +
         " is enabled; a channel is programmed while it is disabled");
  }
  switch (reg) {
    case 0x10: channel.csa = value; return;
    case 0x14: channel.cda = value; return;
    case 0x18: channel.cnda = value & 0xFFFFFFFDu; return;
    case 0x1C: channel.cndc = value & 0x1Fu; return;
    case 0x20: channel.cubc = value & 0xFFFFFFu; return;
    case 0x24: channel.cbc = value & 0xFFFu; return;
    case 0x28: channel.cc = value & kCcWritable; return;
    case 0x2C: channel.cds_msp = value; return;
    case 0x30: channel.csus = value & 0xFFFFFFu; return;
    case 0x34: channel.cdus = value & 0xFFFFFFu; return;
    default: unmodelled(offset, true, value);
  }
}

bool Xdmac::hardware_synchronised(const Channel& channel) const {
  return (channel.cc & kCcPeripheralSync) != 0 && (channel.cc & kCcSoftwareRequest) == 0;
}

void Xdmac::schedule_step(Channel& channel, Cycles delay) {
  const Cycles when = chip_.now() + delay;
  const Cycles held = held_until_[channel.index];
  chip_.events().schedule_at(channel.transfer, held > when ? held : when);
}

void Xdmac::hold_channels_until(uint32_t mask, Cycles until) {
  for (unsigned c = 0; c < kChannels; ++c) {
    if (((mask >> c) & 1u) == 0) continue;
    held_until_[c] = until;
    Channel& channel = *channels_[c];
    if (channel.transfer.scheduled() && channel.transfer.when() < until)
      chip_.events().schedule_at(channel.transfer, until);
  }
}

void Xdmac::inject_bus_error(unsigned channel, bool on_write) {
  if (channel >= kChannels) fail("bus error injected on channel " + std::to_string(channel));
  injected_bus_error_[channel] = on_write ? kWriteBusError : kReadBusError;
  refresh_moves_on_requests(*channels_[channel]);
}

void Xdmac::refresh_moves_on_requests(Channel& channel) {
  channel.moves_on_requests = channel_busy(channel.index) && channel.synchronised &&
                              !channel.disabling && injected_bus_error_[channel.index] == 0;
  channel.quick_route =
      channel.moves_on_requests && channel.chunk == 1 ? channel.route : Route::kGeneral;
}

void Xdmac::fail_enable(const Channel& channel, const char* why) const {
  fail("channel " + std::to_string(channel.index) + " enabled " + why);
}

void Xdmac::enable(Channel& channel) {
  if (channel_busy(channel.index)) {
    if (channel.disabling)
      fail_enable(channel, "in XDMAC_GE while its disable is still in progress (XDMAC_GS)");
    return;  // enabling a running channel has no effect
  }
  if (!channel.decoded || !(channel.decoded_from == channel.setting())) decode(channel);
  channel.microblock_length = channel.cubc;
  channel.microblocks_left = channel.cbc;
  channel.disabling = false;
  channel.source_first = channel.csa;
  channel.destination_first = channel.cda;
  gs_ |= channel.bit();
  refresh_moves_on_requests(channel);
  if (!channel.synchronised) {
    schedule_step(channel, kMemoryDataCycles);
    return;
  }
  line_channels_[channel.line] |= channel.bit();
  refresh_sole_channel(channel.line);
  if (requests_[channel.line]) schedule_step(channel, kRequestLatencyCycles);
}

// Refuses what is not modelled, then takes the registers apart.  What it finds stays right
// while Channel::setting() does: models and memory regions, once there, stay where they
// are (a region added later is found by Chip::master_read instead).
void Xdmac::decode(Channel& channel) {
  if (channel.cndc & kNextDescriptorEnable)
    fail_enable(channel, "with linked-list descriptors (XDMAC_CNDC.NDE): not modelled");
  if (channel.cc & kCcMemset) fail_enable(channel, "in MEMSET mode: not modelled");
  if (source_mode(channel.cc) == 3 || destination_mode(channel.cc) == 3)
    fail_enable(channel, "with data-stride addressing (SAM/DAM 3): not modelled");
  if (width_code(channel.cc) > 2) fail_enable(channel, "with a reserved DWIDTH");
  if (chunk_size_code(channel.cc) > 4) fail_enable(channel, "with a reserved CSIZE");
  if (channel.cubc == 0) fail_enable(channel, "with a microblock length (XDMAC_CUBC) of 0");
  channel.synchronised = hardware_synchronised(channel);
  channel.line = peripheral_id(channel.cc);
  channel.chunk = 1u << chunk_size_code(channel.cc);
  channel.width_bytes = 1u << width_code(channel.cc);
  channel.source_step = address_step(source_mode(channel.cc), channel.width_bytes);
  channel.destination_step = address_step(destination_mode(channel.cc), channel.width_bytes);
  channel.source_stride =
      source_mode(channel.cc) == kMicroblockStride ? sign_extend_24(channel.csus) : 0;
  channel.destination_stride =
      destination_mode(channel.cc) == kMicroblockStride ? sign_extend_24(channel.cdus) : 0;
  channel.source_model = channel.source_step == 0 ? chip_.find(channel.csa) : nullptr;
  channel.destination_model = channel.destination_step == 0 ? chip_.find(channel.cda) : nullptr;
  // A model's side is fixed, so its offset holds for the whole block.
  if (channel.source_model != nullptr)
    channel.source_offset = channel.csa - channel.source_model->base();
  if (channel.destination_model != nullptr)
    channel.destination_offset = channel.cda - channel.destination_model->base();
  const uint64_t block_bytes = uint64_t{channel.cbc + 1} * channel.cubc * channel.width_bytes;
  // A side without a model covers one datum when fixed and, without a microblock stride,
  // one contiguous range when incrementing (a stride leaves gaps: the chip checks each).
  const auto memory_side = [&](uint32_t first, const Peripheral* model, uint32_t step,
                               uint32_t stride) -> uint8_t* {
    if (model != nullptr || stride != 0) return nullptr;
    return chip_.memory_block(first, step == 0 ? channel.width_bytes : block_bytes);
  };
  channel.source_memory =
      memory_side(channel.csa, channel.source_model, channel.source_step, channel.source_stride);
  channel.destination_memory = memory_side(channel.cda, channel.destination_model,
                                           channel.destination_step, channel.destination_stride);
  if (channel.source_model != nullptr && channel.destination_memory != nullptr)
    channel.route = Route::kModelToMemory;
  else if (channel.source_memory != nullptr && channel.destination_model != nullptr)
    channel.route = Route::kMemoryToModel;
  else
    channel.route = Route::kGeneral;
  channel.decoded = true;
  channel.decoded_from = channel.setting();
}

void Xdmac::disable(Channel& channel) {
  if (!channel_busy(channel.index) || channel.disabling) return;
  channel.disabling = true;
  refresh_moves_on_requests(channel);
  schedule_step(channel, kDisableCycles);
}

void Xdmac::fail_no_request_line(unsigned line) const {
  fail("request line " + std::to_string(line) + " does not exist");
}

void Xdmac::offer_request(Channel& channel) {
  if (!channel.disabling && !channel.transfer.scheduled())
    schedule_step(channel, kRequestLatencyCycles);
}

void Xdmac::refresh_sole_channel(unsigned line) {
  const uint32_t waiting = line_channels_[line];
  sole_channel_[line] = waiting != 0 && (waiting & (waiting - 1)) == 0
                            ? channels_[static_cast<unsigned>(__builtin_ctz(waiting))].get()
                            : nullptr;
}

void Xdmac::offer_request(unsigned line) {
  // Mostly one channel serves a line: no walk, no registers saved, and the step is
  // scheduled by a tail call.
  if (Channel* const sole = sole_channel_[line]; sole != nullptr) [[likely]]
    offer_request(*sole);
  else
    offer_request_in_order(line_channels_[line]);
}

void Xdmac::offer_request_in_order(uint32_t waiting) {
  for (; waiting != 0; waiting &= waiting - 1)
    offer_request(*channels_[static_cast<unsigned>(__builtin_ctz(waiting))]);
}

// A model's side is fixed: only the memory side's address has moved.  The channel moved
// on requests when the step began; it still does unless the datum ended its block.
void Xdmac::after_quick_datum(Channel& channel) {
  --channel.cubc;
  ++channel.data_moved;
  if (channel.cubc == 0) end_of_microblock(channel);
  if (requests_[channel.line] && channel.moves_on_requests && !channel.transfer.scheduled())
    schedule_step(channel, kRequestLatencyCycles);
}

void Xdmac::step(Channel& channel) {
  switch (channel.quick_route) {
    case Route::kModelToMemory: {
      if (!requests_[channel.line]) return;
      const uint32_t value =
          channel.source_model->dma_read(channel.source_offset, channel.width_bytes);
      store_datum(channel.destination_memory + (channel.cda - channel.destination_first), value,
                  channel.width_bytes);
      channel.cda += channel.destination_step;
      after_quick_datum(channel);
      return;
    }
    case Route::kMemoryToModel: {
      if (!requests_[channel.line]) return;
      const uint32_t value = load_datum(
          channel.source_memory + (channel.csa - channel.source_first), channel.width_bytes);
      channel.destination_model->dma_write(channel.destination_offset, value, channel.width_bytes);
      channel.csa += channel.source_step;
      after_quick_datum(channel);
      return;
    }
    case Route::kGeneral: step_in_general(channel); return;
  }
}

void Xdmac::step_in_general(Channel& channel) {
  if (!channel.moves_on_requests && !step_other_than_a_chunk(channel)) return;
  const unsigned line = channel.line;
  if (!requests_[line]) return;  // the next rising request schedules the step again
  for (uint32_t moved = 0; moved < channel.chunk && channel.cubc > 0; ++moved) move_datum(channel);
  if (channel.cubc == 0) end_of_microblock(channel);
  // A request still high (tested first: a datum mostly lowers it) asks for the next chunk.
  if (requests_[line] && channel_busy(channel.index) && !channel.disabling &&
      !channel.transfer.scheduled())
    schedule_step(channel, kRequestLatencyCycles);
}

bool Xdmac::step_other_than_a_chunk(Channel& channel) {
  if (!channel_busy(channel.index)) return false;
  if (channel.disabling) {
    finish(channel, kDisableEnd);
    return false;
  }
  if (uint32_t& error = injected_bus_error_[channel.index]; error != 0) {
    bus_error_signalled_ |= channel.bit();
    const uint32_t status = error;
    error = 0;
    finish(channel, status);
    return false;
  }
  if (channel.synchronised) return true;
  move_datum(channel);
  if (channel.cubc == 0) end_of_microblock(channel);
  if (channel_busy(channel.index) && !channel.transfer.scheduled())
    schedule_step(channel, kMemoryDataCycles);
  return false;
}

void Xdmac::move_datum(Channel& channel) {
  uint32_t value;
  if (channel.source_model != nullptr)
    value = channel.source_model->dma_read(channel.source_offset, channel.width_bytes);
  else if (channel.source_memory != nullptr)
    value = load_datum(channel.source_memory + (channel.csa - channel.source_first),
                       channel.width_bytes);
  else
    value = chip_.master_read(channel.csa, channel.width_bytes, channel.name.c_str());
  if (channel.destination_model != nullptr)
    channel.destination_model->dma_write(channel.destination_offset, value, channel.width_bytes);
  else if (channel.destination_memory != nullptr)
    store_datum(channel.destination_memory + (channel.cda - channel.destination_first), value,
                channel.width_bytes);
  else
    chip_.master_write(channel.cda, value, channel.width_bytes, channel.name.c_str());
  channel.csa += channel.source_step;
  channel.cda += channel.destination_step;
  --channel.cubc;
  ++channel.data_moved;
}

void Xdmac::end_of_microblock(Channel& channel) {
  channel.csa += channel.source_stride;
  channel.cda += channel.destination_stride;
  if (channel.microblocks_left > 0) {
    --channel.microblocks_left;
    channel.cubc = channel.microblock_length;
    return;
  }
  ++channel.blocks_completed;
  finish(channel, kBlockEnd);
}

void Xdmac::finish(Channel& channel, uint32_t status_bit) {
  // Mostly called from the channel's own step, which is no longer scheduled.
  if (channel.transfer.scheduled()) chip_.events().cancel(channel.transfer);
  gs_ &= ~channel.bit();
  line_channels_[channel.line] &= ~channel.bit();
  refresh_sole_channel(channel.line);
  channel.disabling = false;
  refresh_moves_on_requests(channel);
  channel.cis |= status_bit;
  update_irq(channel);
}

}  // namespace vchip
