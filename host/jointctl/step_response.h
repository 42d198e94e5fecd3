// Figures of a step response from sampled telemetry: rise time, overshoot, steady error.
//
// The samples come at the telemetry rate (one frame per 2 ms on pelorin), far slower than
// the current loop (40 µs).  Crossing times are interpolated linearly between samples; a
// rise whose 10 % and 90 % crossings fall between the same two samples is reported as
// shorter than one sample interval rather than as an interpolated number that the data
// cannot support.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace jointctl {

struct Sample {
  double time_s;
  double value;
};

struct StepFigures {
  double from = 0, to = 0;
  double step_time_s = 0;
  // 10 %-90 % rise time; empty when 90 % was never reached.
  std::optional<double> rise_time_s;
  // Both crossings between the same two samples: the rise is shorter than sample_interval_s.
  bool rise_within_one_interval = false;
  // Samples that lie within the rise (between its 10 % and 90 % crossings).  With fewer
  // than two, one sample caught in the middle of a fast edge would make the interpolated
  // rise time and the peak look like data: the rise is then only shorter than
  // (rise_samples + 1) intervals, and the overshoot is not resolved.
  size_t rise_samples = 0;
  double sample_interval_s = 0;  // median spacing of the samples
  double overshoot_percent = 0;  // beyond the target, as a share of the step
  double peak = 0;               // the value furthest in the step's direction
  double steady_error = 0;       // mean of the settled part minus the target
  size_t samples = 0;
  // Time from the step until the signal stays within kSettlingBand of the step's size
  // around the target; empty when it does not by the end of the window.
  std::optional<double> settling_time_s;
  bool settled_within_one_interval = false;
  // The first sample from which the signal stays in the band, from the step: an upper
  // bound of the settling time that holds whatever the signal did between samples.
  std::optional<double> settled_by_s;
  // Whether the samples can show the peak: at least two samples within the rise.  Else
  // the overshoot printed would be a guess.
  bool rise_resolved() const { return rise_time_s && rise_samples >= 2; }
  bool overshoot_resolved() const { return rise_resolved(); }
};

// Settling band: 5 % of the step's size.
constexpr double kSettlingBand = 0.05;

// `samples` run from the last sample at or before the step (taken at `step_time_s`) to the
// end of the level's hold, in time order; the last `settled_fraction` of the window is the
// settled part (at least one sample).  Needs at least two samples and from != to.
std::optional<StepFigures> analyse_step(std::span<const Sample> samples, double from, double to,
                                        double step_time_s, double settled_fraction = 0.25);

// The discrete current loop of the board, for a prediction of its step response.
//
// One PI controller per period Ts on the q axis of a winding with resistance R and
// inductance L (rotor held: no back-EMF), v = Kp e + Ki Ts sum(e), limited to +-limit_V.
// The loop has the delay of the board's interrupt: the current a period's control uses was
// sampled at the start of the period before, and the voltage it computes is applied from
// the start of the next period, so `delay_periods` (2) periods lie between a sample and
// the voltage it causes.  The winding integrates exactly over each period (zero-order
// hold).
struct LoopModel {
  double resistance_ohm = 0;
  double inductance_H = 0;
  double kp = 0, ki = 0;
  double period_s = 40e-6;
  int delay_periods = 2;
  double limit_V = 1e9;
};

// The current at the start of each period for `periods` periods, when the command steps
// from `from` (settled) to `to` in the control of period 0 (time 0).
std::vector<Sample> predict_step(const LoopModel& model, double from, double to, int periods);

// The steady error a PI loop keeps against a disturbance voltage that ramps at
// `volts_per_s` (a free rotor's back-EMF psi * w, w speeding up): the integrator ramps the
// voltage at Ki * e, so e = -ramp / Ki (negative: the current lags behind the command).
double ramp_steady_error(double volts_per_s, double ki);

}  // namespace jointctl
