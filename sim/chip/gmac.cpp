#include "gmac.h"

#include "chip.h"
#include "register_names.h"

namespace vchip {

namespace {
const RegisterName kNames[] = {
    {0x000, "GMAC_NCR"}, {0x004, "GMAC_NCFGR"}, {0x008, "GMAC_NSR"},    {0x024, "GMAC_ISR"},
    {0x028, "GMAC_IER"}, {0x02C, "GMAC_IDR"},   {0x030, "GMAC_IMR"},    {0x0DC, "GMAC_NSC"},
    {0x0E0, "GMAC_SCL"}, {0x0E4, "GMAC_SCH"},   {0x1BC, "GMAC_TISUBN"}, {0x1C0, "GMAC_TSH"},
    {0x1D0, "GMAC_TSL"}, {0x1D4, "GMAC_TN"},    {0x1D8, "GMAC_TA"},     {0x1DC, "GMAC_TI"},
};

constexpr uint32_t kOffsetIsr = 0x024;
constexpr uint32_t kOffsetIer = 0x028;
constexpr uint32_t kOffsetIdr = 0x02C;
constexpr uint32_t kOffsetImr = 0x030;
constexpr uint32_t kOffsetNsc = 0x0DC;
constexpr uint32_t kOffsetScl = 0x0E0;
constexpr uint32_t kOffsetSch = 0x0E4;
constexpr uint32_t kOffsetTisubn = 0x1BC;
constexpr uint32_t kOffsetTsh = 0x1C0;
constexpr uint32_t kOffsetTsl = 0x1D0;
constexpr uint32_t kOffsetTn = 0x1D4;
constexpr uint32_t kOffsetTi = 0x1DC;

constexpr uint32_t kNscMask = 0x3FFFFFu;   // NANOSEC, 22 bits: nanoseconds >> 8
constexpr uint32_t kSchMask = 0xFFFFu;     // seconds bits 32..47
constexpr uint32_t kTisubnMask = 0xFFFFu;  // LSBTIR, bits 0..15 on SAM E70
constexpr uint32_t kTiCnsMask = 0xFFu;
constexpr uint32_t kTiAlternativeMask = 0xFFFF00u;  // ACNS and NIT
constexpr unsigned kSubNsBits = 16;
constexpr uint32_t kWindowNs = 256;  // the comparison ignores nanosecond bits 0..7
// Seconds beyond this are centuries away at any increment; such a comparison never
// matches within a run and is not placed, which keeps every sum within 64 bits.
constexpr uint64_t kLargestReachableSeconds = uint64_t{1} << 34;

using Wide = unsigned __int128;

// An access's offset and width as one number, so that one comparison tests both: one to
// one for a width of 1, 2 or 4 and an offset within the window (the chip passes no other).
constexpr uint32_t kWindowBytes = 0x4000;
static_assert(uint64_t{kWindowBytes} * 8 <= uint64_t{1} << 32);
constexpr uint32_t access_key(uint32_t offset, unsigned bytes) { return offset * 8 + bytes; }
}  // namespace

Gmac::Gmac(Chip& chip, uint32_t base, unsigned irq)
    : Peripheral(chip, "GMAC", base, kWindowBytes, static_cast<int>(irq)),
      irq_(irq),
      compare_event_("GMAC TSU comparison", [this] { compare_matched(); }) {}

std::string Gmac::register_name(uint32_t offset) const {
  return lookup_register_name(kNames, offset);
}

uint64_t Gmac::timer_total_ns() const {
  const Wide fraction =
      Wide{base_.sub_ns} + Wide{chip_.now() - base_.cycle} * Wide{increment_per_cycle()};
  return base_.total_ns + static_cast<uint64_t>(fraction >> kSubNsBits);
}

void Gmac::split(uint64_t total_ns, uint64_t& seconds, uint32_t& nanoseconds) const {
  if (total_ns - cached_second_start_ns_ >= kNanosecondsPerSecond) {
    cached_second_ = total_ns / kNanosecondsPerSecond;
    cached_second_start_ns_ = cached_second_ * kNanosecondsPerSecond;
  }
  seconds = cached_second_;
  nanoseconds = static_cast<uint32_t>(total_ns - cached_second_start_ns_);
}

void Gmac::refresh_second_window(Cycles now) {
  const Wide fraction = Wide{base_.sub_ns} + Wide{now - base_.cycle} * Wide{increment_per_cycle()};
  const uint64_t total_ns = base_.total_ns + static_cast<uint64_t>(fraction >> kSubNsBits);
  const uint64_t sub_ns = static_cast<uint64_t>(fraction & ((Wide{1} << kSubNsBits) - 1));
  window_.second = total_ns / kNanosecondsPerSecond;
  const uint64_t nanoseconds = total_ns - window_.second * kNanosecondsPerSecond;
  // Modulo 2^64: the sum at a cycle of the window is below 2^16 * 2 * 10^9, so it is exact.
  window_.nanoseconds_origin = (nanoseconds << kSubNsBits) + sub_ns - now * increment_;
  // kNever while the timer stands still; then the nanoseconds stay as they are.
  window_.end_cycle = cycle_when_timer_reaches((window_.second + 1) * kNanosecondsPerSecond);
}

uint64_t Gmac::timer_seconds() const {
  uint64_t seconds;
  uint32_t nanoseconds;
  split(timer_total_ns(), seconds, nanoseconds);
  return seconds;
}

uint32_t Gmac::timer_nanoseconds() const {
  uint64_t seconds;
  uint32_t nanoseconds;
  split(timer_total_ns(), seconds, nanoseconds);
  return nanoseconds;
}

void Gmac::advance_base_to_now() {
  const Wide fraction =
      Wide{base_.sub_ns} + Wide{chip_.now() - base_.cycle} * Wide{increment_per_cycle()};
  base_.total_ns += static_cast<uint64_t>(fraction >> kSubNsBits);
  base_.sub_ns = static_cast<uint32_t>(fraction & ((Wide{1} << kSubNsBits) - 1));
  base_.cycle = chip_.now();
}

Cycles Gmac::cycle_when_timer_reaches(uint64_t total_ns) const {
  if (timer_total_ns() >= total_ns) return chip_.now();
  const uint64_t increment = increment_per_cycle();
  if (increment == 0) return kNever;
  // The count at base + n cycles is base_total + floor((sub + n * increment) / 2^16); the
  // first n at which it reaches total_ns is a ceiling division.
  const Wide needed = (Wide{total_ns - base_.total_ns} << kSubNsBits) - Wide{base_.sub_ns};
  const Wide cycles = (needed + increment - 1) / increment;
  return base_.cycle + static_cast<Cycles>(cycles);
}

bool Gmac::compare_window(uint64_t& begin, uint64_t& end) const {
  const uint64_t nanoseconds = uint64_t{nsc_ & kNscMask} << 8;
  const uint64_t seconds = (uint64_t{sch_ & kSchMask} << 32) | scl_;
  // 10^9 is a multiple of 256, so a window either lies inside one second or beyond the
  // nanosecond range, where the count never goes.
  if (nanoseconds >= kNanosecondsPerSecond || seconds > kLargestReachableSeconds) return false;
  begin = seconds * kNanosecondsPerSecond + nanoseconds;
  end = begin + kWindowNs;
  return true;
}

bool Gmac::count_in_window() const {
  uint64_t begin = 0, end = 0;
  if (!compare_window(begin, end)) return false;
  const uint64_t now_ns = timer_total_ns();
  return now_ns >= begin && now_ns < end;
}

void Gmac::rearm_compare(bool was_in_window) {
  chip_.events().cancel(compare_event_);
  uint64_t begin = 0, end = 0;
  if (!compare_window(begin, end)) return;
  const uint64_t now_ns = timer_total_ns();
  if (now_ns >= begin && now_ns < end) {
    if (!was_in_window) compare_matched();
    return;
  }
  if (now_ns >= end) return;  // armed behind the count: never matches
  const Cycles entry = cycle_when_timer_reaches(begin);
  if (entry != kNever) chip_.events().schedule_at(compare_event_, entry);
}

void Gmac::compare_matched() {
  if (lose_next_) {
    lose_next_ = false;
    ++lost_matches_;
    return;
  }
  if (delay_next_ > 0) {
    chip_.events().schedule_in(compare_event_, delay_next_);
    delay_next_ = 0;
    return;
  }
  ++compare_matches_;
  isr_ |= kTsuCompareBit;
  update_irq();
}

void Gmac::update_irq() { chip_.nvic().set_line(irq_, (isr_ & ~imr_) != 0); }

uint32_t Gmac::timer_nanoseconds_in_window(Cycles now) const {
  return static_cast<uint32_t>((window_.nanoseconds_origin + now * increment_) >> kSubNsBits);
}

uint32_t Gmac::timer_register(uint32_t offset, Cycles now) const {
  if (offset == kOffsetTsl) return static_cast<uint32_t>(window_.second);
  return timer_nanoseconds_in_window(now);
}

uint32_t Gmac::timer_register_in_new_window(uint32_t offset, Cycles now) {
  refresh_second_window(now);
  return timer_register(offset, now);
}

uint32_t Gmac::read(uint32_t offset, unsigned bytes) {
  // The timer's seconds and nanoseconds are what a main level polls (TSL twice for each
  // TN): offset and width are tested together, TSL first, and the value comes from the
  // second the count is in.  Everything else, a narrow TSL or TN read included, is a tail
  // call out of line, so that this path needs no stack frame.
  const uint32_t access = access_key(offset, bytes);
  if (access == access_key(kOffsetTsl, 4)) {
    const Cycles now = chip_.now();
    if (now < window_.end_cycle) [[likely]]
      return static_cast<uint32_t>(window_.second);
    return timer_register_in_new_window(offset, now);
  }
  if (access == access_key(kOffsetTn, 4)) {
    const Cycles now = chip_.now();
    if (now < window_.end_cycle) [[likely]]
      return timer_nanoseconds_in_window(now);
    return timer_register_in_new_window(offset, now);
  }
  return read_other(offset, bytes);
}

uint32_t Gmac::read_other(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  switch (offset) {
    case kOffsetIsr: {
      const uint32_t status = isr_;
      isr_ = 0;
      update_irq();
      return status;
    }
    case kOffsetImr: return imr_;
    case kOffsetNsc: return nsc_;
    case kOffsetScl: return scl_;
    case kOffsetSch: return sch_;
    case kOffsetTisubn: return tisubn_;
    case kOffsetTi: return ti_;
    case kOffsetTsh: return static_cast<uint32_t>(timer_seconds() >> 32) & kSchMask;
    default: unmodelled(offset, false, 0);
  }
}

void Gmac::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  switch (offset) {
    case kOffsetIer:
      imr_ &= ~value;
      update_irq();
      return;
    case kOffsetIdr:
      imr_ |= value;
      update_irq();
      return;
    case kOffsetImr:
      // The chip's test function: a 1 sets that status bit, whatever the mask.
      if (value & kTsuCompareBit) ++software_triggers_;
      isr_ |= value;
      update_irq();
      return;
    case kOffsetNsc:
    case kOffsetScl:
    case kOffsetSch: {
      const bool was_in_window = count_in_window();
      if (offset == kOffsetNsc)
        nsc_ = value & kNscMask;
      else if (offset == kOffsetScl)
        scl_ = value;
      else
        sch_ = value & kSchMask;
      rearm_compare(was_in_window);
      return;
    }
    case kOffsetTisubn:
    case kOffsetTi: {
      if (offset == kOffsetTisubn && (value & ~kTisubnMask) != 0)
        fail("GMAC_TISUBN written with bits above 15 (" + hex32(value) +
             "); on SAM E70 the sub-nanosecond increment LSBTIR is bits 0..15");
      if (offset == kOffsetTi && (value & kTiAlternativeMask) != 0)
        fail("GMAC_TI written with an alternative increment (ACNS/NIT, " + hex32(value) +
             "); only the constant increment CNS is modelled");
      const bool was_in_window = count_in_window();
      advance_base_to_now();
      if (offset == kOffsetTisubn)
        tisubn_ = value;
      else
        ti_ = value & kTiCnsMask;
      increment_ = (uint64_t{ti_ & kTiCnsMask} << kSubNsBits) | (tisubn_ & kTisubnMask);
      window_.end_cycle = 0;
      rearm_compare(was_in_window);
      return;
    }
    default: unmodelled(offset, true, value);
  }
}

}  // namespace vchip
