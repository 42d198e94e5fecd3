#include "pwm.h"

#include <algorithm>
#include <array>
#include <vector>

#include "chip.h"
#include "register_names.h"

namespace vchip {

namespace {

// Controller registers.
constexpr uint32_t kClk = 0x00, kEna = 0x04, kDis = 0x08, kSr = 0x0C, kIer1 = 0x10, kIdr1 = 0x14,
                   kImr1 = 0x18, kIsr1 = 0x1C, kScm = 0x20, kDmar = 0x24, kScuc = 0x28,
                   kScup = 0x2C, kScupupd = 0x30, kIer2 = 0x34, kIdr2 = 0x38, kImr2 = 0x3C,
                   kIsr2 = 0x40, kOov = 0x44, kOs = 0x48, kOss = 0x4C, kOsc = 0x50, kOssupd = 0x54,
                   kOscupd = 0x58, kFmr = 0x5C, kFsr = 0x60, kFcr = 0x64, kFpv1 = 0x68, kFpe = 0x6C,
                   kElmr0 = 0x7C, kElmr1 = 0x80, kSspr = 0xA0, kSspup = 0xA4, kSmmr = 0xB0,
                   kFpv2 = 0xC0, kWpcr = 0xE4, kWpsr = 0xE8, kCmpBase = 0x130, kCmpEnd = 0x1B0,
                   kChannelBase = 0x200, kChannelStride = 0x20, kCmupdBase = 0x400, kEtrg1 = 0x42C,
                   kLebr1 = 0x430, kEtrg2 = 0x44C, kLebr2 = 0x450;
// Channel registers (offset in the channel block).
constexpr uint32_t kCmr = 0x00, kCdty = 0x04, kCdtyupd = 0x08, kCprd = 0x0C, kCprdupd = 0x10,
                   kCcnt = 0x14, kDt = 0x18, kDtupd = 0x1C;

// PWM_CMR.
constexpr uint32_t kCpreMask = 0xFu;
constexpr uint32_t kCalg = 1u << 8;
constexpr uint32_t kCpol = 1u << 9;
constexpr uint32_t kCes = 1u << 10;
constexpr uint32_t kUpds = 1u << 11;
constexpr uint32_t kDpoli = 1u << 12;
constexpr uint32_t kDte = 1u << 16;
constexpr uint32_t kDthi = 1u << 17;
constexpr uint32_t kDtli = 1u << 18;
// PWM_CMUPD: the bits that may change on the fly.
constexpr uint32_t kCpolup = 1u << 9;
constexpr uint32_t kCpolinvup = 1u << 13;

constexpr uint32_t kCounterMask = 0xFFFFu;  // the counters are 16 bits
constexpr uint32_t kChannelBits = 0xFu;
constexpr uint32_t kWriteProtectKey = 0x50574Du;
constexpr unsigned kNoGroup = 99;
// A channel's update registers written and not yet applied (Channel::pending).
constexpr uint8_t kDutyPending = 1u << 0;      // CDTYUPD
constexpr uint8_t kPeriodPending = 1u << 1;    // CPRDUPD
constexpr uint8_t kDeadTimePending = 1u << 2;  // DTUPD
constexpr uint8_t kModePending = 1u << 3;      // CMUPD
// Channel::clock_memo before the first period start after a CMR or PWM_CLK write.
constexpr Cycles kNoClockMemo = kNever;

const RegisterName kNames[] = {
    {kClk, "PWM_CLK"},         {kEna, "PWM_ENA"},       {kDis, "PWM_DIS"},
    {kSr, "PWM_SR"},           {kIer1, "PWM_IER1"},     {kIdr1, "PWM_IDR1"},
    {kImr1, "PWM_IMR1"},       {kIsr1, "PWM_ISR1"},     {kScm, "PWM_SCM"},
    {kDmar, "PWM_DMAR"},       {kScuc, "PWM_SCUC"},     {kScup, "PWM_SCUP"},
    {kScupupd, "PWM_SCUPUPD"}, {kIer2, "PWM_IER2"},     {kIdr2, "PWM_IDR2"},
    {kImr2, "PWM_IMR2"},       {kIsr2, "PWM_ISR2"},     {kOov, "PWM_OOV"},
    {kOs, "PWM_OS"},           {kOss, "PWM_OSS"},       {kOsc, "PWM_OSC"},
    {kOssupd, "PWM_OSSUPD"},   {kOscupd, "PWM_OSCUPD"}, {kFmr, "PWM_FMR"},
    {kFsr, "PWM_FSR"},         {kFcr, "PWM_FCR"},       {kFpv1, "PWM_FPV1"},
    {kFpe, "PWM_FPE"},         {kElmr0, "PWM_ELMR0"},   {kElmr1, "PWM_ELMR1"},
    {kSspr, "PWM_SSPR"},       {kSspup, "PWM_SSPUP"},   {kSmmr, "PWM_SMMR"},
    {kFpv2, "PWM_FPV2"},       {kWpcr, "PWM_WPCR"},     {kWpsr, "PWM_WPSR"},
    {kEtrg1, "PWM_ETRG1"},     {kLebr1, "PWM_LEBR1"},   {kEtrg2, "PWM_ETRG2"},
    {kLebr2, "PWM_LEBR2"},
};
const char* const kChannelNames[8] = {"PWM_CMR",     "PWM_CDTY", "PWM_CDTYUPD", "PWM_CPRD",
                                      "PWM_CPRDUPD", "PWM_CCNT", "PWM_DT",      "PWM_DTUPD"};

constexpr bool in_channel_block(uint32_t offset) {
  return offset >= kChannelBase && offset < kChannelBase + Pwm::kChannels * kChannelStride;
}
constexpr bool is_cmupd(uint32_t offset) {
  return offset >= kCmupdBase && offset < kCmupdBase + Pwm::kChannels * kChannelStride &&
         (offset - kCmupdBase) % kChannelStride == 0;
}

// The write-protection group of a register (kNoGroup: none).  The datasheet pages seen
// name CMR in group 2 and SSPR in group 3; the rest follows the controller's usual layout
// and is not confirmed.
constexpr unsigned group_of(uint32_t offset) {
  if (in_channel_block(offset)) {
    switch ((offset - kChannelBase) % kChannelStride) {
      case kCmr: return 2;
      case kCprd:
      case kCprdupd: return 3;
      case kDt:
      case kDtupd: return 4;
      default: return kNoGroup;
    }
  }
  if (is_cmupd(offset)) return 2;
  switch (offset) {
    case kClk: return 0;
    case kDis: return 1;
    case kScm:
    case kDmar:
    case kSmmr:
    case kFpv2:
    case kLebr1:
    case kLebr2: return 2;
    case kSspr:
    case kSspup: return 3;
    case kFmr:
    case kFpv1:
    case kFpe: return 5;
    default: return kNoGroup;
  }
}

// group_of() for every word offset below the end of the CMUPD registers (past every
// protected register), worked out at compile time: a protected write's lookup is one load.
constexpr uint32_t kGroupTableWords = (kCmupdBase + Pwm::kChannels * kChannelStride) / 4;
static_assert(kLebr2 / 4 < kGroupTableWords);
constexpr std::array<uint8_t, kGroupTableWords> kGroupTable = [] {
  std::array<uint8_t, kGroupTableWords> table{};
  for (uint32_t word = 0; word < kGroupTableWords; ++word)
    table[word] = static_cast<uint8_t>(group_of(4 * word));
  return table;
}();

}  // namespace

struct Pwm::Channel {
  Channel(Pwm& pwm, unsigned channel_index, const std::string& name)
      : index(channel_index),
        boundary(name + " period", [&pwm, this] { pwm.on_boundary(*this); }),
        half(name + " half period", [&pwm, this] { pwm.on_half(*this); }),
        edge(name + " edge", [&pwm, this] { pwm.on_edge(index); }) {}

