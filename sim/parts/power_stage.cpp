/*
 * Carries the motor through time under the voltages of three half bridges and watches three
 * current comparators and a watchdog, any of which sets a latch that floats the terminals. An
 * input that changes the drive or the trip levels first integrates the elapsed span with the old
 * values and then takes effect. A span is tried as one exact motor step and falls back to
 * sub-steps when a comparator could act inside it. Fault line and error line edges are gathered in
 * flags during the integration and told to the observers once the span is finished.
 */
#include "power_stage.h"

#include <algorithm>
#include <cmath>

namespace vparts {

// The published error line starts equal to the latch, so powering up latched gives observers no
// edge. The drive is worked out from the latch as well: a stage that powers up latched begins with
// all terminals floating.
PowerStage::PowerStage(vchip::Chip& chip, Motor& motor, PowerStageSettings settings)
    : chip_(chip),
      motor_(motor),
      settings_(settings),
      latched_(settings.powers_up_latched),
      error_line_low_published_(settings.powers_up_latched),
      watchdog_event_("power stage watchdog", [this] { watchdog_check(); }),
      pulse_end_event_("power stage injected pulse end", [this] { advance_to_now(); }) {
  // Integration starts at the chip's present time, so cycles that passed before construction are
  // not applied to the motor.
  last_cycles_ = chip_.now();
  last_s_ = seconds(last_cycles_);
  last_rearm_edge_cycles_ = chip_.now();
  update_drive();
  update_trip_levels();
  chip_.events().schedule_at(watchdog_event_,
                             chip_.now() + chip_.cycles_from_seconds(settings_.watchdog_timeout_s));
}

// --- Inputs -----------------------------------------------------------------------------

void PowerStage::set_enable(unsigned phase, bool high) {
  // at() throws on a phase outside the range before anything has changed; the unchecked index
  // below relies on it.
  if (enable_.at(phase) == high) return;
  advance_to_now();
  enable_[phase] = high;
  update_drive();
}

void PowerStage::change_pwm_high_fraction(unsigned phase, double fraction) {
  advance_to_now();
  pwm_fraction_[phase] = fraction;
  // A fraction of 0.25 at a 24 V supply gives 6 V. The voltage is stored for a floating phase too,
  // where the motor does not read it.
  terminals_.volts[phase] = fraction * settings_.supply_voltage_V;  // only this phase moves
}

void PowerStage::set_phase_trip_code(uint16_t code) {
  advance_to_now();
  trip_code_ = code;
  update_trip_levels();
}

void PowerStage::set_battery_limit_lines(uint32_t levels) {
  // Six lines count: bits 0 to 2 set the positive limit, bits 3 to 5 the negative one. Masking
  // before the comparison keeps other bits from passing as a change.
  levels &= 0x3Fu;
  if (levels == limit_lines_) return;
  advance_to_now();
  limit_lines_ = levels;
  update_trip_levels();
}

// The part of a re-arm line change that acts: the watchdog runs again, or a rising edge
// may re-arm the latch.
void PowerStage::rearm_line_acts(bool rising, bool error_line_high) {
  // Either edge restarts an expired watchdog. Clearing the flag before the latch is looked at lets
  // one rising edge both restart the watchdog and re-arm. A dead watchdog keeps its flag, so the
  // re-arm below is refused.
  if (watchdog_expired_ && !watchdog_dead_) {
    // The watchdog runs again; the latch it set stays until re-armed.
    watchdog_expired_ = false;
    chip_.events().schedule_at(
        watchdog_event_, chip_.now() + chip_.cycles_from_seconds(settings_.watchdog_timeout_s));
  }
  if (!(rising && latched_ && error_line_high)) return;
  // Brings the comparator states up to the present before they decide whether the re-arm is
  // accepted.
  advance_to_now();
  const bool comparator_active =
      std::any_of(active_.begin(), active_.end(), [](bool a) { return a; });
  if (comparator_active || watchdog_expired_) {
    ++counts_.refused_rearms;
    return;
  }
  set_latch(false);
  ++counts_.rearms;
  publish();
}

void PowerStage::on_fault_line(FaultLine line, LineObserver observer) {
  line_observers_[static_cast<unsigned>(line)].push_back(std::move(observer));
}

void PowerStage::on_error_line(LineObserver observer) {
  error_observers_.push_back(std::move(observer));
}

// --- Levels -----------------------------------------------------------------------------

double PowerStage::phase_trip_level_A() const {
  // At or below the mid code the level is 0 A, so any phase current trips; the test also keeps the
  // subtraction positive. A code 100 above mid at 0.05 A per code gives 5 A.
  if (trip_code_ <= settings_.phase_trip_mid_code) return 0.0;
  return (trip_code_ - settings_.phase_trip_mid_code) * settings_.phase_trip_amperes_per_code;
}

double PowerStage::battery_limit_positive_A() const {
  const unsigned n = limit_lines_ & 0x7u;
  return settings_.battery_limit_base_A + settings_.battery_limit_step_A * n;
}

double PowerStage::battery_limit_negative_A() const {
  // These three bits count downwards: 0b101 gives 7 - 5 = 2 steps, all ones the bare base and all
  // zeros the base plus seven steps. The result is a magnitude; the comparator applies the sign.
  const unsigned n = 7u - ((limit_lines_ >> 3) & 0x7u);
  return settings_.battery_limit_base_A + settings_.battery_limit_step_A * n;
}

// --- Time -------------------------------------------------------------------------------

void PowerStage::update_drive() {
  terminals_.supply_V = settings_.supply_voltage_V;
  for (unsigned x = 0; x < 3; ++x) {
    // The latch overrides the enables without changing them, so clearing it brings back the
    // enabled phases at their present fractions.
    terminals_.driven[x] = enable_[x] && !latched_;
    terminals_.volts[x] = pwm_fraction_[x] * settings_.supply_voltage_V;
  }
}

// Splits the span from last_cycles_ to `when` into equal parts that fill it exactly, none longer
// than the motor's max_substep_s but for rounding. `when` must not lie before last_cycles_.
unsigned PowerStage::substeps(vchip::Cycles when, double& dt_s) const {
  const double span_s = seconds(when - last_cycles_);
  // Most spans (between two PWM or DMA events) fit in one sub-step: the count below is
  // then 1 (span_s / max_substep_s <= 1) and span_s / 1 is span_s.
  if (span_s <= motor_.parameters().max_substep_s) {
    dt_s = span_s;
    return 1;
  }
  // With a 5 us limit, 12 us gives ceil(2.4) = 3 parts of 4 us. The small subtraction keeps a 10
  // us span whose ratio rounds to just above 2 from being cut into 3.
  const double steps = std::ceil(span_s / motor_.parameters().max_substep_s - 1e-9);
  const unsigned count = steps < 1 ? 1u : static_cast<unsigned>(steps);
  dt_s = span_s / count;
  return count;
}

// Holds the present drive for the whole span and runs no comparators, so a trip that would fall
// inside it is not foreseen. A time not after last_cycles_ gives the present state.
PowerStage::Preview PowerStage::preview_to(vchip::Cycles when) const {
  Preview preview{motor_, supply_current_A_};
  if (when <= last_cycles_) return preview;
  const TerminalDrive& terminals = terminals_;
  if (Motor::all_driven(terminals)) {
    preview.motor.advance(seconds(when - last_cycles_), terminals);
  } else {
    double dt = 0;
    const unsigned count = substeps(when, dt);
    for (unsigned k = 1; k <= count; ++k) preview.motor.advance(dt, terminals);
  }
  preview.supply_current_A = supply_current_of(preview.motor);
  return preview;
}

void PowerStage::advance_span(vchip::Cycles when) {
  const double end_s = seconds(when);
  if (!advance_in_one_step(when, end_s)) advance_in_substeps(when);
  // The time marks move after the integration, which reads them as the span's start, and before
  // the observers run, so a call back into the stage begins from the finished span.
  last_cycles_ = when;
  last_s_ = end_s;
  publish();
  if (advanced_) advanced_();
}

// With the bridges driving all three phases the motor's exact solution spans the whole
// interval, and the protection is looked at at its end.  Where a comparator is or may
// become active inside it (one active already, a line stuck, an injected pulse, the
// watchdog expired, or a level crossed at the end) the interval is done in sub-steps
// instead, so the protection acts at the sub-step that finds it.
bool PowerStage::advance_in_one_step(vchip::Cycles when, double end_s) {
  const TerminalDrive& terminals = terminals_;
  if (!Motor::all_driven(terminals) || watchdog_expired_) return false;
  if (last_s_ < injected_until_s_ || any_comparator_active_ || any_line_stuck_) return false;
  // The end of the span can be judged only after taking the step, so the state is kept to undo it.
  // The supply current is stored on success alone, which leaves the motor as the one thing to
  // restore.
  const Motor::State before = motor_.state();
  motor_.advance(seconds(when - last_cycles_), terminals);
  const double supply = compute_supply_current();
  const auto crossed = comparators(supply, end_s, levels_);
  if (crossed[0] || crossed[1] || crossed[2]) {
    motor_.restore(before);
    return false;
  }
  // active_ needs no update here: no comparator was active before the step and none is at its end.
  supply_current_A_ = supply;
  return true;
}

void PowerStage::advance_in_substeps(vchip::Cycles when) {
  const double start_s = last_s_;
  double dt = 0;
  const unsigned count = substeps(when, dt);
  // By value: the latch, which acts at once, changes terminals_ inside the loop.
  TerminalDrive terminals = terminals_;
  for (unsigned k = 1; k <= count; ++k) {
    const bool was_latched = latched_;
    // Times are counted from the span's start, so rounding does not build up. If the second of
    // four sub-steps trips the latch, the last two run with the terminals floating.
    step(dt, start_s + k * dt, terminals, levels_);
    if (latched_ != was_latched) terminals = terminals_;
  }
}

void PowerStage::step(double dt_s, double t_s, const TerminalDrive& terminals,
                      const TripLevels& levels) {
  motor_.advance(dt_s, terminals);
  // Must precede evaluate(), which compares this current. After a trip the value remains the one
  // that caused it until the next step.
  supply_current_A_ = compute_supply_current();
  evaluate(t_s, levels);
}

// The supply delivers the current of each phase for the part of the period its high
// side is on, and takes back what a floating winding returns through its high-side diode.
double PowerStage::supply_current_of(const Motor& motor) const {
  const auto& currents = motor.phase_currents_A();
  double total = 0;
  for (unsigned x = 0; x < 3; ++x) {
    // Fractions 0.6, 0.5 and 0.4 with currents 10, 0 and -10 A draw 6 - 4 = 2 A. A floating
    // winding with positive current is fed from the 0 V side and adds nothing.
    if (enable_[x] && !latched_) {
      total += pwm_fraction_[x] * currents[x];
    } else if (motor.conducting(x) && currents[x] < 0) {
      total += currents[x];
    }
  }
  return total;
}

// Changes no state, so a trial step can use it too. The comparisons are strict: a level of 0 A
// does not trip at zero current. An injected pulse asserts its comparator until its end time,
// whatever the current.
std::array<bool, kFaultLines> PowerStage::comparators(double supply_current_A, double t_s,
                                                      const TripLevels& levels) const {
  const auto& currents = motor_.phase_currents_A();
  double largest = 0;
  for (double i : currents) largest = std::max(largest, std::fabs(i));
  std::array<bool, kFaultLines> now{};
  now[static_cast<unsigned>(FaultLine::kBatteryPositive)] =
      supply_current_A > levels.battery_positive_A || t_s < injected_battery_until_s_;
  now[static_cast<unsigned>(FaultLine::kBatteryNegative)] =
      supply_current_A < -levels.battery_negative_A || t_s < injected_negative_until_s_;
  now[static_cast<unsigned>(FaultLine::kPhaseCurrent)] =
      largest > levels.phase_A || t_s < injected_phase_until_s_;
  return now;
}

void PowerStage::evaluate(double t_s, const TripLevels& levels) {
  outputs_changed_ = true;
  std::array<bool, kFaultLines> now = comparators(supply_current_A_, t_s, levels);
  bool any = watchdog_expired_;
  for (unsigned l = 0; l < kFaultLines; ++l) {
    now[l] = now[l] || stuck_[l];
    // Counts the change from inactive to active, not the time spent active. pulsed_ remembers the
    // edge until it is published, even if a later sub-step releases the comparator.
    if (now[l] && !active_[l]) {
      pulsed_[l] = true;
      ++counts_.fault_pulses[l];
    }
    active_[l] = now[l];
    any = any || now[l];
  }
  any_comparator_active_ = now[0] || now[1] || now[2];
  // Nothing here clears the latch when the causes go away; a cause arriving while it is set is not
  // counted as another trip.
  if (any && !latched_) {
    set_latch(true);
    ++counts_.latch_trips;
  }
}

void PowerStage::set_latch(bool latched) {
  latched_ = latched;
  outputs_changed_ = true;
  // Has to follow the assignment, since the drive is derived from latched_.
  update_drive();
}

void PowerStage::publish_changes() {
  for (unsigned l = 0; l < kFaultLines; ++l) {
    auto tell = [&](bool low) {
      line_low_[l] = low;
      for (auto& observer : line_observers_[l]) observer(low);
    };
    // Looking at active_ alone would lose a pulse that started in one sub-step and ended in a
    // later one.
    if (pulsed_[l] && !active_[l] && !line_low_[l]) {
      // A pulse that began and ended within the span: both edges, now.
      tell(true);
      tell(false);
    } else if (active_[l] != line_low_[l]) {
      tell(active_[l]);
    }
    pulsed_[l] = false;
  }
  // Told after the fault lines, so observers see the cause before the error line falls.
  if (latched_ != error_line_low_published_) {
    error_line_low_published_ = latched_;
    for (auto& observer : error_observers_) observer(latched_);
  }
  outputs_changed_ = false;
}

void PowerStage::watchdog_check() {
  if (watchdog_dead_ || watchdog_expired_) return;
  // The deadline moves with the last edge: with a timeout of 100 cycles and an edge at 70, a check
  // at 100 finds 170 and books itself again for then.
  const vchip::Cycles due =
      last_rearm_edge_cycles_ + chip_.cycles_from_seconds(settings_.watchdog_timeout_s);
  if (chip_.now() < due) {
    chip_.events().schedule_at(watchdog_event_, due);
    return;
  }
  // The span up to the expiry runs with the bridges as they were; the latch acts from here on.
  advance_to_now();
  watchdog_expired_ = true;
  ++counts_.watchdog_expiries;
  evaluate(seconds(chip_.now()));
  publish();
}

// --- Injections -------------------------------------------------------------------------

void PowerStage::inject_phase_overcurrent() {
  advance_to_now();
  const double now_s = seconds(chip_.now());
  // The window opens before evaluate(), so the line falls and the latch trips at once. The event
  // one cycle past the pulse length advances the stage again, so that the comparator is looked at
  // after the window and the line can be released.
  injected_phase_until_s_ = now_s + settings_.injected_pulse_s;
  note_injected_pulse();
  evaluate(now_s);
  publish();
  chip_.events().schedule_in(pulse_end_event_,
                             chip_.cycles_from_seconds(settings_.injected_pulse_s) + 1);
}

void PowerStage::inject_battery_overcurrent() {
  advance_to_now();
  const double now_s = seconds(chip_.now());
  // Asserts the positive battery comparator while the motor's currents stay as they are.
  injected_battery_until_s_ = now_s + settings_.injected_pulse_s;
  note_injected_pulse();
  evaluate(now_s);
  publish();
  chip_.events().schedule_in(pulse_end_event_,
                             chip_.cycles_from_seconds(settings_.injected_pulse_s) + 1);
}

void PowerStage::inject_negative_battery_pulse() {
  advance_to_now();
  const double now_s = seconds(chip_.now());
  // Same sequence for the negative comparator, which has its own end time.
  injected_negative_until_s_ = now_s + settings_.injected_pulse_s;
  note_injected_pulse();
  evaluate(now_s);
  publish();
  chip_.events().schedule_in(pulse_end_event_,
                             chip_.cycles_from_seconds(settings_.injected_pulse_s) + 1);
}

void PowerStage::set_fault_line_stuck(FaultLine line, bool stuck) {
  advance_to_now();
  stuck_[static_cast<unsigned>(line)] = stuck;
  any_line_stuck_ = stuck_[0] || stuck_[1] || stuck_[2];
  // Sticking a line trips the latch immediately. Freeing it releases the line if its comparator is
  // quiet, but the latch stays until re-armed.
  evaluate(seconds(chip_.now()));
  publish();
}

void PowerStage::set_watchdog_dead(bool dead) {
  advance_to_now();
  watchdog_dead_ = dead;
  // The pending check is cancelled and the expiry made to happen now, counted once if it had not
  // happened already. Reviving the watchdog leaves it expired until the next re-arm line change
  // restarts it.
  if (dead) {
    chip_.events().cancel(watchdog_event_);
    if (!watchdog_expired_) ++counts_.watchdog_expiries;
    watchdog_expired_ = true;
    evaluate(seconds(chip_.now()));
    publish();
  }
}

}  // namespace vparts
