/*
 * Turns register writes into timed output-code changes on two independent converters. A data write
 * queues a code, start() moves it from the FIFO to the converter and schedules the channel's
 * event, and that event runs finish(), which publishes the code and, in free-running mode, starts
 * the next one. In trigger mode trigger_edge() starts conversions instead. The interrupt line is
 * derived from the FIFOs, enables, eoc_ and mask, so a register write or event that changes one of
 * these must end in update_irq().
 */
#include "dacc.h"

#include "chip.h"
#include "register_names.h"

namespace vchip {

namespace {

constexpr uint32_t kCr = 0x00, kMr = 0x04, kTrigr = 0x08, kCher = 0x10, kChdr = 0x14, kChsr = 0x18,
                   kCdr0 = 0x1C, kCdr1 = 0x20, kIer = 0x24, kIdr = 0x28, kImr = 0x2C, kIsr = 0x30,
                   kAcr = 0x94, kWpmr = 0xE4, kWpsr = 0xE8;

const RegisterName kNames[] = {
    {kCr, "DACC_CR"},     {kMr, "DACC_MR"},     {kTrigr, "DACC_TRIGR"}, {kCher, "DACC_CHER"},
    {kChdr, "DACC_CHDR"}, {kChsr, "DACC_CHSR"}, {kCdr0, "DACC_CDR0"},   {kCdr1, "DACC_CDR1"},
    {kIer, "DACC_IER"},   {kIdr, "DACC_IDR"},   {kImr, "DACC_IMR"},     {kIsr, "DACC_ISR"},
    {kAcr, "DACC_ACR"},   {kWpmr, "DACC_WPMR"}, {kWpsr, "DACC_WPSR"},
};

constexpr uint32_t kSwrst = 1u << 0;
constexpr uint32_t kWord = 1u << 4;
constexpr uint32_t kZero = 1u << 5;
constexpr uint32_t kDiff = 1u << 23;
constexpr uint32_t kInterruptBits = 0x33u;
constexpr uint32_t kCodeMask = 0xFFFu;
constexpr uint32_t kWriteProtectKey = 0x444143u;

// Control, data and interrupt registers are left out, so a protected controller can still be fed,
// served and reset.
bool is_protected(uint32_t offset) {
  return offset == kMr || offset == kTrigr || offset == kCher || offset == kChdr || offset == kAcr;
}

}  // namespace

Dacc::Dacc(Chip& chip, uint32_t base, unsigned id)
    : Peripheral(chip, "DACC", base, 0x4000, static_cast<int>(id)), id_(id) {
  for (unsigned i = 0; i < kChannels; ++i) {
    // The lambda copies the channel number, so one finish() serves both channels; an Event cannot
    // be copied or moved, hence the pointer.
    channels_[i].done = std::make_unique<Event>("DACC channel " + std::to_string(i) + " conversion",
                                                [this, i] { finish(i); });
  }
}

Dacc::~Dacc() = default;

std::string Dacc::register_name(uint32_t offset) const {
  return lookup_register_name(kNames, offset);
}

bool Dacc::trigger_mode(unsigned channel) const { return ((trigr_ >> channel) & 1u) != 0; }

Cycles Dacc::conversion_cycles() const {
  const uint32_t prescaler = (mr_ >> 24) & 0xFu;
  // PRESCALER 0 gives 12 * 2 = 24 MCK cycles, 15 gives 12 * 17 = 204. The value is taken when a
  // conversion starts, so a later DACC_MR write does not move its end.
  return Cycles{kConversionClocks} * (prescaler + 2);
}

uint32_t Dacc::status() const {
  uint32_t isr = eoc_;
  for (unsigned i = 0; i < kChannels; ++i) {
    // A disabled channel reads not ready even with an empty FIFO. With only channel 0 enabled,
    // room in its FIFO and EOC0 set, the result is 0x11.
    if (channels_[i].enabled && channels_[i].fifo.size() < kFifoDepth) isr |= 1u << i;
  }
  return isr;
}

void Dacc::update_irq() { chip_.nvic().set_line(id_, (status() & imr_) != 0); }

void Dacc::push(unsigned channel, uint16_t code) {
  Channel& ch = channels_[channel];
  if (ch.fifo.size() >= kFifoDepth) {
    fail("DACC_CDR" + std::to_string(channel) + " written while its FIFO is full (TXRDY" +
         std::to_string(channel) + " clear); the value would be lost");
  }
  ch.fifo.push_back(code);
  // A free-running, enabled, idle channel passes the code on at once, so it can hold five: one
  // converting and four queued. A disabled channel keeps its codes queued.
  if (!trigger_mode(channel)) start(channel);
}

// The next FIFO entry goes to the converter (at once in free-running mode, at a trigger
// edge in trigger mode); a trigger while the channel converts or with an empty FIFO does
// nothing.
void Dacc::start(unsigned channel) {
  Channel& ch = channels_[channel];
  if (!ch.enabled || ch.converting || ch.fifo.empty()) return;
  ch.converting = true;
  ch.converting_code = ch.fifo.front();
  ch.fifo.pop_front();
  chip_.events().schedule_in(*ch.done, conversion_cycles());
}

void Dacc::finish(unsigned channel) {
  Channel& ch = channels_[channel];
  // Must precede start(), which does nothing while this is set; likewise the output is copied
  // before start() overwrites converting_code.
  ch.converting = false;
  ++ch.conversions;
  eoc_ |= kEoc0 << channel;
  if (ch.output != ch.converting_code) {
    ch.output = ch.converting_code;
    for (auto& observer : observers_) observer(channel, ch.output, chip_.now());
  }
  if (!trigger_mode(channel)) start(channel);
  update_irq();
}

void Dacc::trigger_edge() {
  for (unsigned i = 0; i < kChannels; ++i) {
    if (trigger_mode(i)) start(i);
  }
  update_irq();
}

// DACC_CR.SWRST: registers back to their reset values; the output codes stay where the
// converters left them.
void Dacc::reset() {
  for (Channel& ch : channels_) {
    ch.enabled = false;
    ch.fifo.clear();
    ch.converting = false;
    // Otherwise the dropped conversion would still end later, setting EOCn and changing the output
    // code.
    chip_.events().cancel(*ch.done);
  }
  mr_ = trigr_ = imr_ = eoc_ = acr_ = 0;
}

uint32_t Dacc::read(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  switch (offset) {
    case kMr: return mr_;
    case kTrigr: return trigr_;
    case kChsr: {
      // DACRDYn (bits 8, 9) follow the enable at once: the start-up time is not modelled.
      uint32_t chsr = 0;
      for (unsigned i = 0; i < kChannels; ++i)
        if (channels_[i].enabled) chsr |= (1u << i) | (1u << (8 + i));
      return chsr;
    }
    case kImr: return imr_;
    case kIsr: {
      // Sampled before eoc_ is cleared, so the reader sees the ends it acknowledges. The line
      // stays up if an unmasked TXRDYn is still set.
      const uint32_t isr = status();
      eoc_ = 0;
      update_irq();
      return isr;
    }
    case kAcr: return acr_;
    case kWpmr: return wpmr_;
    case kWpsr: return 0;  // a protected write stops the run, so no violation is recorded
    default: unmodelled(offset, false, 0);
  }
}

void Dacc::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  check_write_protection(write_protected() && is_protected(offset), offset);
  switch (offset) {
    case kCr:
      if ((value & kSwrst) != 0) reset();
      update_irq();
      return;
    case kMr:
      if ((value & kZero) != 0) fail("DACC_MR bit 5 (ZERO) must be written 0");
      if ((value & kDiff) != 0) fail("DACC_MR DIFF: differential output is not modelled");
      mr_ = value;
      return;
    case kTrigr:
      for (unsigned i = 0; i < kChannels; ++i) {
        // The source field is bits 6:4 for channel 0 and 10:8 for channel 1, and matters only with
        // the channel's enable bit: 0x21 asks for source 2 on channel 0 and fails.
        const uint32_t trgsel = (value >> (4 + 4 * i)) & 0x7u;
        if (((value >> i) & 1u) != 0 && trgsel != 0)
          fail("DACC_TRIGR: trigger source " + std::to_string(trgsel) + " of channel " +
               std::to_string(i) + " is not modelled (only DATRG, source 0)");
      }
      if ((value & 0x00770000u) != 0) fail("DACC_TRIGR: interpolation (OSR) is not modelled");
      trigr_ = value;
      return;
    case kCher:
      for (unsigned i = 0; i < kChannels; ++i) {
        if (((value >> i) & 1u) == 0) continue;
        channels_[i].enabled = true;
        // Codes queued while the channel was disabled start converting now; in trigger mode they
        // wait for an edge.
        if (!trigger_mode(i)) start(i);
      }
      update_irq();
      return;
    case kChdr:
      for (unsigned i = 0; i < kChannels; ++i)
        if ((value >> i) & 1u) channels_[i].enabled = false;
      update_irq();
      return;
    case kCdr0:
    case kCdr1: {
      const unsigned channel = offset == kCdr0 ? 0 : 1;
      push(channel, static_cast<uint16_t>(value & kCodeMask));
      // The low half goes first: 0x08000123 queues 0x123, then 0x800. Each half needs its own FIFO
      // place.
      if ((mr_ & kWord) != 0) push(channel, static_cast<uint16_t>((value >> 16) & kCodeMask));
      update_irq();
      return;
    }
    case kIer:
      imr_ |= value & kInterruptBits;
      update_irq();
      return;
    case kIdr:
      imr_ &= ~value;
      update_irq();
      return;
    case kAcr: acr_ = value; return;
    case kWpmr:
      // The key fills bits 31:8 and bit 0 is the switch: 0x44414301 turns protection on.
      if ((value >> 8) != kWriteProtectKey)
        fail("DACC_WPMR written without its key (" + hex32(value) + ")");
      wpmr_ = value & 1u;
      return;
    default: unmodelled(offset, true, value);
  }
}

}  // namespace vchip
