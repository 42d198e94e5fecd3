// Timer/counter block (three channels and the block registers, one model per block).
//
// Counting is computed from time, never ticked: a channel remembers its value at an
// anchor (the last trigger, start, stop or mode change) and the clock's tick count then,
// so its value at any later instant follows from the mode (UP, UP_RC, UPDOWN, UPDOWN_RC,
// capture with or without CPCTRG) and the ticks elapsed.  Internal clocks tick at fixed
// MCK phases (tick k of MCK/8 is cycle 8k), so channels started together stay equal.
// Status flags that nothing waits for (a compare or overflow with its interrupt off) are
// worked out when the status is read; an event is scheduled only for what must happen at
// its instant: a compare or overflow whose interrupt is enabled, a compare that changes
// TIOA/TIOB, stops or disables the clock.  External clocks (XC0..XC2 from the TCLK pins
// or another channel's TIOA) count the edges they are given, synchronously; a TCLK pin
// the board declares free-running (clock_tclk) is counted from time like an internal
// clock, so its edges cost no events.
//
// Board side: drive_tclk(), drive_tioa(), drive_tiob() feed the pins at the chip's
// current time; tioa()/tiob() and the change observers give a channel's TIOA/TIOB level.
// With the quadrature decoder on (TC_BMR QDEN), TIOA0 is PHA, TIOB0 is PHB and TIOB1 is
// the index.
//
// The counters are 16 bits on SAM E70 (32 on SAM4E): CV, RA, RB and RC writes are masked
// to the counter width.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "event_queue.h"
#include "peripheral.h"

namespace vchip {

class TcChannelWindow;

struct TcOptions {
  unsigned counter_bits = 16;
  // TIMER_CLOCK1 is PCK6 on SAM E70; MCK/2 on SAM4E.
  bool timer_clock1_is_pck6 = true;
};

class Tc : public Peripheral {
 public:
  static constexpr unsigned kChannels = 3;
  // Status bits (TC_SR), shared by IER/IDR/IMR.
  static constexpr uint32_t kCovfs = 1u << 0;
  static constexpr uint32_t kLovrs = 1u << 1;
  static constexpr uint32_t kCpas = 1u << 2;
  static constexpr uint32_t kCpbs = 1u << 3;
  static constexpr uint32_t kCpcs = 1u << 4;
  static constexpr uint32_t kLdras = 1u << 5;
  static constexpr uint32_t kLdrbs = 1u << 6;
  static constexpr uint32_t kEtrgs = 1u << 7;
  static constexpr uint32_t kClksta = 1u << 16;
  static constexpr uint32_t kMtioa = 1u << 17;
  static constexpr uint32_t kMtiob = 1u << 18;
  // TC_QISR.
  static constexpr uint32_t kQisrIdx = 1u << 0;
  static constexpr uint32_t kQisrDirchg = 1u << 1;
  static constexpr uint32_t kQisrQerr = 1u << 2;
  static constexpr uint32_t kQisrDir = 1u << 8;

  using LevelObserver = std::function<void(Cycles when, bool level)>;

  // `name` is the block's name ("TC0"); `ids` the peripheral id (clock and interrupt) of
  // each channel.  The constructor maps the channel windows on the chip, which owns them, so
  // a block is made only through Chip::add.
  Tc(Chip& chip, std::string name, uint32_t base, std::array<unsigned, kChannels> ids,
     TcOptions options = {});
  ~Tc() override;

  // Block registers (this window is base + 0xC0 .. base + 0xFF).
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;

  // Channel registers, reached through the channel windows (which check the access width,
  // the write protection and the channel's clock): nullopt / false for an offset that is
  // not modelled.
  std::optional<uint32_t> channel_read(unsigned channel, uint32_t offset);
  bool channel_write(unsigned channel, uint32_t offset, uint32_t value);
  std::string channel_register_name(unsigned channel, uint32_t offset) const;
  static bool channel_register_protected(uint32_t offset);

