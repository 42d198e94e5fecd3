// PWM controller (PWM0, PWM1 on SAM E70), four channels.
//
// A channel's counter is computed from time: the period starts at the PWM_ENA write (all
// channels enabled by one write start in the same cycle and stay in step) and then every
// period_cycles.  One event per channel per period, at the boundary: it applies the update
// registers (CDTYUPD, CPRDUPD, CMUPD, DTUPD, OSSUPD/OSCUPD; for synchronous channels the
// duty and period updates only after UPDULOCK), sets the counter event in PWM_ISR1 and
// tells the observers about the new period.  Channels in step keep one boundary event each:
// ties run in scheduling order and the observers of one channel may schedule an event for
// the next boundary, which then runs between the channels; the queue gives no way to find
// such an event, so a single event for all of them could run it late.  Centre-aligned
// channels get a second event at half period only for CES (counter event there too) or
// UPDS (duty update there).  The edges inside a period are events only while an output
// observer watches the channel.
//
// Waveform (the comparator output OCx), from the datasheet's polarity rule and checked
// against the board's use: OCx is at the CPOL level while the counter is below CDTY and
// at the other level from CDTY on.  Left-aligned: counts 0..CPRD-1, OCx changes after
// CDTY counts.  Centre-aligned: the period is 2 x CPRD counts, up and down, OCx leaves the
// CPOL level after CDTY counts and returns to it CDTY counts before the end (ideal
// symmetric edges).  PWMHx = OCx, PWMLx = not OCx, each inverted by DTHI/DTLI; a disabled
// channel holds OCx at CPOL xor DPOLI; an active override (PWM_OS) replaces the output by
// its PWM_OOV level.  So with CPOL clear and duty 50 of 2000, PWML0 is high for the
// first 50 counts; a centre-aligned phase channel with CDTY = CPRD - n has PWMH high for
// 2n of its 2 x CPRD counts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "event_queue.h"
#include "peripheral.h"

namespace vchip {

// The SAM4E's PWM controller is the same IP with fewer global registers: no DMAR, FPE,
// SSPR/SSPUP, FPV2, ETRG or LEBR (those offsets stop the run), and 0x68 is PWM_FPV.
struct PwmOptions {
  bool sam4e_layout = false;
};

class Pwm : public Peripheral {
 public:
  static constexpr unsigned kChannels = 4;

  // One period of a channel, told at its start with the registers then in force.
  struct Period {
    unsigned channel;
    Cycles start_cycles;      // first MCK cycle of the period
    Cycles period_cycles;     // its length in MCK cycles
    Cycles pwmh_high_cycles;  // time PWMH is high in it (overrides as at its start)
    Cycles pwml_high_cycles;
    uint32_t duty_counts;    // CDTY in force
    uint32_t period_counts;  // CPRD in force (channel 0's for a synchronous channel)
    bool centre_aligned;
  };
  using PeriodObserver = std::function<void(const Period&)>;
  // Called when PWMH or PWML of the channel changes: (cycle, PWMH level, PWML level).
  using OutputObserver = std::function<void(Cycles when, bool pwmh, bool pwml)>;

  Pwm(Chip& chip, std::string name, uint32_t base, unsigned id, PwmOptions options = {});
  ~Pwm() override;
  uint32_t read(uint32_t offset, unsigned bytes) override;
  void write(uint32_t offset, uint32_t value, unsigned bytes) override;
  std::string register_name(uint32_t offset) const override;

  // Board side.
  void on_period(unsigned channel, PeriodObserver observer);
  void on_output_change(unsigned channel, OutputObserver observer);
  bool pwmh(unsigned channel) const;
  bool pwml(unsigned channel) const;

  // Inspection (no side effects): the values in force now.
  bool enabled(unsigned channel) const;
  uint32_t duty(unsigned channel) const;        // CDTY
  uint32_t period(unsigned channel) const;      // CPRD of the channel's counter
  uint32_t mode(unsigned channel) const;        // CMR
  uint32_t counter(unsigned channel) const;     // CCNT
  Cycles count_cycles(unsigned channel) const;  // MCK cycles per count, 0 with the clock off
  Cycles period_start(unsigned channel) const;
  Cycles period_cycles(unsigned channel) const;
  uint64_t periods_started(unsigned channel) const;
  bool synchronous(unsigned channel) const;
  uint32_t override_selection() const { return os_; }
  uint32_t override_values() const { return oov_; }
  uint32_t software_protected_groups() const { return sw_groups_; }

