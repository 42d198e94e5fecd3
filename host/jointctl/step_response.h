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
  double sample_interval_s = 0;  // median spacing of the samples
  double overshoot_percent = 0;  // beyond the target, as a share of the step
  double peak = 0;               // the value furthest in the step's direction
  double steady_error = 0;       // mean of the settled part minus the target
  size_t samples = 0;
};

// `samples` run from the last sample at or before the step (taken at `step_time_s`) to the
// end of the level's hold, in time order; the last `settled_fraction` of the window is the
// settled part (at least one sample).  Needs at least two samples and from != to.
std::optional<StepFigures> analyse_step(std::span<const Sample> samples, double from, double to,
                                        double step_time_s, double settled_fraction = 0.25);

}  // namespace jointctl
