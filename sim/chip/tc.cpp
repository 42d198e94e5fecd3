#include "tc.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "chip.h"
#include "pmc.h"
#include "register_names.h"

namespace vchip {

namespace {

constexpr uint64_t kNoTick = UINT64_MAX;
constexpr Cycles kNoCycle = ~Cycles{0};
constexpr uint32_t kEverySignal = ~0u;  // signal_changed() looks at every channel

// TC_CCR.
constexpr uint32_t kClken = 1u << 0;
constexpr uint32_t kClkdis = 1u << 1;
constexpr uint32_t kSwtrg = 1u << 2;

// TC_CMR, both modes.
constexpr uint32_t kTcclksMask = 0x7u;
constexpr uint32_t kClki = 1u << 3;
constexpr uint32_t kBurstMask = 0x3u << 4;
constexpr uint32_t kWave = 1u << 15;
// Capture mode.
constexpr uint32_t kLdbstop = 1u << 6;
constexpr uint32_t kLdbdis = 1u << 7;
constexpr unsigned kEtrgedgShift = 8;
constexpr uint32_t kAbetrg = 1u << 10;
constexpr uint32_t kCpctrg = 1u << 14;
constexpr unsigned kLdraShift = 16;
constexpr unsigned kLdrbShift = 18;
constexpr uint32_t kSbsmplrMask = 0x7u << 20;
// Waveform mode.
constexpr uint32_t kCpcstop = 1u << 6;
constexpr uint32_t kCpcdis = 1u << 7;
constexpr unsigned kEevtedgShift = 8;
constexpr unsigned kEevtShift = 10;
constexpr uint32_t kEnetrg = 1u << 12;
constexpr unsigned kWavselShift = 13;
constexpr unsigned kAcpaShift = 16;
constexpr unsigned kAcpcShift = 18;
constexpr unsigned kAeevtShift = 20;
constexpr unsigned kAswtrgShift = 22;
constexpr unsigned kBcpbShift = 24;
constexpr unsigned kBcpcShift = 26;
constexpr unsigned kBeevtShift = 28;
constexpr unsigned kBswtrgShift = 30;

// TC_SMMR, TC_EMR.
constexpr uint32_t kGcen = 1u << 0;
constexpr uint32_t kTrigsrcMask = 0x33u;
constexpr uint32_t kNodivclk = 1u << 8;

// TC_BMR.
constexpr uint32_t kQden = 1u << 8;
constexpr uint32_t kPosen = 1u << 9;
constexpr uint32_t kSpeeden = 1u << 10;
constexpr uint32_t kQdtrans = 1u << 11;
constexpr uint32_t kEdgpha = 1u << 12;
constexpr uint32_t kInva = 1u << 13;
constexpr uint32_t kInvb = 1u << 14;
constexpr uint32_t kInvidx = 1u << 15;
constexpr uint32_t kSwap = 1u << 16;
constexpr uint32_t kIdxphb = 1u << 17;

constexpr uint32_t kStatusFlags = 0xFFu;
constexpr uint32_t kQuadratureFlags = 0xFu;
constexpr uint32_t kWriteProtectKey = 0x54494Du;

// Channel register offsets.
constexpr uint32_t kCcr = 0x00, kCmr = 0x04, kSmmr = 0x08, kRab = 0x0C, kCv = 0x10, kRa = 0x14,
                   kRb = 0x18, kRc = 0x1C, kSr = 0x20, kIer = 0x24, kIdr = 0x28, kImr = 0x2C,
                   kEmr = 0x30;
// Block register offsets from the block window (base + 0xC0).
constexpr uint32_t kBcr = 0x00, kBmr = 0x04, kQier = 0x08, kQidr = 0x0C, kQimr = 0x10, kQisr = 0x14,
                   kFmr = 0x18, kWpmr = 0x24;

const RegisterName kChannelNames[] = {
    {kCcr, "TC_CCR"}, {kCmr, "TC_CMR"}, {kSmmr, "TC_SMMR"}, {kRab, "TC_RAB"}, {kCv, "TC_CV"},
    {kRa, "TC_RA"},   {kRb, "TC_RB"},   {kRc, "TC_RC"},     {kSr, "TC_SR"},   {kIer, "TC_IER"},
    {kIdr, "TC_IDR"}, {kImr, "TC_IMR"}, {kEmr, "TC_EMR"},
};
const RegisterName kBlockNames[] = {
    {kBcr, "TC_BCR"},   {kBmr, "TC_BMR"},   {kQier, "TC_QIER"}, {kQidr, "TC_QIDR"},
    {kQimr, "TC_QIMR"}, {kQisr, "TC_QISR"}, {kFmr, "TC_FMR"},   {kWpmr, "TC_WPMR"},
};

unsigned field(uint32_t word, unsigned shift) { return (word >> shift) & 0x3u; }

// Edge selections (ETRGEDG, EEVTEDG, LDRA, LDRB): 0 none, 1 rising, 2 falling, 3 both, so
// bit 0 selects the rising and bit 1 the falling edge.
bool edge_selected(unsigned selection, bool rising) {
  return (selection & (rising ? 1u : 2u)) != 0;
}

uint64_t gcd(uint64_t a, uint64_t b) {
  while (b != 0) a = std::exchange(b, a % b);
  return a;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Channel state.

// How the count moves from the anchor: an optional lead-in (the value above the top runs
// on to the counter's maximum and wraps to 0), then a sawtooth 0..top or a triangle
// 0..top..0 repeating with `period` ticks.
struct Tc::Path {
  uint64_t lead = 0;             // tick at which the periodic part starts (0: at the anchor)
  uint64_t start = 0;            // position in the period at `lead`
  uint64_t start_in_period = 0;  // start % period (0 when the period is 0)
  uint64_t period = 1;
  uint64_t top = 0;
  uint64_t v0 = 0;
  bool triangle = false;
  uint64_t stop = kNoTick;  // with CPCSTOP, the tick at which the clock stops
};

struct Tc::Channel {
  Channel(Tc& tc, unsigned channel_index, unsigned peripheral_id, const std::string& name)
      : index(channel_index),
        id(peripheral_id),
        event(name + " compare", [&tc, this] { tc.on_event(*this); }) {}

  unsigned index;
  unsigned id;
  uint32_t cmr = 0, smmr = 0, ra = 0, rb = 0, rc = 0, emr = 0, imr = 0;
  // The waveform actions of TC_CMR, decoded at its write (decode_actions()): 0 none, 1 set,
  // 2 clear, 3 toggle; all 0 in capture mode, and those on TIOB 0 while TIOB is the
  // external-event input.
  struct Actions {
    uint8_t tioa_at_ra = 0, tioa_at_rc = 0, tioa_at_event = 0;
    uint8_t tiob_at_rb = 0, tiob_at_rc = 0, tiob_at_event = 0;
    uint8_t event_edges = 0;  // EEVTEDG
    bool event_restarts = false, stop_at_rc = false, disable_at_rc = false;
  };
  Actions actions{};
  uint32_t watched = 0;  // a bit per Target that schedule() looks for
  uint32_t sr = 0;       // flags 0..7, cleared by reading TC_SR
  bool enabled = false;  // CLKEN/CLKDIS (TC_SR.CLKSTA)
  bool started = false;  // set by a trigger, cleared by a stop

  // The counter: its value and direction at the anchor, and the clock's tick count then.
  uint32_t anchor_value = 0;
  bool anchor_up = true;
  uint64_t anchor_ticks = 0;
  uint64_t synced = 0;  // ticks after the anchor whose status flags have been set
  // Clock: internal ticks = floor((cycles + rate_offset) * rate_num / rate_den) (rate_num
  // 0: no clock; the offset puts a free-running TCLK's counted edges on their phase);
  // external ticks are counted edges; direct channels are moved by the decoder.
  bool external = false;
  bool direct = false;
  uint64_t rate_num = 0, rate_den = 1;
  uint64_t rate_offset = 0;
  uint64_t external_ticks = 0;
  // Quiet span of an external clock: while the registers and anchor are as in `quiet_key`,
  // ticks in (quiet_after, quiet_until) reach no compare, overflow or stop, so an edge
  // there only moves the count.
  struct QuietKey {
    uint32_t cmr, ra, rb, rc, anchor_value;
    uint64_t anchor_ticks;
    bool anchor_up, enabled, started;
    bool operator==(const QuietKey&) const = default;
  };
  QuietKey key() const {
    return {cmr, ra, rb, rc, anchor_value, anchor_ticks, anchor_up, enabled, started};
  }
  bool quiet_valid = false;
  QuietKey quiet_key{};
  uint64_t quiet_after = 0, quiet_until = 0;
  bool on_pck6 = false;
  uint32_t pck6_divider = 0;
  // The clock fields are as set_clock() would set them now: cleared by the writes of
  // TC_CMR, TC_EMR, TC_BMR and by clock_tclk().
  bool clock_current = false;

  // Counts the changes of what the count path and the compares depend on: CMR, RC, the
  // anchor's value and direction (move_anchor()), and RA/RB written in waveform mode
  // (capture loads are no compares).  A memo made at the present serial needs no key
  // comparison.
  uint64_t compare_serial = 1;
  // Memos of what path_of() and ticks_now() last computed, and what they computed it from.
  struct PathKey {
    uint32_t cmr, rc, anchor_value;
    bool anchor_up;
    bool operator==(const PathKey&) const = default;
  };
  mutable bool path_valid = false;
  mutable PathKey path_key{};
  mutable Path path{};
  mutable uint64_t path_serial = 0;  // compare_serial when path_key was last found current
  // Counts the paths compute_path() has made: what a memo of the path's hits is keyed by.
  mutable uint64_t path_generation = 0;
  // The last two next_hit() answers of each target on this path (emptied when the path
  // changes): `next` is the first hit after `after` with the compare at `value`.  No hit
  // lies in (after, next), so `next` is also the answer for every later `after` short of
  // it.  Two, because a restarted count asks again from its start: a pulse channel asks
  // for RA from tick 0 and again from the RA tick in every pulse.
  struct HitMemo {
    uint32_t value = 0;
    uint64_t after = kNoTick;  // kNoTick: empty
    uint64_t next = 0;
  };
  struct HitMemos {
    std::array<HitMemo, 2> slots{};
    unsigned older = 0;  // the slot the next answer replaces
  };
  mutable std::array<HitMemos, kTargets> hit_memo{};
  uint32_t compare_value(Target target) const {
    return target == kTargetRa ? ra : target == kTargetRb ? rb : target == kTargetRc ? rc : 0u;
  }
  // ticks_now() at cycle `ticks_at` (kNoCycle: none); emptied when the clock is decoded.
  mutable Cycles ticks_at = kNoCycle;
  mutable uint64_t ticks = 0;
  // The tick the compare event was last scheduled for, at a rate of 1 / n, and its cycle
  // (tick x n - offset), whose tick count is that tick without a division; emptied with
  // ticks_at.
  Cycles event_cycle = kNoCycle;
  uint64_t event_tick = 0;
  // What the last sync() found about RA/RB/RC (kCpas, kCpbs, kCpcs bits) at the tick it
  // synced to: `hits_known` are the compares it could tell, `hits_at_tick` those of them
  // that fall on that tick.  Read by at_tick() right after its sync() only.
  uint32_t hits_known = 0, hits_at_tick = 0;
  // sync(): no flag is set in (flags_quiet_after, flags_quiet_until) on the path and
  // compares of serial `flags_quiet_serial` (0: none).
  uint64_t flags_quiet_serial = 0;
  uint64_t flags_quiet_after = 0, flags_quiet_until = 0;
  // The last two set_flags() that set a flag, for the same sync again: a pulse restarted at
  // every trigger syncs over the same ticks of the same path in every pulse.  The outcome
  // depends on the path, the RA/RB compares (waveform mode) and the ticks only.
  struct FlagsKey {
    uint64_t path_generation = 0;  // 0: empty
    uint64_t after = 0, n = 0;
    uint32_t ra = 0, rb = 0;
    bool operator==(const FlagsKey&) const = default;
  };
  // The sync over (after, n] on the current path (path_of() has been asked).
  FlagsKey flags_key(uint64_t after, uint64_t n) const {
    const bool waveform = (cmr & kWave) != 0;
    return {path_generation, after, n, waveform ? ra : 0u, waveform ? rb : 0u};
  }
  struct FlagsMemo {
    FlagsKey key{};
    uint32_t flags = 0;             // the flags set
    bool restarts_capture = false;  // an RC trigger in capture mode (expect_rb cleared)
    uint32_t known = 0, on_tick = 0;
  };
  std::array<FlagsMemo, 2> flags_memo{};
  unsigned flags_memo_older = 0;  // the slot the next outcome replaces

  // Capture: RB is next to load; RA/RB loaded and not yet read.
  bool expect_rb = false;
  bool ra_unread = false, rb_unread = false;

  bool tioa_out = false, tiob_out = false;  // waveform outputs
  bool tioa_in = false, tiob_in = false;    // levels driven by the board
  std::vector<LevelObserver> tioa_observers, tiob_observers;
  Event event;
};

const Tc::Path& Tc::path_of(const Channel& ch) const {
  if (ch.path_serial == ch.compare_serial) return ch.path;
  return refresh_path(ch);
}

const Tc::Path& Tc::refresh_path(const Channel& ch) const {
  // A compare event asks for the path several times with nothing changed in between; it
  // depends on these registers and the anchor only (the counter width is fixed).
  ch.path_serial = ch.compare_serial;
  const Channel::PathKey key{ch.cmr, ch.rc, ch.anchor_value, ch.anchor_up};
  if (ch.path_valid && ch.path_key == key) return ch.path;
  ch.path = compute_path(ch);
  ++ch.path_generation;
  ch.path_key = key;
  ch.path_valid = true;
  ch.hit_memo = {};
  return ch.path;
}

Tc::Path Tc::compute_path(const Channel& ch) const {
  Path p;
  p.v0 = ch.anchor_value;
  if (is_waveform(ch)) {
    const unsigned wavsel = field(ch.cmr, kWavselShift);
    p.triangle = (wavsel & 1u) != 0;
    p.top = (wavsel & 2u) != 0 ? ch.rc : mask_;
  } else {
    p.top = (ch.cmr & kCpctrg) != 0 ? ch.rc : mask_;
  }
  p.period = p.triangle ? 2 * p.top : p.top + 1;
  if (p.v0 > p.top) {
    p.lead = mask_ - p.v0 + 1;
    p.start = 0;
  } else if (p.triangle && p.period != 0) {
    p.start = ch.anchor_up ? p.v0 : (p.period - p.v0) % p.period;
  } else {
    p.start = p.v0;
  }
  p.start_in_period = p.period != 0 ? p.start % p.period : 0;
  // With CPCSTOP the clock stops at the first RC compare after the anchor.
  if (is_waveform(ch) && (ch.cmr & kCpcstop) != 0) p.stop = next_on_path(p, ch.rc, 0);
  return p;
}

uint32_t Tc::value_on_path(const Path& p, uint64_t n) const {
  if (n < p.lead) return static_cast<uint32_t>(p.v0 + n);
  if (p.period == 0) return 0;
  const uint64_t position = (p.start + (n - p.lead)) % p.period;
  if (!p.triangle) return static_cast<uint32_t>(position);
  return static_cast<uint32_t>(position <= p.top ? position : 2 * p.top - position);
}

uint64_t Tc::next_on_path(const Path& p, uint64_t value, uint64_t after) const {
  if (p.lead > 0 && value > p.v0 && value <= mask_) {
    const uint64_t n = value - p.v0;
    if (n > after) return n;
  }
  if (value > p.top || p.period == 0) return kNoTick;
  const uint64_t lowest = std::max(after + 1, p.lead);
  // The remainders and the ceiling below are mostly a subtraction or an addition: the
  // divisions are for the rare far-off `after`.
  auto first_from = [&p, lowest](uint64_t position) {
    uint64_t offset = position + p.period - p.start_in_period;
    if (offset >= p.period) offset = offset < 2 * p.period ? offset - p.period : offset % p.period;
    uint64_t n = p.lead + offset;
    if (n < lowest) {
      const uint64_t gap = lowest - n;
      n += gap <= p.period ? p.period : (gap + p.period - 1) / p.period * p.period;
    }
    return n;
  };
  // A sawtooth passes the value once a period; a triangle twice (once each way), except at
  // its ends, where both positions are the same.
  const uint64_t rising = first_from(value);
  if (!p.triangle) return rising;
  const uint64_t falling_position = (p.period - value) % p.period;
  if (falling_position == value) return rising;
  return std::min(rising, first_from(falling_position));
}

// Callers compute the path once and ask it several questions.
uint64_t Tc::next_occurrence(const Path& p, uint32_t value, uint64_t after) const {
  const uint64_t n = next_on_path(p, value, after);
  return n <= p.stop ? n : kNoTick;
}

uint64_t Tc::next_overflow(const Path& p, uint64_t after) const {
  uint64_t n = kNoTick;
  if (p.lead > 0) {
    n = p.lead > after ? p.lead : kNoTick;
  } else if (!p.triangle && p.top == mask_) {
    n = next_on_path(p, 0, after);
  }
  return n <= p.stop ? n : kNoTick;
}

// A compare event, the sync before it and the schedule after it ask for the same next hits;
// so do the events of one count cycle, each from a later tick.
uint64_t Tc::next_hit(const Channel& ch, const Path& p, Target target, uint64_t after) const {
  const uint32_t value = ch.compare_value(target);
  for (const Channel::HitMemo& memo : ch.hit_memo[target].slots)
    if (memo.after <= after && after < memo.next && memo.value == value) return memo.next;
  return refresh_hit(ch, p, target, after);
}

uint64_t Tc::refresh_hit(const Channel& ch, const Path& p, Target target, uint64_t after) const {
  Channel::HitMemos& memos = ch.hit_memo[target];
  Channel::HitMemo& memo = memos.slots[memos.older];
  memos.older ^= 1u;
  memo.value = ch.compare_value(target);
  memo.after = after;
  memo.next =
      target == kTargetOverflow ? next_overflow(p, after) : next_occurrence(p, memo.value, after);
  return memo.next;
}

// ---------------------------------------------------------------------------------------
// Clocks and the anchor.

bool Tc::is_waveform(const Channel& ch) const { return (ch.cmr & kWave) != 0; }

// In waveform mode TIOB is the external-event input when EEVT selects it (0).
bool Tc::tiob_is_input(const Channel& ch) const {
  return !is_waveform(ch) || field(ch.cmr, kEevtShift) == 0;
}

bool Tc::quadrature_on() const { return (bmr_ & kQden) != 0; }

bool Tc::running(const Channel& ch) const {
  if (!ch.enabled || !ch.started) return false;
  if (ch.direct || ch.external) return true;
  if (ch.on_pck6) check_pck6_unchanged(ch);
  return ch.rate_num != 0;
}

void Tc::check_pck6_unchanged(const Channel& ch) const {
  const uint32_t divider = chip_.pmc() != nullptr ? chip_.pmc()->pck_divider_of_mck(6) : 0;
  if (divider != ch.pck6_divider) {
    fail("PCK6 changed while channel " + std::to_string(ch.index) +
         " counts TIMER_CLOCK1; a clock change under a running channel is not modelled");
  }
}

// Asked several times at each instant: the division once.
uint64_t Tc::ticks_now(const Channel& ch) const {
  if (ch.external) return ch.external_ticks;
  if (ch.rate_num == 0) return ch.anchor_ticks;
  const Cycles now = chip_.now();
  if (ch.ticks_at == now) return ch.ticks;
  if (ch.event_cycle == now) {
    ch.ticks_at = now;
    ch.ticks = ch.event_tick;
    return ch.ticks;
  }
  return count_ticks(ch);
}

uint64_t Tc::count_ticks(const Channel& ch) const {
  // Every divided clock has a rate of 1 / n: a 64-bit division (the 128-bit one is a
  // library call) unless the rate has another numerator (the slow clock).
  const Cycles now = chip_.now();
  if (ch.rate_num == 1) {
    ch.ticks = (now + ch.rate_offset) / ch.rate_den;
  } else {
    const unsigned __int128 product =
        static_cast<unsigned __int128>(now + ch.rate_offset) * ch.rate_num;
    ch.ticks = static_cast<uint64_t>(product / ch.rate_den);
  }
  ch.ticks_at = now;
  return ch.ticks;
}

uint64_t Tc::elapsed(const Channel& ch) const {
  if (ch.direct || !running(ch)) return 0;
  return ticks_now(ch) - ch.anchor_ticks;
}

Cycles Tc::cycle_of_tick(const Channel& ch, uint64_t absolute_tick) const {
  const unsigned __int128 scaled = static_cast<unsigned __int128>(absolute_tick) * ch.rate_den;
  if (ch.rate_num == 1) return static_cast<Cycles>(scaled) - ch.rate_offset;
  return static_cast<Cycles>((scaled + ch.rate_num - 1) / ch.rate_num) - ch.rate_offset;
}

uint32_t Tc::value_now(const Channel& ch) const {
  return ch.direct ? ch.anchor_value : value_at(ch, elapsed(ch));
}

// The count `n` ticks after the anchor (elapsed(ch) now).
uint32_t Tc::value_at(const Channel& ch, uint64_t n) const {
  if (ch.direct) return ch.anchor_value;
  const Path& p = path_of(ch);
  return value_on_path(p, std::min(n, p.stop));
}

bool Tc::going_up_on_path(const Path& p, uint64_t n) const {
  if (!p.triangle || n < p.lead || p.period == 0) return true;
  return (p.start + (n - p.lead)) % p.period < p.top;
}

// A stop or a trigger reanchors with the clock as it was: it is decoded again only after a
// write it depends on, or every time when it follows the PMC (PCK6, the slow clock's MCK).
void Tc::choose_clock(Channel& ch) {
  if (ch.clock_current) return;
  // The tick counts kept are of the old rate (which set_clock() may leave half changed
  // when it stops the run).
  ch.ticks_at = kNoCycle;
  ch.event_cycle = kNoCycle;
  set_clock(ch);
  ch.clock_current = !ch.on_pck6 && (ch.cmr & kTcclksMask) != 4;
}

void Tc::set_clock(Channel& ch) {
  ch.external = false;
  ch.direct = quadrature_on() && ch.index < 2;
  ch.on_pck6 = false;
  ch.rate_num = 0;
  ch.rate_den = 1;
  ch.rate_offset = 0;
  if (ch.direct) return;
  const uint64_t mck = chip_.mck_hz();
  auto set_rate = [&ch](uint64_t num, uint64_t den) {
    // Every divided clock has a numerator of 1, which is already in lowest terms.
    const uint64_t common = num == 1 ? 1 : gcd(num, den);
    ch.rate_num = num / common;
    ch.rate_den = den / common;
  };
  switch (ch.cmr & kTcclksMask) {
    case 0:
      if ((ch.emr & kNodivclk) != 0) {
        set_rate(1, 1);
      } else if (options_.timer_clock1_is_pck6) {
        ch.on_pck6 = true;
        ch.pck6_divider = chip_.pmc() != nullptr ? chip_.pmc()->pck_divider_of_mck(6) : 0;
        if (ch.pck6_divider != 0) set_rate(1, ch.pck6_divider);
      } else {
        set_rate(1, 2);
      }
      break;
    case 1: set_rate(1, 8); break;
    case 2: set_rate(1, 32); break;
    case 3: set_rate(1, 128); break;
    case 4: set_rate(kSlowClockHz, mck); break;
    default: {
      const Cycles half = free_running_half_period(xc_source((ch.cmr & kTcclksMask) - 5));
      if (half == 0) {
        ch.external = true;
        break;
      }
      // Counted edges: falling ones (CLKI) at the even multiples of the half period, rising
      // ones at the odd multiples; the offset makes the tick count step at each of them.
      set_rate(1, 2 * half);
      ch.rate_offset = (ch.cmr & kClki) != 0 ? 0 : half;
      break;
    }
  }
  const unsigned eevt = field(ch.cmr, kEevtShift);
  if (is_waveform(ch) && eevt != 0 && free_running_half_period(xc_source(eevt - 1)) != 0) {
    fail("channel " + std::to_string(ch.index) +
         " takes a free-running TCLK as its external event; edge events of a free-running clock "
         "are not modelled");
  }
}

Tc::Snapshot Tc::snapshot(Channel& ch) {
  const uint64_t ticks = synced_ticks(ch);
  const Path& p = path_of(ch);
  const uint64_t n = std::min(ticks, p.stop);
  return {ch.direct ? ch.anchor_value : value_on_path(p, n), going_up_on_path(p, n)};
}

// snapshot() of a counted channel that at_tick() has synced to `n` ticks with the compares
// of `serial`, without asking the clock and the sync again: they would find the same ticks
// unless an action's observer has moved the channel since (a restart or a counted edge
// changes the serial or the sync).  A TIMER_CLOCK1 channel takes snapshot(), whose clock
// check looks at the PMC again.
Tc::Snapshot Tc::snapshot_at_tick(Channel& ch, uint64_t n, uint64_t serial) {
  if (ch.compare_serial != serial || ch.synced != n || ch.on_pck6) return snapshot(ch);
  ch.hits_known = 0;  // as the sync in snapshot() leaves it
  const Path& p = path_of(ch);
  const uint64_t at = std::min(n, p.stop);
  return {value_on_path(p, at), going_up_on_path(p, at)};
}

void Tc::move_anchor(Channel& ch, uint32_t value, bool up) {
  ch.anchor_value = value;
  ch.anchor_up = up;
  ++ch.compare_serial;
}

// Starts a new anchor at the present instant with the registers as they now are.
void Tc::reanchor(Channel& ch, Snapshot from) {
  choose_clock(ch);
  move_anchor(ch, from.value & mask_, from.up);
  ch.anchor_ticks = ticks_now(ch);
  ch.synced = 0;
  schedule(ch);
  note_quiet_span(ch);
}

// ---------------------------------------------------------------------------------------
// Status flags, compare actions and events.

// Sets the flags of every compare and overflow between the last sync and now.  A compare
// whose first occurrence after the last sync is now, or later, is known to fall on now or
// not; one that also occurred earlier in the span is left for the caller to ask.
void Tc::sync(Channel& ch) { synced_ticks(ch); }

uint64_t Tc::synced_ticks(Channel& ch) {
  if (ch.direct) {
    ch.hits_known = 0;
    return 0;
  }
  const uint64_t n = elapsed(ch);
  sync_to(ch, n);
  return n;
}

void Tc::sync_to(Channel& ch, uint64_t n) {
  ch.hits_known = 0;
  if (n <= ch.synced) return;
  const uint64_t after = ch.synced;
  ch.synced = n;
  // A sync that found nothing leaves the earliest tick at which a flag can next be set;
  // until then (same path and compares, no sync from earlier on) a sync sets nothing.
  if (ch.flags_quiet_serial == ch.compare_serial && ch.flags_quiet_after <= after &&
      n < ch.flags_quiet_until) {
    ch.hits_known = kCpas | kCpbs | kCpcs;
    ch.hits_at_tick = 0;
    return;
  }
  flags_over(ch, after, n);
}

void Tc::flags_over(Channel& ch, uint64_t after, uint64_t n) {
  if (!replay_flags(ch, after, n)) set_flags(ch, after, n);
}

bool Tc::replay_flags(Channel& ch, uint64_t after, uint64_t n) {
  path_of(ch);  // brings path_generation up to date
  const Channel::FlagsKey key = ch.flags_key(after, n);
  for (const Channel::FlagsMemo& memo : ch.flags_memo) {
    if (!(memo.key == key)) continue;
    ch.flags_quiet_serial = 0;
    ch.sr |= memo.flags;
    if (memo.restarts_capture) ch.expect_rb = false;
    ch.hits_known = memo.known;
    ch.hits_at_tick = memo.on_tick;
    return true;
  }
  return false;
}

void Tc::set_flags(Channel& ch, uint64_t after, uint64_t n) {
  ch.flags_quiet_serial = 0;
  // RA and RB are compares in waveform mode only (in capture mode they change with every
  // load and set no flag here).
  const bool waveform = is_waveform(ch);
  const Path& p = path_of(ch);
  uint64_t earliest = kNoTick;
  uint32_t flags = 0, known = 0, on_tick = 0;
  auto happened = [&](Target target, uint32_t bit) {
    const uint64_t next = next_hit(ch, p, target, after);
    earliest = std::min(earliest, next);
    if (next <= n) flags |= bit;
    if (next >= n) known |= bit;
    if (next == n) on_tick |= bit;
  };
  if (waveform) {
    happened(kTargetRa, kCpas);
    happened(kTargetRb, kCpbs);
  }
  happened(kTargetRc, kCpcs);
  // In capture mode an RC trigger restarts the RA/RB sequence.
  const bool restarts_capture = (flags & kCpcs) != 0 && !waveform && (ch.cmr & kCpctrg) != 0;
  if (restarts_capture) ch.expect_rb = false;
  const uint64_t overflow = next_hit(ch, p, kTargetOverflow, after);
  if (overflow <= n) flags |= kCovfs;
  ch.sr |= flags;
  ch.hits_known = known;
  ch.hits_at_tick = on_tick;
  if (flags != 0) {
    ch.flags_memo[ch.flags_memo_older] = {ch.flags_key(after, n), flags, restarts_capture, known,
                                          on_tick};
    ch.flags_memo_older ^= 1u;
    return;
  }
  ch.flags_quiet_serial = ch.compare_serial;
  ch.flags_quiet_after = after;
  ch.flags_quiet_until = std::min(earliest, overflow);
}

// The work of one clock tick of a channel that has an action due at it.
void Tc::at_tick(Channel& ch) {
  if (!running(ch) || ch.direct) return;
  const uint64_t n = ticks_now(ch) - ch.anchor_ticks;
  if (n == 0) return;
  sync_to(ch, n);
  const uint32_t known = ch.hits_known, on_tick = ch.hits_at_tick;
  const uint64_t serial = ch.compare_serial;
  bool rescheduled = false;
  if (is_waveform(ch)) {
    // What sync() could tell is taken from it; the rest is asked of the path.
    auto hit = [&](Target target, uint32_t bit) {
      if ((known & bit) != 0) return (on_tick & bit) != 0;
      return next_hit(ch, path_of(ch), target, n - 1) == n;
    };
    const Channel::Actions& actions = ch.actions;
    const bool rc_hit = hit(kTargetRc, kCpcs);
    // RC compare outranks RA/RB compare when both fall on the same tick.  Which compare
    // acts is decided before any action runs (an action's observers may move the board
    // on); RA and RB are asked only when their action is set and RC does not outrank it.
    auto acting = [&](uint8_t at_rc, uint8_t at_own, Target own, uint32_t bit) -> unsigned {
      if (rc_hit && at_rc != 0) return at_rc;
      return at_own != 0 && hit(own, bit) ? at_own : 0;
    };
    const unsigned tioa_action = acting(actions.tioa_at_rc, actions.tioa_at_ra, kTargetRa, kCpas);
    const unsigned tiob_action = acting(actions.tiob_at_rc, actions.tiob_at_rb, kTargetRb, kCpbs);
    if (tioa_action != 0) apply_action(ch, true, tioa_action);
    if (tiob_action != 0) apply_action(ch, false, tiob_action);
    if (rc_hit && actions.disable_at_rc) {
      disable_clock(ch, snapshot_at_tick(ch, n, serial));
      rescheduled = true;
    } else if (rc_hit && actions.stop_at_rc) {
      stop_clock(ch, snapshot_at_tick(ch, n, serial));
      rescheduled = true;
    }
  }
  update_irq(ch);
  // A stop or disable has reanchored and scheduled the channel as it now is; the IRQ line
  // does not enter the schedule.
  if (!rescheduled) schedule(ch);
}

void Tc::on_event(Channel& ch) { at_tick(ch); }

// Schedules the channel's next tick that must be acted on at its instant.
void Tc::schedule(Channel& ch) {
  if (ch.direct || ch.external || !running(ch)) {
    chip_.events().cancel(ch.event);
    return;
  }
  const uint64_t now = ticks_now(ch) - ch.anchor_ticks;
  const Path& p = path_of(ch);
  uint64_t next = kNoTick;
  auto consider = [&](Target target) {
    if ((ch.watched >> target) & 1u) next = std::min(next, next_hit(ch, p, target, now));
  };
  consider(kTargetRa);
  consider(kTargetRb);
  consider(kTargetRc);
  consider(kTargetOverflow);
  if (next == kNoTick) {
    chip_.events().cancel(ch.event);
    return;
  }
  const uint64_t tick = ch.anchor_ticks + next;
  const Cycles when = cycle_of_tick(ch, tick);
  if (ch.rate_num == 1) {
    ch.event_cycle = when;
    ch.event_tick = tick;
  }
  chip_.events().schedule_at(ch.event, when);
}

// A compare nothing acts on is not looked for: the targets that must be acted on at their
// instant are those of an enabled interrupt, an action on TIOA or an output TIOB, or a
// stop or disable at RC.  Noted at every write of TC_CMR, TC_IER and TC_IDR.
void Tc::note_watched_targets(Channel& ch) {
  uint32_t watched = 0;
  auto watch = [&watched](bool wanted, Target target) {
    if (wanted) watched |= 1u << target;
  };
  if (is_waveform(ch)) {
    const bool tiob_out = !tiob_is_input(ch);
    watch((ch.imr & kCpas) != 0 || field(ch.cmr, kAcpaShift) != 0, kTargetRa);
    watch((ch.imr & kCpbs) != 0 || (tiob_out && field(ch.cmr, kBcpbShift) != 0), kTargetRb);
    watch((ch.imr & kCpcs) != 0 || field(ch.cmr, kAcpcShift) != 0 ||
              (tiob_out && field(ch.cmr, kBcpcShift) != 0) || (ch.cmr & (kCpcstop | kCpcdis)) != 0,
          kTargetRc);
  } else {
    watch((ch.imr & kCpcs) != 0, kTargetRc);
  }
  watch((ch.imr & kCovfs) != 0, kTargetOverflow);
  ch.watched = watched;
}

void Tc::decode_actions(Channel& ch) {
  Channel::Actions& actions = ch.actions;
  actions = {};
  if (!is_waveform(ch)) return;
  const uint32_t cmr = ch.cmr;
  auto action = [cmr](unsigned shift) { return static_cast<uint8_t>(field(cmr, shift)); };
  actions.tioa_at_ra = action(kAcpaShift);
  actions.tioa_at_rc = action(kAcpcShift);
  actions.tioa_at_event = action(kAeevtShift);
  if (!tiob_is_input(ch)) {
    actions.tiob_at_rb = action(kBcpbShift);
    actions.tiob_at_rc = action(kBcpcShift);
    actions.tiob_at_event = action(kBeevtShift);
  }
  actions.event_edges = action(kEevtedgShift);
  actions.event_restarts = (cmr & kEnetrg) != 0;
  actions.stop_at_rc = (cmr & kCpcstop) != 0;
  actions.disable_at_rc = (cmr & kCpcdis) != 0;
}

// A trigger (software, SYNC, external event or external trigger): the counter restarts
// from 0 and the clock starts if it is enabled.
void Tc::trigger(Channel& ch) {
  sync(ch);
  restart(ch);
}

// The trigger of a channel already synced to now.
void Tc::restart(Channel& ch) {
  ch.started = ch.enabled;
  ch.expect_rb = false;
  reanchor(ch, {0, true});
  update_irq(ch);
}

// TIOA/TIOB of every channel in the mask take their software-trigger action first, then
// the counters restart: a counter clocked by one of those TIOA edges consumes the edge in
// its own restart, as the chip applies a trigger at the clock's next active edge.
void Tc::software_triggers(uint32_t channel_mask) {
  for (auto& ch : channels_) {
    if (((channel_mask >> ch->index) & 1u) == 0 || !is_waveform(*ch)) continue;
    sync(*ch);
    if (unsigned a = field(ch->cmr, kAswtrgShift)) apply_action(*ch, true, a);
    if (unsigned b = field(ch->cmr, kBswtrgShift); b != 0 && !tiob_is_input(*ch))
      apply_action(*ch, false, b);
  }
  for (auto& ch : channels_)
    if (((channel_mask >> ch->index) & 1u) != 0) trigger(*ch);
}

// Actions: 1 set, 2 clear, 3 toggle.  One that leaves the output as it is (the pulse
// channel's clear at each trigger) ends here, without the call.
void Tc::apply_action(Channel& ch, bool on_tioa, unsigned action) {
  const bool old_level = on_tioa ? ch.tioa_out : ch.tiob_out;
  const bool level = action == 1 ? true : action == 2 ? false : !old_level;
  if (level == old_level) return;
  if (on_tioa) {
    set_tioa(ch, level);
  } else {
    set_tiob(ch, level);
  }
}

void Tc::set_tioa(Channel& ch, bool level) {
  if (ch.tioa_out == level) return;
  ch.tioa_out = level;
  if (!is_waveform(ch)) return;
  for (auto& observer : ch.tioa_observers) observer(chip_.now(), level);
  signal_changed(tioa_signal(ch.index), !level, level);
}

void Tc::set_tiob(Channel& ch, bool level) {
  if (ch.tiob_out == level) return;
  ch.tiob_out = level;
  if (tiob_is_input(ch)) return;
  for (auto& observer : ch.tiob_observers) observer(chip_.now(), level);
}

void Tc::stop_clock(Channel& ch, Snapshot at) {
  ch.started = false;
  reanchor(ch, at);
}

void Tc::disable_clock(Channel& ch, Snapshot at) {
  ch.enabled = false;
  ch.started = false;
  reanchor(ch, at);
}

void Tc::update_irq(Channel& ch) {
  bool level = (ch.sr & ch.imr & kStatusFlags) != 0;
  if (ch.index == 0) level = level || (qisr_ & qimr_ & kQuadratureFlags) != 0;
  chip_.nvic().set_line(ch.id, level);
}

// ---------------------------------------------------------------------------------------
// Inputs: external clocks, events, captures, the quadrature decoder.

Tc::Signal Tc::xc_source(unsigned xc) const {
  static constexpr Signal kSources[3][4] = {
      {Signal::kTclk0, Signal::kNone, Signal::kTioa1, Signal::kTioa2},
      {Signal::kTclk1, Signal::kNone, Signal::kTioa0, Signal::kTioa2},
      {Signal::kTclk2, Signal::kNone, Signal::kTioa0, Signal::kTioa1},
  };
  return kSources[xc][field(bmr_, 2 * xc)];
}

Cycles Tc::free_running_half_period(Signal signal) const {
  const unsigned n = static_cast<unsigned>(signal);
  return n < tclk_half_period_.size() ? tclk_half_period_[n] : 0;
}

void Tc::signal_edge(Signal signal, bool new_level) {
  if (++edge_depth_ > kMaxEdgeDepth)
    fail("TIOA outputs clock each other in a loop (TC_BMR chaining)");
  if (listened(signal)) {
    for (auto& ch : channels_) {
      if (ch->direct) continue;
      const unsigned clock = ch->cmr & kTcclksMask;
      if (clock >= 5 && xc_source(clock - 5) == signal) {
        const bool counted_edge = (ch->cmr & kClki) != 0 ? !new_level : new_level;
        if (counted_edge) external_clock_edge(*ch);
      }
      const unsigned eevt = field(ch->cmr, kEevtShift);
      if (is_waveform(*ch) && eevt != 0 && xc_source(eevt - 1) == signal)
        external_event_edge(*ch, new_level);
    }
  }
  --edge_depth_;
}

// The signals signal_changed() looks for, from the modes, the block mode and the channels
// the decoder drives: kept at every write of TC_CMR and TC_BMR.
void Tc::note_listened_signals() {
  listened_signals_ = 0;
  for (auto& ch : channels_) {
    if (ch->direct) continue;
    const unsigned clock = ch->cmr & kTcclksMask;
    if (clock >= 5) listened_signals_ |= 1u << static_cast<unsigned>(xc_source(clock - 5));
    const unsigned eevt = field(ch->cmr, kEevtShift);
    if (is_waveform(*ch) && eevt != 0)
      listened_signals_ |= 1u << static_cast<unsigned>(xc_source(eevt - 1));
  }
}

// The counted edges between compares are most of a conversion clock's edges: such an
// edge does exactly what at_tick would (no flag, no action), without the path arithmetic.
void Tc::external_clock_edge(Channel& ch) {
  ++ch.external_ticks;
  if (quiet_external_edge(ch)) {
    ch.synced = std::max(ch.synced, elapsed(ch));
    update_irq(ch);
    schedule(ch);
    return;
  }
  at_tick(ch);
  // A fresh span when this edge used the last one up (or the registers changed).
  if (!ch.quiet_valid || !(ch.key() == ch.quiet_key) || elapsed(ch) >= ch.quiet_until)
    note_quiet_span(ch);
}

bool Tc::quiet_external_edge(Channel& ch) const {
  if (!ch.quiet_valid || !ch.external || ch.direct || !running(ch) || !(ch.key() == ch.quiet_key))
    return false;
  const uint64_t n = elapsed(ch);
  return ch.synced >= ch.quiet_after && n > ch.quiet_after && n < ch.quiet_until;
}

// Every compare value is considered whatever the mode, which can only shorten the span.
void Tc::note_quiet_span(Channel& ch) const {
  ch.quiet_valid = ch.external && !ch.direct && running(ch);
  if (!ch.quiet_valid) return;
  const Path& p = path_of(ch);
  const uint64_t after = ch.synced;
  ch.quiet_key = ch.key();
  ch.quiet_after = after;
  ch.quiet_until =
      std::min({next_hit(ch, p, kTargetRa, after), next_hit(ch, p, kTargetRb, after),
                next_hit(ch, p, kTargetRc, after), next_hit(ch, p, kTargetOverflow, after)});
}

void Tc::external_event_edge(Channel& ch, bool rising) {
  const Channel::Actions& actions = ch.actions;
  if (!edge_selected(actions.event_edges, rising)) return;
  sync(ch);
  ch.sr |= kEtrgs;
  if (actions.tioa_at_event != 0) apply_action(ch, true, actions.tioa_at_event);
  if (actions.tiob_at_event != 0) apply_action(ch, false, actions.tiob_at_event);
  // The restart raises the line as it now is, which the actions leave as it was.
  if (actions.event_restarts)
    restart(ch);
  else
    update_irq(ch);
}

void Tc::capture_trigger_edge(Channel& ch, bool rising) {
  if (!edge_selected(field(ch.cmr, kEtrgedgShift), rising)) return;
  sync(ch);
  ch.sr |= kEtrgs;
  trigger(ch);
}

// RA loads on its edge unless RA has loaded since the last trigger and RB has not loaded
// after it; RB loads on its edge only after RA has loaded.  A load over an unread value
// sets LOVRS.
void Tc::capture_edge(Channel& ch, bool rising) {
  const uint32_t value = value_at(ch, synced_ticks(ch));
  const bool ra_edge = edge_selected(field(ch.cmr, kLdraShift), rising);
  const bool rb_edge = edge_selected(field(ch.cmr, kLdrbShift), rising);
  if (ra_edge && !ch.expect_rb) {
    if (ch.ra_unread) ch.sr |= kLovrs;
    ch.ra = value;
    ch.ra_unread = true;
    ch.sr |= kLdras;
    ch.expect_rb = true;
  } else if (rb_edge && ch.expect_rb) {
    if (ch.rb_unread) ch.sr |= kLovrs;
    ch.rb = value;
    ch.rb_unread = true;
    ch.sr |= kLdrbs;
    ch.expect_rb = false;
    if ((ch.cmr & kLdbdis) != 0) {
      disable_clock(ch, snapshot(ch));
    } else if ((ch.cmr & kLdbstop) != 0) {
      stop_clock(ch, snapshot(ch));
    }
  }
  update_irq(ch);
}

// Forward (DIR 0, counting up) is PHA leading PHB: 00 -> 10 -> 11 -> 01 -> 00 as (A, B).
void Tc::quadrature_input_changed() {
  Channel& ch0 = *channels_[0];
  bool a = ch0.tioa_in != ((bmr_ & kInva) != 0);
  bool b = ch0.tiob_in != ((bmr_ & kInvb) != 0);
  if ((bmr_ & kSwap) != 0) std::swap(a, b);
  const unsigned state = (a ? 2u : 0u) | (b ? 1u : 0u);
  const unsigned previous = qstate_;
  if (state == previous) return;
  qstate_ = state;
  const unsigned changed = state ^ previous;
  if (changed == 3u) {
    qisr_ |= kQisrQerr;
    update_irq(ch0);
    return;
  }
  const bool a_edge = (changed & 2u) != 0;
  if (!a_edge && (bmr_ & kEdgpha) == 0) return;  // PHA edges only
  static constexpr unsigned kForwardNext[4] = {2u, 0u, 3u, 1u};
  const bool forward = kForwardNext[previous] == state;
  if (forward == qdir_reverse_) {
    qdir_reverse_ = !forward;
    qisr_ |= kQisrDirchg;
  }
  if ((bmr_ & kPosen) != 0) quadrature_count(ch0, forward);
  update_irq(ch0);
}

void Tc::quadrature_index_changed() {
  const bool index = channels_[1]->tiob_in != ((bmr_ & kInvidx) != 0);
  if (index == qindex_) return;
  qindex_ = index;
  Channel& ch0 = *channels_[0];
  if (index) qisr_ |= kQisrIdx;
  if ((bmr_ & kPosen) != 0) {
    if (index) quadrature_count(*channels_[1], !qdir_reverse_);
    // The position channel restarts at the index edge its ETRGEDG selects.
    if (running(ch0) && edge_selected(field(ch0.cmr, kEtrgedgShift), index)) {
      move_anchor(ch0, 0, ch0.anchor_up);
      ch0.sr |= kEtrgs;
    }
  }
  update_irq(ch0);
  update_irq(*channels_[1]);
}

// One decoder count on a direct channel; a wrap in either direction sets COVFS.
void Tc::quadrature_count(Channel& ch, bool up) {
  if (!running(ch)) return;
  const uint32_t old_value = ch.anchor_value;
  move_anchor(ch, (up ? old_value + 1 : old_value - 1) & mask_, ch.anchor_up);
  if ((up && ch.anchor_value == 0) || (!up && old_value == 0)) ch.sr |= kCovfs;
  update_irq(ch);
}

// ---------------------------------------------------------------------------------------
// Construction and the board side.

Tc::Tc(Chip& chip, std::string name, uint32_t base, std::array<unsigned, kChannels> ids,
       TcOptions options)
    : Peripheral(chip, name, base + 0xC0u, 0x40u, -1),
      options_(options),
      mask_(options.counter_bits >= 32 ? 0xFFFFFFFFu : (1u << options.counter_bits) - 1u) {
  for (unsigned i = 0; i < kChannels; ++i) {
    const std::string channel_name = name + " channel " + std::to_string(i);
    channels_[i] = std::make_unique<Channel>(*this, i, ids[i], channel_name);
    chip.add<TcChannelWindow>(*this, i, channel_name, base + 0x40u * i, ids[i]);
    choose_clock(*channels_[i]);
  }
  note_listened_signals();
}

Tc::~Tc() = default;

void Tc::drive_tclk(unsigned n, bool level) {
  if (n >= 3) fail("TCLK" + std::to_string(n) + " does not exist");
  if (tclk_half_period_[n] != 0)
    fail("TCLK" + std::to_string(n) + " is driven edge by edge while it runs free");
  const bool old_level = tclk_[n];
  tclk_[n] = level;
  signal_changed(static_cast<Signal>(n), old_level, level);
}

void Tc::clock_tclk(unsigned n, Cycles half_period) {
  if (n >= 3) fail("TCLK" + std::to_string(n) + " does not exist");
  Snapshot at[kChannels];
  for (unsigned i = 0; i < kChannels; ++i) at[i] = snapshot(*channels_[i]);
  tclk_half_period_[n] = half_period;
  for (auto& ch : channels_) ch->clock_current = false;
  for (unsigned i = 0; i < kChannels; ++i) reanchor(*channels_[i], at[i]);
}

void Tc::drive_tioa(unsigned channel, bool level) {
  Channel& ch = *channels_.at(channel);
  if (ch.tioa_in == level) return;
  ch.tioa_in = level;
  if (ch.direct && channel == 0) {
    quadrature_input_changed();
    return;
  }
  if (is_waveform(ch)) return;  // TIOA is the channel's output; the input is not used
  for (auto& observer : ch.tioa_observers) observer(chip_.now(), level);
  if (!ch.direct) capture_edge(ch, level);
  if ((ch.cmr & kAbetrg) != 0 && !ch.direct) capture_trigger_edge(ch, level);
  signal_changed(tioa_signal(channel), !level, level);
}

void Tc::drive_tiob(unsigned channel, bool level) {
  Channel& ch = *channels_.at(channel);
  if (ch.tiob_in == level) return;
  ch.tiob_in = level;
  if (ch.direct) {
    if (channel == 0) quadrature_input_changed();
    if (channel == 1) quadrature_index_changed();
    return;
  }
  if (!tiob_is_input(ch)) return;  // TIOB is the channel's output
  for (auto& observer : ch.tiob_observers) observer(chip_.now(), level);
  if (is_waveform(ch)) {
    external_event_edge(ch, level);
  } else if ((ch.cmr & kAbetrg) == 0) {
    capture_trigger_edge(ch, level);
  }
}

bool Tc::tioa(unsigned channel) const {
  const Channel& ch = *channels_.at(channel);
  return is_waveform(ch) ? ch.tioa_out : ch.tioa_in;
}

bool Tc::tiob(unsigned channel) const {
  const Channel& ch = *channels_.at(channel);
  return tiob_is_input(ch) ? ch.tiob_in : ch.tiob_out;
}

void Tc::on_tioa_change(unsigned channel, LevelObserver observer) {
  channels_.at(channel)->tioa_observers.push_back(std::move(observer));
}

void Tc::on_tiob_change(unsigned channel, LevelObserver observer) {
  channels_.at(channel)->tiob_observers.push_back(std::move(observer));
}

uint32_t Tc::counter_value(unsigned channel) const { return value_now(*channels_.at(channel)); }
bool Tc::clock_enabled(unsigned channel) const { return channels_.at(channel)->enabled; }
bool Tc::counting(unsigned channel) const { return running(*channels_.at(channel)); }
uint32_t Tc::mode(unsigned channel) const { return channels_.at(channel)->cmr; }
unsigned Tc::channel_id(unsigned channel) const { return channels_.at(channel)->id; }

// ---------------------------------------------------------------------------------------
// Registers.

void Tc::check_mode_supported(const Channel& ch, uint32_t cmr) const {
  const std::string where = "channel " + std::to_string(ch.index) + " TC_CMR " + hex32(cmr);
  if ((cmr & kBurstMask) != 0) fail(where + ": clock gating by XC (BURST) is not modelled");
  if ((cmr & kWave) == 0 && (cmr & kSbsmplrMask) != 0)
    fail(where + ": capture subsampling (SBSMPLR) is not modelled");
}

void Tc::check_block_mode_supported(uint32_t bmr) const {
  const std::string where = "TC_BMR " + hex32(bmr);
  if ((bmr & kSpeeden) != 0) fail(where + ": speed measurement (SPEEDEN) is not modelled");
  if ((bmr & kQdtrans) != 0) fail(where + ": transparent decoding (QDTRANS) is not modelled");
  if ((bmr & kIdxphb) != 0) fail(where + ": the index on PHB (IDXPHB) is not modelled");
}

bool Tc::channel_register_protected(uint32_t offset) {
  return offset == kCmr || offset == kSmmr || offset == kRa || offset == kRb || offset == kRc ||
         offset == kEmr;
}

// The decoder's position (TC2 channel 0, read on every pass of the position loop) is the
// count at the anchor, which a sync leaves as it is: it is read without the calls.
uint32_t Tc::read_cv(unsigned channel) {
  Channel& ch = *channels_[channel];
  if (ch.direct) {
    ch.hits_known = 0;  // as synced_ticks() leaves it
    return ch.anchor_value;
  }
  return read_counted_cv(ch);
}

uint32_t Tc::read_counted_cv(Channel& ch) { return value_at(ch, synced_ticks(ch)); }

// Only TC_SR and TC_CV show what the count has passed; the other registers read without a
// sync, which the next sync (a status read, an edge, a write) makes up exactly.
std::optional<uint32_t> Tc::channel_read(unsigned channel, uint32_t offset) {
  Channel& ch = *channels_.at(channel);
  switch (offset) {
    case kCv: return read_cv(channel);
    case kSr: {
      sync(ch);
      uint32_t status = ch.sr;
      if (ch.enabled) status |= kClksta;
      if (tioa(channel)) status |= kMtioa;
      if (tiob(channel)) status |= kMtiob;
      ch.sr = 0;
      update_irq(ch);
      return status;
    }
    default: return unsynced_read(ch, offset);
  }
}

// A read without a sync still checks PCK6 under a running TIMER_CLOCK1 channel, as a sync
// does.
std::optional<uint32_t> Tc::unsynced_read(Channel& ch, uint32_t offset) {
  if (ch.on_pck6 && ch.enabled && ch.started) check_pck6_unchanged(ch);
  switch (offset) {
    case kCmr: return ch.cmr;
    case kSmmr: return ch.smmr;
    case kRab:
      // The next value in capture order.
      if (ch.ra_unread) {
        ch.ra_unread = false;
        return ch.ra;
      }
      ch.rb_unread = false;
      return ch.rb;
    case kRa: ch.ra_unread = false; return ch.ra;
    case kRb: ch.rb_unread = false; return ch.rb;
    case kRc: return ch.rc;
    case kImr: return ch.imr;
    case kEmr: return ch.emr;
    default: return std::nullopt;
  }
}

bool Tc::channel_write(unsigned channel, uint32_t offset, uint32_t value) {
  Channel& ch = *channels_.at(channel);
  sync(ch);
  switch (offset) {
    case kCcr:
      if ((value & kClkdis) != 0) {
        disable_clock(ch, snapshot(ch));
      } else if ((value & kClken) != 0 && !ch.enabled) {
        const Snapshot at = snapshot(ch);
        ch.enabled = true;
        reanchor(ch, at);
      }
      if ((value & kSwtrg) != 0) software_triggers(1u << channel);
      return true;
    case kCmr: {
      check_mode_supported(ch, value);
      const bool old_tioa = tioa(channel), old_tiob = tiob(channel);
      const Snapshot at = snapshot(ch);
      listened_signals_ = kEverySignal;  // until noted (a mode the clock refuses stops the run)
      ch.cmr = value;
      ch.clock_current = false;
      ++ch.compare_serial;
      decode_actions(ch);
      note_watched_targets(ch);
      reanchor(ch, at);
      note_listened_signals();
      // A change between capture and waveform mode turns TIOA/TIOB from input to output.
      if (tioa(channel) != old_tioa) {
        for (auto& observer : ch.tioa_observers) observer(chip_.now(), tioa(channel));
        signal_changed(tioa_signal(channel), old_tioa, tioa(channel));
      }
      if (tiob(channel) != old_tiob)
        for (auto& observer : ch.tiob_observers) observer(chip_.now(), tiob(channel));
      return true;
    }
    case kSmmr:
      if ((value & kGcen) != 0) fail("TC_SMMR GCEN: the gray-code counter is not modelled");
      ch.smmr = value;
      return true;
    case kRa:
    case kRb:
      if (!is_waveform(ch)) {
        fail(channel_register_name(channel, offset) + " is read-only in capture mode (written " +
             hex32(value) + ")");
      }
      (offset == kRa ? ch.ra : ch.rb) = value & mask_;
      ++ch.compare_serial;
      schedule(ch);
      return true;
    case kRc: {
      const Snapshot at = snapshot(ch);
      ch.rc = value & mask_;
      ++ch.compare_serial;
      reanchor(ch, at);
      return true;
    }
    case kIer:
      ch.imr |= value & kStatusFlags;
      note_watched_targets(ch);
      update_irq(ch);
      schedule(ch);
      return true;
    case kIdr:
      ch.imr &= ~value;
      note_watched_targets(ch);
      update_irq(ch);
      schedule(ch);
      return true;
    case kEmr: {
      if ((value & kTrigsrcMask) != 0)
        fail("TC_EMR " + hex32(value) + ": triggers from the PWM (TRIGSRCA/B) are not modelled");
      const Snapshot at = snapshot(ch);
      ch.emr = value;
      ch.clock_current = false;
      reanchor(ch, at);
      return true;
    }
    default: return false;
  }
}

std::string Tc::channel_register_name(unsigned channel, uint32_t offset) const {
  const std::string name = lookup_register_name(kChannelNames, offset);
  return name.empty() ? name : name + std::to_string(channel);
}

uint32_t Tc::read(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  switch (offset) {
    case kBmr: return bmr_;
    case kQimr: return qimr_;
    case kQisr: {
      const uint32_t status = qisr_ | (qdir_reverse_ ? kQisrDir : 0u);
      qisr_ = 0;
      update_irq(*channels_[0]);
      return status;
    }
    case kFmr: return fmr_;
    case kWpmr: return wpmr_;
    default: unmodelled(offset, false, 0);
  }
}

void Tc::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  switch (offset) {
    case kBcr:
      if ((value & 1u) != 0) software_triggers(0x7u);
      return;
    case kBmr: {
      check_write_protection(write_protected(), offset);
      check_block_mode_supported(value);
      Snapshot at[kChannels];
      for (unsigned i = 0; i < kChannels; ++i) at[i] = snapshot(*channels_[i]);
      const bool was_on = quadrature_on();
      listened_signals_ = kEverySignal;
      bmr_ = value;
      for (auto& ch : channels_) ch->clock_current = false;
      for (unsigned i = 0; i < kChannels; ++i) reanchor(*channels_[i], at[i]);
      note_listened_signals();
      if (quadrature_on() && !was_on) {
        // The decoder starts from the lines as they are, so its first edge counts.
        bool a = channels_[0]->tioa_in != ((bmr_ & kInva) != 0);
        bool b = channels_[0]->tiob_in != ((bmr_ & kInvb) != 0);
        if ((bmr_ & kSwap) != 0) std::swap(a, b);
        qstate_ = (a ? 2u : 0u) | (b ? 1u : 0u);
        qindex_ = channels_[1]->tiob_in != ((bmr_ & kInvidx) != 0);
      }
      return;
    }
    case kQier:
      qimr_ |= value & kQuadratureFlags;
      update_irq(*channels_[0]);
      return;
    case kQidr:
      qimr_ &= ~value;
      update_irq(*channels_[0]);
      return;
    case kFmr:
      check_write_protection(write_protected(), offset);
      fmr_ = value & 0x3u;
      return;
    case kWpmr:
      if ((value >> 8) != kWriteProtectKey)
        fail("TC_WPMR written without its key (" + hex32(value) + ")");
      wpmr_ = value & 1u;
      return;
    default: unmodelled(offset, true, value);
  }
}

std::string Tc::register_name(uint32_t offset) const {
  return lookup_register_name(kBlockNames, offset);
}

// ---------------------------------------------------------------------------------------
// Channel windows.

TcChannelWindow::TcChannelWindow(Chip& chip, Tc& block, unsigned channel, std::string name,
                                 uint32_t base, unsigned id)
    : Peripheral(chip, std::move(name), base, 0x40u, static_cast<int>(id)),
      block_(block),
      channel_(channel) {}

// TC_CV first: the position loop reads the decoder's count on every pass.  The rest is out
// of line, so that this path needs no stack frame.
uint32_t TcChannelWindow::read(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  if (offset == kCv) [[likely]]
    return block_.read_cv(channel_);
  return read_other(offset);
}

uint32_t TcChannelWindow::read_other(uint32_t offset) {
  const std::optional<uint32_t> value = block_.channel_read(channel_, offset);
  if (!value) unmodelled(offset, false, 0);
  return *value;
}

void TcChannelWindow::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  check_write_protection(block_.write_protected() && Tc::channel_register_protected(offset),
                         offset);
  if (!block_.channel_write(channel_, offset, value)) unmodelled(offset, true, value);
}

std::string TcChannelWindow::register_name(uint32_t offset) const {
  return block_.channel_register_name(channel_, offset);
}

}  // namespace vchip