 private:
  struct Channel;

  Channel& timer_of(unsigned channel);
  const Channel& timer_of(unsigned channel) const;
  Cycles clock_divider(const Channel& timer) const;
  void set_divided_clocks(uint32_t clk);
  bool oc_level(const Channel& ch, Cycles at) const;
  static bool oc_level_enabled(const Channel& ch, const Channel& timer, Cycles tau);
  static Cycles oc_high_cycles(const Channel& ch, const Channel& timer);
  [[gnu::always_inline]] Period describe(const Channel& ch, const Channel& timer) const;

  void enable_channels(uint32_t bits);
  void disable_channels(uint32_t bits);
  uint32_t members_of(unsigned timer_channel) const;
  static unsigned lowest_channel(uint32_t bits) {
    return static_cast<unsigned>(__builtin_ctz(bits));
  }
  bool take_synchronous_update(bool first);
  void start_period(Channel& timer, bool first, uint32_t members);
  void on_boundary(Channel& timer);
  void on_half(Channel& timer);
  void on_edge(unsigned channel);
  void schedule_edge(unsigned channel);
  static bool wants_half(const Channel& ch);
  void schedule_half(Channel& timer, uint32_t members);
  void place_half(Channel& timer, bool wanted);
  void cancel_if_scheduled(Event& event);
  void apply_updates(Channel& ch, bool duty_and_period);
  void apply_override_updates(uint32_t members);
  void report_levels(unsigned channel);
  void report_outputs(Channel& ch);
  [[gnu::noinline]] void tell_output_observers(Channel& ch, bool pwmh, bool pwml);
  void report_all_levels();
  void follow_levels(unsigned channel);
  void report_switched_outputs(uint32_t outputs);
  void write_override(uint32_t offset, uint32_t value);
  void update_irq();
  unsigned protection_group(uint32_t offset) const;
  void check_protection(uint32_t offset) const;
  [[noreturn, gnu::cold, gnu::noinline]] void fail_protected(uint32_t offset, unsigned group) const;
  [[noreturn, gnu::cold, gnu::noinline]] void fail_mode_write(unsigned channel,
                                                              bool dead_time) const;

  bool register_exists(uint32_t offset) const;
  uint32_t read_controller(uint32_t offset);
  void write_channel(uint32_t offset, uint32_t value);
  void write_duty_update(unsigned channel, uint32_t value);
  [[gnu::noinline]] void schedule_half_for_update(unsigned channel);
  void write_controller(uint32_t offset, uint32_t value);

  unsigned id_;
  PwmOptions options_;
  std::array<std::unique_ptr<Channel>, kChannels> channels_;
  uint32_t clk_ = 0;
  // PWM_CLK's clocks A and B: MCK cycles per count (0 while off), and whether PRE is reserved.
  struct DividedClock {
    Cycles cycles = 0;
    bool reserved_pre = false;
  };
  std::array<DividedClock, 2> divided_clocks_{};
  uint32_t imr1_ = 0, isr1_ = 0, imr2_ = 0, isr2_ = 0;
  uint32_t scm_ = 0;
  bool update_unlock_ = false;        // SCUC.UPDULOCK, cleared when the update is applied
  uint32_t scup_ = 0;                 // UPR (bits 0-3)
  uint32_t update_period_count_ = 0;  // UPRCNT
  uint32_t scupupd_ = 0;
  bool scupupd_pending_ = false;
  uint32_t oov_ = 0, os_ = 0;
  uint32_t watched_ = 0;  // channels with an output observer (bit n: channel n)
  // Channels whose reported levels (and OCx, reported_oc) are their levels now and change
  // only at their edge and period events (follow_levels()), which all run before a
  // register access that comes after them: an override write reports only the outputs it
  // switches on these, from the OCx level already worked out.
  uint32_t levels_follow_events_ = 0;
  uint32_t os_set_pending_ = 0, os_clear_pending_ = 0;
  uint32_t fmr_ = 0, fpv1_ = 0, fpe_ = 0, fpv2_ = 0;
  uint32_t elmr_[2] = {0, 0};
  uint32_t sspr_ = 0, smmr_ = 0;
  uint32_t etrg_[2] = {0, 0}, lebr_[2] = {0, 0};
  uint32_t cmpv_[8] = {}, cmpm_[8] = {};
  uint32_t sw_groups_ = 0, hw_groups_ = 0;
};

}  // namespace vchip
