// The motor controller's power stage: three half bridges with their protection.
//
// Half bridge x (A, B, C) has an enable input EN_x and a PWM input PWM_x.  Enable low:
// both switches off, the phase floats (its freewheeling diodes clamp it while its winding
// carries current).  Enable high: the PWM input chooses the switch, high side while PWM_x
// is high, low side while it is low; so enabled with no on-time holds the phase at 0 V,
// and all three so brake the motor.  The terminal voltage is averaged over each PWM
// period: fraction of the period PWM_x is high, times the supply.  The motor is
// integrated lazily, up to the present chip time whenever an input changes or a converter
// samples: with all three phases driven in one exact step over the span, with a phase
// floating (or the protection acting within the span) in sub-steps of at most its
// max_substep_s.  Observers (traces, summaries,
// tests) look through preview_to(), which integrates a copy: how often a board is
// looked at never changes how its motor is integrated.
//
// Protection, evaluated at the end of every integration step (a span done in one exact
// step whose end would make a comparator act is done again in sub-steps, so the
// protection acts at the sub-step that finds it):
// - phase over-current: any |i_x| above the trip level, (DAC code - 2048) * 0.5 A for a
//   code above mid-scale (the firmware's code 2072 = 2048 + 12.41 * 2 is 12 A, well
//   clear of its 5 A command limit), 0 A at or below mid-scale;
// - battery over-current: the supply current (sum of duty x phase current, plus diode
//   current returned to the supply) above the positive limit or below minus the negative
//   limit; limits 9.00 + 8.25 n A, n the number on the three POS lines (PE0..PE2) for the
//   positive limit and 7 minus the number on the NEG lines (PE3..PE5) for the negative
//   one (the firmware's codes put the complement there, so both limits agree);
// - external watchdog: the re-arm line (PD19) must change at least every
//   watchdog_timeout_s; when it does not, the watchdog expires until the next change.
// Each comparator drives its fault line low while active: battery positive (PA8),
// battery negative (PC7), phase current (PD25).  Any active comparator or an expired
// watchdog sets the latch: all six switches off, and the shared error line (PA5, open
// drain with a pull-up on the board) pulled low.  The latch re-arms on a rising edge of
// the re-arm line while the error line is held high from outside (the firmware drives
// PA5 high as an output), no comparator is active and the watchdog runs.  The stage
// powers up latched, so the firmware's start-up re-arm sequence is what first enables it.
//
// Outputs change at the chip time the stage is brought up to date; a fault pulse that
// began and ended inside one span still gives its falling and rising edge then.
//
// Injections (the board schedules them): a phase over-current, a battery over-current or
// a negative battery-current pulse seen by its comparator (as a short would give it; the
// motor's currents are not changed by it), a fault line stuck low, a dead watchdog
// (expired for good).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "../chip/chip.h"
#include "motor.h"

namespace vparts {

struct PowerStageSettings {
  double supply_voltage_V = 20.0;
  unsigned phase_trip_mid_code = 2048;
  double phase_trip_amperes_per_code = 0.5;
  double battery_limit_base_A = 9.0;
  double battery_limit_step_A = 8.25;
  double watchdog_timeout_s = 1.6e-3;
  bool powers_up_latched = true;
  // Length of an injected over-current pulse.
  double injected_pulse_s = 20e-6;
};

enum class FaultLine : unsigned { kBatteryPositive = 0, kBatteryNegative = 1, kPhaseCurrent = 2 };
constexpr unsigned kFaultLines = 3;

struct PowerStageCounts {
  uint64_t latch_trips = 0;
  uint64_t rearms = 0;
  uint64_t refused_rearms = 0;  // rising re-arm edges with the error line held high, refused
  uint64_t watchdog_expiries = 0;
  std::array<uint64_t, kFaultLines> fault_pulses{};  // times each line went low
};

class PowerStage {
 public:
  // Called with the new level: true = pulled low (active).
  using LineObserver = std::function<void(bool low)>;

