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
  return figures;
}

}  // namespace jointctl