  // Board side: pin levels at the current time.
  void drive_tclk(unsigned n, bool level);
  // TCLKn carries a free-running square wave: low from cycle 0, rising at the odd and
  // falling at the even multiples of `half_period` cycles.  A channel clocked by it counts
  // its edges (rising, or falling with CLKI) from time; driving the pin edge by edge, or
  // taking it as an external event (EEVT), is then refused.  0 returns the pin to
  // drive_tclk.
  void clock_tclk(unsigned n, Cycles half_period);
  void drive_tioa(unsigned channel, bool level);
  void drive_tiob(unsigned channel, bool level);
  // TIOA/TIOB as the pin shows it: the channel's output in waveform mode (TIOB only when
  // it is not the external-event input), else the driven input level.
  bool tioa(unsigned channel) const;
  bool tiob(unsigned channel) const;
  void on_tioa_change(unsigned channel, LevelObserver observer);
  void on_tiob_change(unsigned channel, LevelObserver observer);

  // Inspection, without side effects on the status.
  uint32_t counter_value(unsigned channel) const;
  bool clock_enabled(unsigned channel) const;
  bool counting(unsigned channel) const;
  uint32_t mode(unsigned channel) const;
  uint32_t block_mode() const { return bmr_; }
  uint32_t counter_mask() const { return mask_; }
  unsigned channel_id(unsigned channel) const;
  bool write_protected() const { return (wpmr_ & 1u) != 0; }

 private:
  static constexpr uint64_t kSlowClockHz = 32768;
  struct Channel;
  struct Path;
  struct Snapshot {
    uint32_t value;
    bool up;
  };
  enum class Signal { kTclk0, kTclk1, kTclk2, kTioa0, kTioa1, kTioa2, kNone };
  static Signal tioa_signal(unsigned channel) {
    return static_cast<Signal>(static_cast<unsigned>(Signal::kTioa0) + channel);
  }

  // The count as a function of the ticks since the anchor.
  // A reference to the channel's memo: valid until the next path_of() of that channel.
  const Path& path_of(const Channel& ch) const;
  [[gnu::noinline]] const Path& refresh_path(const Channel& ch) const;
  Path compute_path(const Channel& ch) const;
  uint32_t value_on_path(const Path& path, uint64_t n) const;
  uint64_t next_on_path(const Path& path, uint64_t value, uint64_t after) const;
  uint64_t next_occurrence(const Path& path, uint32_t value, uint64_t after) const;
  uint64_t next_overflow(const Path& path, uint64_t after) const;
  // The compares and the overflow a channel's events can wait for (and their memos' index).
  enum Target : unsigned { kTargetRa, kTargetRb, kTargetRc, kTargetOverflow, kTargets };
  // next_occurrence / next_overflow of `target` on `path`, which is path_of(ch), memoised.
  uint64_t next_hit(const Channel& ch, const Path& path, Target target, uint64_t after) const;
  [[gnu::noinline]] uint64_t refresh_hit(const Channel& ch, const Path& path, Target target,
                                         uint64_t after) const;
  bool quiet_external_edge(Channel& ch) const;
  void note_quiet_span(Channel& ch) const;
  bool running(const Channel& ch) const;
  [[gnu::noinline]] void check_pck6_unchanged(const Channel& ch) const;
  uint64_t ticks_now(const Channel& ch) const;
  [[gnu::noinline]] uint64_t count_ticks(const Channel& ch) const;
  uint64_t elapsed(const Channel& ch) const;
  Cycles cycle_of_tick(const Channel& ch, uint64_t absolute_tick) const;
  uint32_t value_now(const Channel& ch) const;
  uint32_t value_at(const Channel& ch, uint64_t n) const;
  bool going_up_on_path(const Path& path, uint64_t n) const;
  void choose_clock(Channel& ch);
  void set_clock(Channel& ch);
  Snapshot snapshot(Channel& ch);
  Snapshot snapshot_at_tick(Channel& ch, uint64_t n, uint64_t serial);
  void reanchor(Channel& ch, Snapshot from);
  void move_anchor(Channel& ch, uint32_t value, bool up);