  unsigned index;
  uint32_t cmr = 0, cdty = 0, cprd = 0, dt = 0;
  uint32_t cdty_upd = 0, cprd_upd = 0, dt_upd = 0, cmupd = 0;
  uint8_t pending = 0;  // kDutyPending, kPeriodPending, kDeadTimePending, kModePending
  bool enabled = false;
  // Timing of the channel's own counter (used by channel 0 for the synchronous ones).
  Cycles period_start = 0;
  Cycles count_cycles = 0;  // MCK cycles per count, latched at the period start
  // clock_divider() of this CMR and PWM_CLK, kept between their writes (it depends on
  // nothing else): a period start then latches its clock with one load.
  Cycles clock_memo = kNoClockMemo;
  Cycles period_cycles = 0;
  uint64_t periods = 0;
  // members_of(index) at the last period start.  Only an enable, which starts a period, or
  // a disable, which cancels the period's events, changes it (PWM_SCM may not move a
  // running channel), so the period's boundary and half events take it from here.
  uint32_t members = 0;
  bool reported_pwmh = false, reported_pwml = false;
  bool reported_oc = false;  // the OCx level report_levels() last worked out
  std::vector<PeriodObserver> period_observers;
  std::vector<OutputObserver> output_observers;
  Event boundary;
  Event half;
  Event edge;
};

// ---------------------------------------------------------------------------------------
// Waveform.

bool Pwm::synchronous(unsigned channel) const { return ((scm_ >> channel) & 1u) != 0; }

// Synchronous channels run on channel 0's counter, clock, period and alignment.
Pwm::Channel& Pwm::timer_of(unsigned channel) {
  return *channels_[synchronous(channel) ? 0 : channel];
}
const Pwm::Channel& Pwm::timer_of(unsigned channel) const {
  return *channels_[synchronous(channel) ? 0 : channel];
}

// MCK cycles per count for the timer's CPRE: MCK/2^n, clock A or clock B (0 when off).
Cycles Pwm::clock_divider(const Channel& timer) const {
  const uint32_t cpre = timer.cmr & kCpreMask;
  if (cpre <= 10) return Cycles{1} << cpre;
  if (cpre > 12)
    fail("PWM_CMR" + std::to_string(timer.index) + " CPRE " + std::to_string(cpre) +
         " is reserved");
  const DividedClock& clock = divided_clocks_[cpre - 11];
  if (clock.reserved_pre)
    fail("PWM_CLK PRE" + std::string(cpre == 11 ? "A" : "B") + " above 10 is reserved");
  return clock.cycles;
}

// Clocks A and B from PWM_CLK, worked out once per write instead of at every period start.
void Pwm::set_divided_clocks(uint32_t clk) {
  for (unsigned n = 0; n < 2; ++n) {
    const uint32_t div = (clk >> (16 * n)) & 0xFFu;
    const uint32_t pre = (clk >> (16 * n + 8)) & 0xFu;
    divided_clocks_[n].reserved_pre = pre > 10;
    divided_clocks_[n].cycles = div == 0 || pre > 10 ? 0 : Cycles{div} << pre;
  }
}

// OCx at `tau` MCK cycles into the timer's period, for an enabled channel.
bool Pwm::oc_level_enabled(const Channel& ch, const Channel& timer, Cycles tau) {
  const bool cpol = (ch.cmr & kCpol) != 0;
  const Cycles div = timer.count_cycles;
  if (div == 0) return ch.cdty > 0 ? cpol : !cpol;  // clock off: the counter rests at 0
  const Cycles duty = std::min(ch.cdty, timer.cprd);
  if ((timer.cmr & kCalg) == 0) return tau < duty * div ? cpol : !cpol;
  const bool above = tau >= duty * div && tau < (2 * Cycles{timer.cprd} - duty) * div;
  return above ? !cpol : cpol;
}

bool Pwm::oc_level(const Channel& ch, Cycles at) const {
  if (!ch.enabled) return ((ch.cmr & kCpol) != 0) != ((ch.cmr & kDpoli) != 0);
  const Channel& timer = timer_of(ch.index);
  // Mostly asked within the period in progress: the remainder is then a comparison.
  Cycles tau = at - timer.period_start;
  const Cycles period = timer.period_cycles;
  if (period != 0 && tau >= period) tau = tau < 2 * period ? tau - period : tau % period;
  return oc_level_enabled(ch, timer, tau);
}

bool Pwm::pwmh(unsigned channel) const {
  const Channel& ch = *channels_.at(channel);
  if ((os_ >> channel) & 1u) return (oov_ >> channel) & 1u;
  return oc_level(ch, chip_.now()) != ((ch.cmr & kDthi) != 0);
}

bool Pwm::pwml(unsigned channel) const {
  const Channel& ch = *channels_.at(channel);
  if ((os_ >> (16 + channel)) & 1u) return (oov_ >> (16 + channel)) & 1u;
  return !oc_level(ch, chip_.now()) != ((ch.cmr & kDtli) != 0);
}

// Time OCx spends high in one period of an enabled channel (the timer's period_cycles is
// its CPRD counts, twice them centre-aligned, times count_cycles).
Cycles Pwm::oc_high_cycles(const Channel& ch, const Channel& timer) {
  const Cycles duty = std::min(ch.cdty, timer.cprd);
  const Cycles at_cpol_level = ((timer.cmr & kCalg) != 0 ? 2 * duty : duty) * timer.count_cycles;
  return (ch.cmr & kCpol) != 0 ? at_cpol_level : timer.period_cycles - at_cpol_level;
}

inline Pwm::Period Pwm::describe(const Channel& ch, const Channel& timer) const {
  const unsigned channel = ch.index;
  const Cycles period = timer.period_cycles;
  const Cycles oc_high = oc_high_cycles(ch, timer);
  Cycles pwmh_high = (ch.cmr & kDthi) != 0 ? period - oc_high : oc_high;
  Cycles pwml_high = (ch.cmr & kDtli) != 0 ? oc_high : period - oc_high;
  if ((os_ >> channel) & 1u) pwmh_high = (oov_ >> channel) & 1u ? period : 0;
  if ((os_ >> (16 + channel)) & 1u) pwml_high = (oov_ >> (16 + channel)) & 1u ? period : 0;
  return Period{channel,    timer.period_start,      period, pwmh_high, pwml_high, ch.cdty,
                timer.cprd, (timer.cmr & kCalg) != 0};
}

// ---------------------------------------------------------------------------------------
// Periods and events.

// The enabled channels that run on this timer's counter.
uint32_t Pwm::members_of(unsigned timer_channel) const {
  if (timer_channel != 0 || (scm_ & kChannelBits) == 0) {
    return channels_[timer_channel]->enabled ? 1u << timer_channel : 0u;
  }
  uint32_t members = 0;
  for (unsigned i = 0; i < kChannels; ++i)
    if ((i == 0 || synchronous(i)) && channels_[i]->enabled) members |= 1u << i;
  return members;
}

// Applies a channel's update registers at the start of a period (apply_override_updates
// does OSSUPD/OSCUPD for all the members after).
inline void Pwm::apply_updates(Channel& ch, bool duty_and_period) {
  const uint8_t taken =
      duty_and_period ? ch.pending : ch.pending & ~(kDutyPending | kPeriodPending);
  if (taken != 0) {
    if ((taken & kDutyPending) != 0) ch.cdty = ch.cdty_upd;
    if ((taken & kPeriodPending) != 0) ch.cprd = ch.cprd_upd;
    if ((taken & kDeadTimePending) != 0) ch.dt = ch.dt_upd;
    // CPOLUP replaces CPOL; CPOLINVUP inverts it.  CPRE stays, and so does clock_memo.
    if ((taken & kModePending) != 0) {
      ch.cmr = (ch.cmr & ~kCpol) | (ch.cmupd & kCpolup);
      if ((ch.cmupd & kCpolinvup) != 0) ch.cmr ^= kCpol;
    }
    ch.pending &= static_cast<uint8_t>(~taken);
  }
}

// OSSUPD/OSCUPD for the channels whose period begins (disjoint bits: one go is the same as
// one channel after the other).
void Pwm::apply_override_updates(uint32_t members) {
  const uint32_t bits = members | (members << 16);
  if (((os_set_pending_ | os_clear_pending_) & bits) == 0) return;
  os_ = (os_ | (os_set_pending_ & bits)) & ~(os_clear_pending_ & bits);
  os_set_pending_ &= ~bits;
  os_clear_pending_ &= ~bits;
}

// Synchronous channels under UPDM 1 take their duty updates every UPR + 1 periods, or at
// once after UPDULOCK; SCUPUPD reaches SCUP at the same period start.
bool Pwm::take_synchronous_update(bool first) {
  bool synchronous_update = false;
  const unsigned updm = (scm_ >> 16) & 0x3u;
  if (!first && updm == 1) {
    if (update_period_count_ >= (scup_ & 0xFu)) {
      update_period_count_ = 0;
      synchronous_update = true;
    } else {
      ++update_period_count_;
    }
  }
  if (update_unlock_) {
    synchronous_update = true;
    update_unlock_ = false;
  }
  if (scupupd_pending_) {
    scup_ = (scup_ & ~0xFu) | (scupupd_ & 0xFu);
    scupupd_pending_ = false;
  }
  return synchronous_update;
}

// A timer's period begins: latch its clock and period, apply updates, tell observers.
// `members` is members_of(timer.index).
void Pwm::start_period(Channel& timer, bool first, uint32_t members) {
  const bool grouped = timer.index == 0 && (scm_ & kChannelBits) != 0;
  // Without a synchronous update the update registers of the synchronous channels wait.
  const bool duty_and_period = grouped ? take_synchronous_update(first) || first : true;
  // Only a centre-aligned counter has a half period.
  const bool centre_aligned = (timer.cmr & kCalg) != 0;
  bool half_wanted = false;
  for (uint32_t left = members; left != 0; left &= left - 1) {
    Channel& ch = *channels_[lowest_channel(left)];
    apply_updates(ch, duty_and_period);
    half_wanted = half_wanted || (centre_aligned && wants_half(ch));
  }
  apply_override_updates(members);
  timer.members = members;
  timer.period_start = chip_.now();
  if (timer.clock_memo == kNoClockMemo) [[unlikely]]
    timer.clock_memo = clock_divider(timer);
  timer.count_cycles = timer.clock_memo;
  const Cycles counts = (timer.cmr & kCalg) != 0 ? 2 * Cycles{timer.cprd} : timer.cprd;
  if (counts == 0 && timer.count_cycles != 0)
    fail("channel " + std::to_string(timer.index) + " runs with a period (CPRD) of 0");
  timer.period_cycles = counts * timer.count_cycles;
  ++timer.periods;
  if (timer.period_cycles == 0) {
    cancel_if_scheduled(timer.boundary);  // clock off: the counter does not run
  } else {
    chip_.events().schedule_at(timer.boundary, timer.period_start + timer.period_cycles);
  }
  place_half(timer, half_wanted);
  for (uint32_t left = members; left != 0; left &= left - 1) {
    const unsigned i = lowest_channel(left);
    Channel& ch = *channels_[i];
    // Only a watched channel has levels to report and edges to schedule.
    if (!ch.output_observers.empty()) {
      follow_levels(i);
    }
    // describe() is pure: a channel nobody watches per period is not described.
    if (timer.period_cycles != 0 && !ch.period_observers.empty()) {
      const Period period = describe(ch, timer);
      for (auto& observer : ch.period_observers) observer(period);
    }
  }
}

void Pwm::on_boundary(Channel& timer) {
  // The counter event of the period that ends, for every channel on this counter.
  const uint32_t members = timer.members;
  isr1_ |= members;
  start_period(timer, false, members);
  update_irq();
}

// A member channel needs the half-period event for CES (a counter event there) or for an
// UPDS duty update that waits.
bool Pwm::wants_half(const Channel& ch) {
  return (ch.cmr & kCes) != 0 || ((ch.cmr & kUpds) != 0 && (ch.pending & kDutyPending) != 0);
}

void Pwm::schedule_half(Channel& timer, uint32_t members) {
  bool wanted = false;
  for (uint32_t left = members; left != 0; left &= left - 1)
    wanted = wanted || wants_half(*channels_[lowest_channel(left)]);
  place_half(timer, wanted);
}

// Only a centre-aligned counter that runs has a half period.
void Pwm::place_half(Channel& timer, bool wanted) {
  if (wanted && (timer.cmr & kCalg) != 0 && timer.period_cycles != 0) {
    chip_.events().schedule_at(timer.half, timer.period_start + timer.period_cycles / 2);
  } else {
    cancel_if_scheduled(timer.half);
  }
}

// Half period of a centre-aligned counter: CES counter events and UPDS duty updates (the
// period stays until the end of the period).
void Pwm::on_half(Channel& timer) {
  const uint32_t members = timer.members;
  const bool grouped = timer.index == 0 && (scm_ & kChannelBits) != 0;
  for (unsigned i = 0; i < kChannels; ++i) {
    if (((members >> i) & 1u) == 0) continue;
    Channel& ch = *channels_[i];
    if ((ch.cmr & kCes) != 0) isr1_ |= 1u << i;
    if ((ch.cmr & kUpds) != 0 && (ch.pending & kDutyPending) != 0 && !grouped) {
      ch.cdty = ch.cdty_upd;
      ch.pending &= static_cast<uint8_t>(~kDutyPending);
      follow_levels(i);
    }
  }
  update_irq();
}

// Inside a period the output edges are events only while someone watches the outputs.
void Pwm::schedule_edge(unsigned channel) {
  Channel& ch = *channels_[channel];
  const Channel& timer = timer_of(channel);
  if (ch.output_observers.empty() || !ch.enabled || timer.period_cycles == 0) {
    cancel_if_scheduled(ch.edge);
    return;
  }
  // OCx leaves the CPOL level `duty` counts in and, centre-aligned, returns to it `duty`
  // counts before the end: the second edge is never before the first.  An edge at the
  // period's start or end is the boundary's.
  const Cycles div = timer.count_cycles;
  const Cycles duty = std::min(ch.cdty, timer.cprd);
  const Cycles start = timer.period_start;
  const Cycles now = chip_.now();
  auto ahead = [&](Cycles tau) {
    return tau != 0 && tau < timer.period_cycles && start + tau > now;
  };
  Cycles next = kNever;
  if (ahead(duty * div)) {
    next = start + duty * div;
  } else if ((timer.cmr & kCalg) != 0) {
    const Cycles back = (2 * Cycles{timer.cprd} - duty) * div;
    if (ahead(back)) next = start + back;
  }
  if (next == kNever) {
    cancel_if_scheduled(ch.edge);
  } else {
    chip_.events().schedule_at(ch.edge, next);
  }
}

void Pwm::on_edge(unsigned channel) { follow_levels(channel); }

// After the report and the edge scheduled from the same state, the channel's levels change
// only at its events until a write changes that state, which follows them again, or a CPRD
// write, which moves the edges without rescheduling them (levels_follow_events_).
void Pwm::follow_levels(unsigned channel) {
  report_levels(channel);
  schedule_edge(channel);
  levels_follow_events_ |= 1u << channel;
}

// Only what the observers hear: a channel nobody watches keeps no reported levels (the
// boards add their observers before the firmware runs, so a watched channel's levels are
// reported from its first change).
void Pwm::report_levels(unsigned channel) {
  Channel& ch = *channels_[channel];
  if (ch.output_observers.empty()) return;
  // pwmh() and pwml() from one OCx level (a pure function of the state and the time).
  ch.reported_oc = oc_level(ch, chip_.now());
  report_outputs(ch);
}

// The outputs from the OCx level last worked out, the overrides and the inversions.
void Pwm::report_outputs(Channel& ch) {
  const unsigned channel = ch.index;
  const bool oc = ch.reported_oc;
  const bool h =
      (os_ >> channel) & 1u ? ((oov_ >> channel) & 1u) != 0 : oc != ((ch.cmr & kDthi) != 0);
  const bool l = (os_ >> (16 + channel)) & 1u ? ((oov_ >> (16 + channel)) & 1u) != 0
                                              : !oc != ((ch.cmr & kDtli) != 0);
  if (h == ch.reported_pwmh && l == ch.reported_pwml) return;
  tell_output_observers(ch, h, l);
}

// Out of line: the calls need saved registers, the unchanged levels above do not.
void Pwm::tell_output_observers(Channel& ch, bool pwmh, bool pwml) {
  ch.reported_pwmh = pwmh;
  ch.reported_pwml = pwml;
  for (auto& observer : ch.output_observers) observer(chip_.now(), pwmh, pwml);
}

// Only a watched channel has levels to report; they are visited in channel order.
void Pwm::report_all_levels() {
  for (uint32_t left = watched_; left != 0; left &= left - 1) report_levels(lowest_channel(left));
}

// An override write changed these PWM_OS/PWM_OOV positions (bit n PWMHn, 16 + n PWMLn) that
// select an output: a channel whose levels follow its events and whose outputs the write
// did not switch has nothing new to report (it would find its reported levels).
// A channel whose levels follow its events also has the OCx level it last reported.
void Pwm::report_switched_outputs(uint32_t outputs) {
  const uint32_t switched = (outputs | (outputs >> 16)) & kChannelBits;
  for (uint32_t left = watched_ & (switched | ~levels_follow_events_); left != 0;
       left &= left - 1) {
    const unsigned channel = lowest_channel(left);
    if (((levels_follow_events_ >> channel) & 1u) != 0) {
      report_outputs(*channels_[channel]);
    } else {
      report_levels(channel);
    }
  }
}

// PWM_OOV, PWM_OS, PWM_OSS and PWM_OSC.
void Pwm::write_override(uint32_t offset, uint32_t value) {
  const uint32_t old_oov = oov_, old_os = os_;
  switch (offset) {
    case kOov: oov_ = value & 0x000F000Fu; break;
    case kOs: os_ = value & 0x000F000Fu; break;
    case kOss: os_ |= value & 0x000F000Fu; break;
    default: os_ &= ~value; break;  // kOsc
  }
  // An output switches where the selection changed, or where its selected value did.
  report_switched_outputs((old_os ^ os_) | ((old_oov ^ oov_) & os_));
}

// The queue's cancel of an idle event does nothing; most idle events stay idle.
void Pwm::cancel_if_scheduled(Event& event) {
  if (event.scheduled()) chip_.events().cancel(event);
}

void Pwm::update_irq() { chip_.nvic().set_line(id_, (isr1_ & imr1_) != 0 || (isr2_ & imr2_) != 0); }

// PWM_ENA: a synchronous channel is enabled through channel 0 only.
void Pwm::enable_channels(uint32_t bits) {
  for (unsigned i = 0; i < kChannels; ++i) {
    if (((bits >> i) & 1u) == 0 || (i != 0 && synchronous(i))) continue;
    const bool grouped = i == 0 && (scm_ & kChannelBits) != 0;
    bool started = false;
    for (unsigned j = 0; j < kChannels; ++j) {
      if (!(j == i || (grouped && synchronous(j))) || channels_[j]->enabled) continue;
      channels_[j]->enabled = true;
      started = true;
    }
    if (started) start_period(*channels_[i], true, members_of(i));
  }
}

void Pwm::disable_channels(uint32_t bits) {
  for (unsigned i = 0; i < kChannels; ++i) {
    if (((bits >> i) & 1u) == 0 || (i != 0 && synchronous(i))) continue;
    const bool grouped = i == 0 && (scm_ & kChannelBits) != 0;
    for (unsigned j = 0; j < kChannels; ++j) {
      if (!(j == i || (grouped && synchronous(j)))) continue;
      Channel& ch = *channels_[j];
      ch.enabled = false;
      chip_.events().cancel(ch.boundary);
      chip_.events().cancel(ch.half);
      chip_.events().cancel(ch.edge);
      report_levels(j);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Construction and board side.

Pwm::Pwm(Chip& chip, std::string name, uint32_t base, unsigned id, PwmOptions options)
    : Peripheral(chip, name, base, 0x4000, static_cast<int>(id)), id_(id), options_(options) {
  for (unsigned i = 0; i < kChannels; ++i) {
    channels_[i] = std::make_unique<Channel>(*this, i, name + " channel " + std::to_string(i));
    channels_[i]->reported_pwmh = pwmh(i);
    channels_[i]->reported_pwml = pwml(i);
  }
}

Pwm::~Pwm() = default;

void Pwm::on_period(unsigned channel, PeriodObserver observer) {
  channels_.at(channel)->period_observers.push_back(std::move(observer));
}

void Pwm::on_output_change(unsigned channel, OutputObserver observer) {
  channels_.at(channel)->output_observers.push_back(std::move(observer));
  watched_ |= 1u << channel;
  schedule_edge(channel);
  levels_follow_events_ &= ~(1u << channel);  // its levels were not reported to anyone
}

bool Pwm::enabled(unsigned channel) const { return channels_.at(channel)->enabled; }
uint32_t Pwm::duty(unsigned channel) const { return channels_.at(channel)->cdty; }
uint32_t Pwm::period(unsigned channel) const { return timer_of(channel).cprd; }
uint32_t Pwm::mode(unsigned channel) const { return channels_.at(channel)->cmr; }
Cycles Pwm::count_cycles(unsigned channel) const { return timer_of(channel).count_cycles; }
Cycles Pwm::period_start(unsigned channel) const { return timer_of(channel).period_start; }
Cycles Pwm::period_cycles(unsigned channel) const { return timer_of(channel).period_cycles; }
uint64_t Pwm::periods_started(unsigned channel) const { return timer_of(channel).periods; }

uint32_t Pwm::counter(unsigned channel) const {
  const Channel& timer = timer_of(channel);
  if (!channels_.at(channel)->enabled || timer.count_cycles == 0) return 0;
  const Cycles tau = (chip_.now() - timer.period_start) % timer.period_cycles;
  const Cycles count = tau / timer.count_cycles;
  if ((timer.cmr & kCalg) == 0 || count < timer.cprd) return static_cast<uint32_t>(count);
  return static_cast<uint32_t>(2 * Cycles{timer.cprd} - count);  // counting down
}

// ---------------------------------------------------------------------------------------
// Registers.

// Write-protection groups (group_of() above).
unsigned Pwm::protection_group(uint32_t offset) const {
  if (offset % 4 == 0 && offset / 4 < kGroupTableWords) return kGroupTable[offset / 4];
  return group_of(offset);
}

void Pwm::check_protection(uint32_t offset) const {
  // With no group protected (the usual case) no write is refused: the group is not needed.
  if ((sw_groups_ | hw_groups_) == 0) [[likely]]
    return;
  const unsigned group = protection_group(offset);
  if (group == kNoGroup) return;
  const uint32_t bit = 1u << group;
  if (((sw_groups_ | hw_groups_) & bit) == 0) return;
  fail_protected(offset, group);
}

void Pwm::fail_protected(uint32_t offset, unsigned group) const {
  const uint32_t bit = 1u << group;
  fail("write to " + register_name(offset) + " (offset " + hex32(offset) +
       ") while write protection of register group " + std::to_string(group) + " is on (" +
       ((hw_groups_ & bit) != 0 ? "hardware" : "software") + ")");
}

bool Pwm::register_exists(uint32_t offset) const {
  if (!options_.sam4e_layout) return true;
  switch (offset) {
    case kDmar:
    case kFpe:
    case kSspr:
    case kSspup:
    case kFpv2:
    case kEtrg1:
    case kLebr1:
    case kEtrg2:
    case kLebr2: return false;
    default: return true;
  }
}

uint32_t Pwm::read(uint32_t offset, unsigned bytes) {
  require_word(offset, bytes, false);
  if (!register_exists(offset)) unmodelled(offset, false, 0);
  if (offset < kCmpBase) return read_controller(offset);
  if (in_channel_block(offset)) {
    const unsigned channel = (offset - kChannelBase) / kChannelStride;
    const Channel& ch = *channels_[channel];
    switch ((offset - kChannelBase) % kChannelStride) {
      case kCmr: return ch.cmr;
      case kCdty: return ch.cdty;
      case kCprd: return ch.cprd;
      case kCcnt: return counter(channel);
      case kDt: return ch.dt;
      default: unmodelled(offset, false, 0);
    }
  }
  if (offset < kCmpEnd) {
    const unsigned unit = (offset - kCmpBase) / 0x10;
    switch ((offset - kCmpBase) % 0x10) {
      case 0x0: return cmpv_[unit];
      case 0x8: return cmpm_[unit];
      default: unmodelled(offset, false, 0);
    }
  }
  return read_controller(offset);
}

// The controller's own registers, and any offset no other block claims.
uint32_t Pwm::read_controller(uint32_t offset) {
  switch (offset) {
    case kClk: return clk_;
    case kSr: {
      uint32_t status = 0;
      for (unsigned i = 0; i < kChannels; ++i)
        if (channels_[i]->enabled) status |= 1u << i;
      return status;
    }
    case kImr1: return imr1_;
    case kIsr1: {
      const uint32_t status = isr1_;
      isr1_ = 0;
      update_irq();
      return status;
    }
    case kScm: return scm_;
    case kScuc: return update_unlock_ ? 1u : 0u;
    case kScup: return (scup_ & 0xFu) | (update_period_count_ << 4);
    case kImr2: return imr2_;
    case kIsr2: {
      const uint32_t status = isr2_;
      isr2_ = 0;
      update_irq();
      return status;
    }
    case kOov: return oov_;
    case kOs: return os_;
    case kFmr: return fmr_;
    case kFsr: return 0;  // no fault input is ever active
    case kFpv1: return fpv1_;
    case kFpe: return fpe_;
    case kElmr0: return elmr_[0];
    case kElmr1: return elmr_[1];
    case kSspr: return sspr_;
    case kSmmr: return smmr_;
    case kFpv2: return fpv2_;
    case kWpsr: return (sw_groups_ & 0x3Fu) | ((hw_groups_ & 0x3Fu) << 8);
    case kEtrg1: return etrg_[0];
    case kLebr1: return lebr_[0];
    case kEtrg2: return etrg_[1];
    case kLebr2: return lebr_[1];
    default: unmodelled(offset, false, 0);
  }
}

void Pwm::write(uint32_t offset, uint32_t value, unsigned bytes) {
  require_word(offset, bytes, true);
  if (!register_exists(offset)) unmodelled(offset, true, value);
  check_protection(offset);
  // The controller's registers, which the firmware writes most, come first; the
  // overrides, written several times a period, without the others' stack frame.
  if (offset < kCmpBase) {
    if (offset >= kOov && offset <= kOsc && offset % 4 == 0) return write_override(offset, value);
    return write_controller(offset, value);
  }
  if (in_channel_block(offset)) {
    // CDTYUPD, which the firmware writes at every period, without the other registers'
    // stack frame.
    if ((offset - kChannelBase) % kChannelStride == kCdtyupd)
      return write_duty_update((offset - kChannelBase) / kChannelStride, value);
    return write_channel(offset, value);
  }
  if (is_cmupd(offset)) {
    Channel& ch = *channels_[(offset - kCmupdBase) / kChannelStride];
    ch.cmupd = value;
    ch.pending |= kModePending;
    return;
  }
  if (offset < kCmpEnd) {
    // Comparison units are recorded; their update registers take effect at once.
    const unsigned unit = (offset - kCmpBase) / 0x10;
    switch ((offset - kCmpBase) % 0x10) {
      case 0x0:
      case 0x4: cmpv_[unit] = value; return;
      case 0x8:
      case 0xC: cmpm_[unit] = value; return;
      default: unmodelled(offset, true, value);
    }
  }
  write_controller(offset, value);
}

inline void Pwm::write_duty_update(unsigned channel, uint32_t value) {
  Channel& ch = *channels_[channel];
  ch.cdty_upd = value & kCounterMask;
  ch.pending |= kDutyPending;
  if ((ch.cmr & kUpds) != 0) schedule_half_for_update(channel);
}

// UPDS: the duty update waits for the half period, which may now be wanted.
void Pwm::schedule_half_for_update(unsigned channel) {
  Channel& timer = timer_of(channel);
  schedule_half(timer, members_of(timer.index));
}

// A register of the channel blocks (in_channel_block(offset)).
void Pwm::write_channel(uint32_t offset, uint32_t value) {
  const unsigned channel = (offset - kChannelBase) / kChannelStride;
  Channel& ch = *channels_[channel];
  switch ((offset - kChannelBase) % kChannelStride) {
    case kCmr: {
      if ((value & kDte) != 0) fail_mode_write(channel, true);
      const uint32_t timing = kCpreMask | kCalg;
      if (timer_of(channel).enabled && ((ch.cmr ^ value) & timing) != 0 &&
          (channel == 0 || !synchronous(channel)))
        fail_mode_write(channel, false);
      ch.cmr = value;
      ch.clock_memo = kNoClockMemo;
      follow_levels(channel);
      return;
    }
    case kCdty:
      ch.cdty = value & kCounterMask;
      follow_levels(channel);
      return;
    case kCdtyupd: write_duty_update(channel, value); return;
    case kCprd:
      ch.cprd = value & kCounterMask;
      if (ch.enabled && (channel == 0 || !synchronous(channel))) {
        // The running period takes the new length at once.
        const Cycles counts = (ch.cmr & kCalg) != 0 ? 2 * Cycles{ch.cprd} : ch.cprd;
        ch.period_cycles = counts * ch.count_cycles;
        if (ch.period_cycles != 0)
          chip_.events().schedule_at(ch.boundary, ch.period_start + ch.period_cycles);
      }
      // The edges scheduled stay where they were: levels may now change between events.
      levels_follow_events_ = 0;
      report_all_levels();
      return;
    case kCprdupd:
      ch.cprd_upd = value & kCounterMask;
      ch.pending |= kPeriodPending;
      return;
    case kDt: ch.dt = value; return;
    case kDtupd:
      ch.dt_upd = value;
      ch.pending |= kDeadTimePending;
      return;
    default: unmodelled(offset, true, value);
  }
}

// The messages are built out of line: the channel writes the firmware makes at every
// period (CDTYUPD) then need no stack frame.
void Pwm::fail_mode_write(unsigned channel, bool dead_time) const {
  if (dead_time)
    fail("PWM_CMR" + std::to_string(channel) + " DTE: dead-time insertion is not modelled");
  fail("PWM_CMR" + std::to_string(channel) +
       " changes the clock or alignment of a running channel; not modelled");
}

// The controller's own registers, and any offset no other block claims.
void Pwm::write_controller(uint32_t offset, uint32_t value) {
  switch (offset) {
    case kClk:
      clk_ = value & 0x0FFF0FFFu;
      set_divided_clocks(clk_);
      for (auto& ch : channels_) ch->clock_memo = kNoClockMemo;
      // A channel enabled with its divided clock off starts once the clock is there.
      for (auto& ch : channels_) {
        if (ch->enabled && (ch->index == 0 || !synchronous(ch->index)) && ch->count_cycles == 0 &&
            clock_divider(*ch) != 0)
          start_period(*ch, false, members_of(ch->index));
      }
      return;
    case kEna: enable_channels(value & kChannelBits); return;
    case kDis: disable_channels(value & kChannelBits); return;
    case kIer1:
      imr1_ |= value & 0x000F000Fu;
      update_irq();
      return;
    case kIdr1:
      imr1_ &= ~value;
      update_irq();
      return;
    case kScm: {
      const uint32_t updm = (value >> 16) & 0x3u;
      if (updm >= 2)
        fail("PWM_SCM UPDM " + std::to_string(updm) + ": DMA updates are not modelled");
      for (unsigned i = 0; i < kChannels; ++i) {
        if (channels_[i]->enabled && (((scm_ ^ value) >> i) & 1u) != 0)
          fail("PWM_SCM changes the synchronous set while channel " + std::to_string(i) +
               " runs; not modelled");
      }
      scm_ = value;
      return;
    }
    case kDmar: fail("PWM_DMAR: DMA duty updates are not modelled");
    case kScuc: update_unlock_ = (value & 1u) != 0; return;
    case kScup: scup_ = value & 0xFu; return;
    case kScupupd:
      scupupd_ = value & 0xFu;
      scupupd_pending_ = true;
      return;
    case kIer2:
      imr2_ |= value & 0x00FFFF09u;
      update_irq();
      return;
    case kIdr2:
      imr2_ &= ~value;
      update_irq();
      return;
    case kOov:
    case kOs:
    case kOss:
    case kOsc: write_override(offset, value); return;
    case kOssupd: os_set_pending_ |= value & 0x000F000Fu; return;
    case kOscupd: os_clear_pending_ |= value & 0x000F000Fu; return;
    case kFmr: fmr_ = value; return;
    case kFcr: return;  // no fault is ever pending
    case kFpv1: fpv1_ = value; return;
    case kFpe: fpe_ = value; return;
    case kElmr0: elmr_[0] = value; return;
    case kElmr1: elmr_[1] = value; return;
    case kSspr:
      if ((value & 0xFFFFFFu) != 0) fail("PWM_SSPR: spread-spectrum counting is not modelled");
      sspr_ = value;
      return;
    case kSspup:
      if ((value & 0xFFFFFFu) != 0) fail("PWM_SSPUP: spread-spectrum counting is not modelled");
      return;
    case kSmmr: smmr_ = value; return;
    case kFpv2: fpv2_ = value; return;
    case kWpcr: {
      if ((value >> 8) != kWriteProtectKey)
        fail("PWM_WPCR written without its key (" + hex32(value) + ")");
      const uint32_t groups = (value >> 2) & 0x3Fu;
      switch (value & 0x3u) {
        case 0: sw_groups_ &= ~groups; return;
        case 1: sw_groups_ |= groups; return;
        case 2: hw_groups_ |= groups; return;
        default: fail("PWM_WPCR command 3 is reserved");
      }
    }
    case kEtrg1:
    case kEtrg2:
      if (((value >> 24) & 0x3u) != 0)
        fail(register_name(offset) + ": external triggers are not modelled");
      etrg_[offset == kEtrg1 ? 0 : 1] = value;
      return;
    case kLebr1: lebr_[0] = value; return;
    case kLebr2: lebr_[1] = value; return;
    default: unmodelled(offset, true, value);
  }
}

std::string Pwm::register_name(uint32_t offset) const {
  if (options_.sam4e_layout && offset == kFpv1) return "PWM_FPV";
  if (!register_exists(offset)) return "";
  if (in_channel_block(offset)) {
    const uint32_t within = (offset - kChannelBase) % kChannelStride;
    return std::string(kChannelNames[within / 4]) +
           std::to_string((offset - kChannelBase) / kChannelStride);
  }
  if (is_cmupd(offset)) return "PWM_CMUPD" + std::to_string((offset - kCmupdBase) / kChannelStride);
  if (offset >= kCmpBase && offset < kCmpEnd) {
    static const char* const kUnit[4] = {"PWM_CMPV", "PWM_CMPVUPD", "PWM_CMPM", "PWM_CMPMUPD"};
    return std::string(kUnit[((offset - kCmpBase) % 0x10) / 4]) +
           std::to_string((offset - kCmpBase) / 0x10);
  }
  return lookup_register_name(kNames, offset);
}

}  // namespace vchip