  PowerStage(vchip::Chip& chip, Motor& motor, PowerStageSettings settings = {});
  PowerStage(const PowerStage&) = delete;
  PowerStage& operator=(const PowerStage&) = delete;

  // --- Inputs, each at the present chip time. ---
  void set_enable(unsigned phase, bool high);
  // PWM_x for the period that starts now: the fraction of it the input is high.  Inline:
  // three calls a PWM period, most of them with the fraction already in force.
  void set_pwm_high_fraction(unsigned phase, double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (pwm_fraction_.at(phase) != fraction) change_pwm_high_fraction(phase, fraction);
  }
  void set_phase_trip_code(uint16_t code);
  // PE0..PE5 levels, bit 0 = PE0.
  void set_battery_limit_lines(uint32_t levels);
  // The re-arm / watchdog line changed; `error_line_high` is the error line's level now.
  // Inline: the firmware toggles the line on every pass of its main level, and nearly
  // every toggle only restarts the watchdog's time.
  void rearm_line_changed(bool high, bool error_line_high) {
    const bool rising = high && !rearm_line_high_;
    rearm_line_high_ = high;
    last_rearm_edge_cycles_ = chip_.now();
    if (watchdog_expired_ || (rising && latched_)) rearm_line_acts(rising, error_line_high);
  }

  // --- Outputs. ---
  void on_fault_line(FaultLine line, LineObserver observer);
  void on_error_line(LineObserver observer);
  bool fault_line_low(FaultLine line) const { return line_low_[static_cast<unsigned>(line)]; }
  bool latched() const { return latched_; }
  bool watchdog_expired() const { return watchdog_expired_; }

  // --- Time. ---
  // Integrates the motor up to `when` with the inputs in force since the last call.
  // Inline: a call for the instant already reached (several parts ask at one instant)
  // costs a comparison.
  void advance_to(vchip::Cycles when) {
    if (when > last_cycles_) advance_span(when);
  }
  void advance_to_now() { advance_to(chip_.now()); }
  // Called after each advance that moved time (the board refreshes the sensor then).
  void on_advanced(std::function<void()> observer) { advanced_ = std::move(observer); }

  // What the motor and the supply would show at `when`, worked out on a copy: the stage
  // and its motor are left as they are, so looking at a board (a trace, a test) never
  // changes how its integration is split and so never changes what it does.  The copy
  // runs with the inputs in force since the last advance; the protection is not
  // evaluated on it (a trip inside the span shows at the next real advance, at most the
  // board's motor backstop later).
  struct Preview {
    Motor motor;
    double supply_current_A;
  };
  Preview preview_to(vchip::Cycles when) const;
  Preview preview_to_now() const { return preview_to(chip_.now()); }

  // --- Injections, at the present chip time. ---
  void inject_phase_overcurrent();
  void inject_battery_overcurrent();
  // A short pulse of negative battery current (energy pushed back into the supply) beyond
  // the negative limit, seen by its comparator.
  void inject_negative_battery_pulse();
  void set_fault_line_stuck(FaultLine line, bool stuck);
  void set_watchdog_dead(bool dead);

  // --- State for tests, traces and summaries. ---
  bool enabled(unsigned phase) const { return enable_[phase]; }
  double pwm_high_fraction(unsigned phase) const { return pwm_fraction_[phase]; }
  double supply_current_A() const { return supply_current_A_; }
  double supply_voltage_V() const { return settings_.supply_voltage_V; }
  double phase_trip_level_A() const;
  double battery_limit_positive_A() const;
  double battery_limit_negative_A() const;
  const PowerStageCounts& counts() const { return counts_; }
  const PowerStageSettings& settings() const { return settings_; }
  Motor& motor() { return motor_; }