  // Status flags, compare actions, triggers.
  void sync(Channel& ch);
  uint64_t synced_ticks(Channel& ch);  // sync(), then elapsed(ch)
  void sync_to(Channel& ch, uint64_t n);
  // The flags of the ticks (after, n]: the memo's outcome if it has this sync, else set_flags().
  [[gnu::noinline]] void flags_over(Channel& ch, uint64_t after, uint64_t n);
  bool replay_flags(Channel& ch, uint64_t after, uint64_t n);
  [[gnu::noinline]] void set_flags(Channel& ch, uint64_t after, uint64_t n);
  void at_tick(Channel& ch);
  void on_event(Channel& ch);
  void schedule(Channel& ch);
  void note_watched_targets(Channel& ch);
  void decode_actions(Channel& ch);
  void trigger(Channel& ch);
  void restart(Channel& ch);
  void software_triggers(uint32_t channel_mask);
  void apply_action(Channel& ch, bool on_tioa, unsigned action);
  [[gnu::noinline]] void set_tioa(Channel& ch, bool level);
  [[gnu::noinline]] void set_tiob(Channel& ch, bool level);
  // The clock stops (CPCSTOP, LDBSTOP) or is disabled with the count at `at`.
  void stop_clock(Channel& ch, Snapshot at);
  void disable_clock(Channel& ch, Snapshot at);
  void update_irq(Channel& ch);

  // Inputs.
  Signal xc_source(unsigned xc) const;
  Cycles free_running_half_period(Signal signal) const;
  // Most edges (a conversion pulse, a captured encoder line) reach no channel: they end
  // here without a call, unless edges nested so deep that signal_edge() stops the run.
  void signal_changed(Signal signal, bool old_level, bool new_level) {
    if (old_level == new_level) return;
    if (!listened(signal) && edge_depth_ < kMaxEdgeDepth) return;
    signal_edge(signal, new_level);
  }
  bool listened(Signal signal) const {
    return ((listened_signals_ >> static_cast<unsigned>(signal)) & 1u) != 0;
  }
  [[gnu::noinline]] void signal_edge(Signal signal, bool new_level);
  void note_listened_signals();
  void external_clock_edge(Channel& ch);
  void external_event_edge(Channel& ch, bool rising);
  void capture_trigger_edge(Channel& ch, bool rising);
  void capture_edge(Channel& ch, bool rising);
  void quadrature_input_changed();
  void quadrature_index_changed();
  void quadrature_count(Channel& ch, bool up);
  bool quadrature_on() const;

  // TC_CV as channel_read() gives it (the count after a sync), for the channel windows.
  friend class TcChannelWindow;
  uint32_t read_cv(unsigned channel);  // channel < kChannels
  std::optional<uint32_t> unsynced_read(Channel& ch, uint32_t offset);
  [[gnu::noinline]] uint32_t read_counted_cv(Channel& ch);

  bool is_waveform(const Channel& ch) const;
  bool tiob_is_input(const Channel& ch) const;
  void check_mode_supported(const Channel& ch, uint32_t cmr) const;
  void check_block_mode_supported(uint32_t bmr) const;

  TcOptions options_;
  uint32_t mask_;
  std::array<std::unique_ptr<Channel>, kChannels> channels_;
  std::array<bool, 3> tclk_{};
  std::array<Cycles, 3> tclk_half_period_{};  // free-running TCLKs (0: driven edge by edge)
  uint32_t bmr_ = 0;
  uint32_t fmr_ = 0;
  uint32_t qimr_ = 0;
  uint32_t qisr_ = 0;  // IDX, DIRCHG, QERR (cleared on read); DIR kept in qdir_reverse_
  bool qdir_reverse_ = false;
  unsigned qstate_ = 0;  // last PHA/PHB pair seen by the decoder (bit 1 = A, bit 0 = B)
  bool qindex_ = false;
  uint32_t wpmr_ = 0;
  static constexpr int kMaxEdgeDepth = 8;  // TIOA edges nested deeper are a chaining loop
  int edge_depth_ = 0;
  uint32_t listened_signals_ = 0;  // a bit per Signal that some channel counts or takes as EEVT
};

// One channel's register window (0x40 bytes), clocked by the channel's own peripheral id,
// so the chip checks that clock on every access.  Everything is delegated to the block.
class TcChannelWindow : public Peripheral {
 public:
  TcChannelWindow(Chip& chip, Tc& block, unsigned channel, std::string name, uint32_t base,
                  unsigned id);
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;

 private:
  [[gnu::noinline]] uint32_t read_other(uint32_t offset);
  Tc& block_;
  unsigned channel_;
};

}  // namespace vchip
