#include "step_response.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace jointctl {

namespace {

// The first time the signal, read in the step's direction, reaches `level`; with the index
// of the sample interval in which it happens.
struct Crossing {
  double time_s;
  size_t interval;
};

std::optional<Crossing> first_crossing(std::span<const Sample> samples, double direction,
                                       double level) {
  for (size_t i = 1; i < samples.size(); ++i) {
    const double before = direction * samples[i - 1].value;
    const double after = direction * samples[i].value;
    if (before >= level) return Crossing{samples[i - 1].time_s, i - 1};
    if (after < level) continue;
    const double share = (level - before) / (after - before);
    const double time = samples[i - 1].time_s + share * (samples[i].time_s - samples[i - 1].time_s);
    return Crossing{time, i - 1};
  }
  return std::nullopt;
}

double median_interval(std::span<const Sample> samples) {
  std::vector<double> steps;
  for (size_t i = 1; i < samples.size(); ++i)
    steps.push_back(samples[i].time_s - samples[i - 1].time_s);
  std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2),
                   steps.end());
  return steps[steps.size() / 2];
}

}  // namespace

std::optional<StepFigures> analyse_step(std::span<const Sample> samples, double from, double to,
                                        double step_time_s, double settled_fraction) {
  if (samples.size() < 2 || from == to) return std::nullopt;
  StepFigures figures;
  figures.from = from;
  figures.to = to;
  figures.step_time_s = step_time_s;
  figures.samples = samples.size();
  figures.sample_interval_s = median_interval(samples);

  const double direction = to > from ? 1.0 : -1.0;
  const double size = std::fabs(to - from);
  const auto t10 = first_crossing(samples, direction, direction * from + 0.1 * size);
  const auto t90 = first_crossing(samples, direction, direction * from + 0.9 * size);
  if (t10 && t90) {
    figures.rise_time_s = std::max(0.0, t90->time_s - t10->time_s);
    figures.rise_within_one_interval = t10->interval == t90->interval;
    figures.rise_samples = t90->interval - t10->interval;
  }

  double peak = direction * samples.front().value;
  for (const Sample& sample : samples) peak = std::max(peak, direction * sample.value);
  figures.peak = direction * peak;
  figures.overshoot_percent = std::max(0.0, peak - direction * to) / size * 100.0;

  const double window_start = samples.front().time_s;
  const double window_end = samples.back().time_s;
  const double settled_from = window_end - settled_fraction * (window_end - window_start);
  double sum = 0;
  size_t count = 0;
  for (const Sample& sample : samples) {
    if (sample.time_s < settled_from) continue;
    sum += sample.value;
    ++count;
  }
  figures.steady_error = sum / static_cast<double>(count) - to;

  // Settled from the last sample outside the band on: the crossing into the band after it.
  const double band = kSettlingBand * size;
  size_t last_outside = samples.size();
  for (size_t i = samples.size(); i-- > 0;) {
    if (std::fabs(samples[i].value - to) > band) {
      last_outside = i;
      break;
    }
  }
  if (last_outside == samples.size()) {
    figures.settling_time_s = 0.0;
    figures.settled_within_one_interval = true;
  } else if (last_outside + 1 < samples.size()) {
    const Sample& out = samples[last_outside];
    const Sample& in = samples[last_outside + 1];
    const double edge = to + (out.value > to ? band : -band);
    const double share = (out.value - edge) / (out.value - in.value);
    const double time = out.time_s + share * (in.time_s - out.time_s);
    figures.settling_time_s = std::max(0.0, time - step_time_s);
    figures.settled_within_one_interval = last_outside == 0;
    figures.settled_by_s = in.time_s - step_time_s;
  }
  return figures;
}

std::vector<Sample> predict_step(const LoopModel& model, double from, double to, int periods) {
  const double a = std::exp(-model.resistance_ohm * model.period_s / model.inductance_H);
  const double b = model.resistance_ohm > 0 ? (1.0 - a) / model.resistance_ohm
                                            : model.period_s / model.inductance_H;
  // Settled at `from`: the integrator holds the voltage R * from, every queued voltage too.
  double current = from;
  double integrator = model.resistance_ohm * from;
  // One period of the delay is the sample's (the control of period k works on the current
  // sampled at the start of period k - 1); the rest is the voltage's, queued here.
  const size_t queued = static_cast<size_t>(std::max(model.delay_periods - 1, 0));
  std::vector<double> voltages(queued, integrator);
  double sampled = from;
  std::vector<Sample> out;
  for (int k = 0; k < periods; ++k) {
    out.push_back({k * model.period_s, current});
    const double error = to - sampled;
    integrator += model.ki * error * model.period_s;
    const double limited = std::clamp(integrator + model.kp * error, -model.limit_V, model.limit_V);
    // The integrator keeps no more than fits under the limit.
    integrator = std::clamp(integrator, -model.limit_V, model.limit_V);
    voltages.push_back(limited);
    const double applied = voltages.front();  // the voltage of this period
    voltages.erase(voltages.begin());
    sampled = current;
    current = a * current + b * applied;
  }
  return out;
}

double ramp_steady_error(double volts_per_s, double ki) { return ki > 0 ? -volts_per_s / ki : 0; }

}  // namespace jointctl