 private:
  void change_pwm_high_fraction(unsigned phase, double fraction);
  void rearm_line_acts(bool rising, bool error_line_high);
  void advance_span(vchip::Cycles when);
  // The terminals as the bridges leave them, kept up to date by every input that changes
  // them (enable, PWM fraction, latch) instead of being rebuilt at every advance.
  void update_drive();
  // The three trip levels, which change only through the setters (each of which advances
  // first): worked out when a code changes instead of at every advance.
  struct TripLevels {
    double battery_positive_A;
    double battery_negative_A;
    double phase_A;
  };
  void update_trip_levels() {
    levels_ = {battery_limit_positive_A(), battery_limit_negative_A(), phase_trip_level_A()};
  }
  // `end_s` is `when` in seconds.
  bool advance_in_one_step(vchip::Cycles when, double end_s);
  void advance_in_substeps(vchip::Cycles when);
  void step(double dt_s, double t_s, const TerminalDrive& terminals, const TripLevels& levels);
  // What each comparator sees with the motor as it is now (no state changes).
  std::array<bool, kFaultLines> comparators(double supply_current_A, double t_s,
                                            const TripLevels& levels) const;
  double compute_supply_current() const { return supply_current_of(motor_); }
  double supply_current_of(const Motor& motor) const;
  // The sub-steps of the span from the last advance to `when`: their count and length.
  unsigned substeps(vchip::Cycles when, double& dt_s) const;
  void evaluate(double t_s) { evaluate(t_s, levels_); }
  void evaluate(double t_s, const TripLevels& levels);
  void set_latch(bool latched);
  // Tells the observers what changed since the last time: only evaluate() and the latch
  // change the outputs, so an advance without either (nearly all) returns at once.
  void publish() {
    if (outputs_changed_) publish_changes();
  }
  void publish_changes();
  void watchdog_check();
  void note_injected_pulse() {
    injected_until_s_ =
        std::max({injected_phase_until_s_, injected_battery_until_s_, injected_negative_until_s_});
  }
  double seconds(vchip::Cycles cycles) const { return chip_.seconds_from_cycles(cycles); }

  vchip::Chip& chip_;
  Motor& motor_;
  PowerStageSettings settings_;

  std::array<bool, 3> enable_{};
  std::array<double, 3> pwm_fraction_{};
  uint16_t trip_code_ = 0;
  uint32_t limit_lines_ = 0x3F;  // inputs pulled up until the firmware drives them

  vchip::Cycles last_cycles_ = 0;
  double last_s_ = 0.0;  // last_cycles_ in seconds
  double supply_current_A_ = 0.0;
  TerminalDrive terminals_;
  TripLevels levels_{};

  std::array<bool, kFaultLines> active_{};  // comparator outputs now
  std::array<bool, kFaultLines> pulsed_{};  // went active during the span not yet published
  std::array<bool, kFaultLines> stuck_{};
  std::array<bool, kFaultLines> line_low_{};  // as last published
  double injected_phase_until_s_ = -1.0;
  double injected_battery_until_s_ = -1.0;
  double injected_negative_until_s_ = -1.0;
  // What keeps a span from being done in one step, each kept as its inputs change: the
  // latest end of an injected pulse, any comparator active, any line stuck.
  double injected_until_s_ = -1.0;
  bool any_comparator_active_ = false;
  bool any_line_stuck_ = false;
  bool latched_;
  bool error_line_low_published_;
  // Set by whatever may change a published output, cleared once publish_changes() has
  // looked at them all.
  bool outputs_changed_ = false;

  bool watchdog_expired_ = false;
  bool watchdog_dead_ = false;
  bool rearm_line_high_ = false;
  vchip::Cycles last_rearm_edge_cycles_ = 0;
  vchip::Event watchdog_event_;
  vchip::Event pulse_end_event_;

  std::array<std::vector<LineObserver>, kFaultLines> line_observers_;
  std::vector<LineObserver> error_observers_;
  std::function<void()> advanced_;
  PowerStageCounts counts_;
};

}  // namespace vparts
