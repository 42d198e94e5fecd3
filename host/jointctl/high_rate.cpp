/*
 * Reads densely sampled current records and fits them in time to the slower telemetry.
 * read_high_rate picks the format from the first bytes, a trace with named columns or a log dump,
 * and brings both to seconds and amperes. It then sets interval_s, which align_to_telemetry needs
 * as its search step and as its measure of a gap. Times are expected to rise through the record,
 * since the interpolation searches them by bisection.
 */
#include "high_rate.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "log_dump.h"

namespace jointctl {

namespace {

// An empty field between commas is kept, but nothing is added after a trailing comma: "a,,b" gives
// three fields and "a," one. Callers check the count before indexing.
std::vector<std::string> split_commas(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

std::optional<double> number_of(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Accepts a carriage return after the number, as in the last field of a line with CRLF endings.
  // NaN and infinity are refused although strtod reads them.
  if (text.empty() || (*end != '\0' && *end != '\r') || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The median ignores a few long gaps that would pull up a mean: steps of 1, 1, 1 and 50 give 1.
// Fewer than two times give 0.
double median_spacing(const std::vector<double>& times) {
  std::vector<double> steps;
  for (size_t i = 1; i < times.size(); ++i) steps.push_back(times[i] - times[i - 1]);
  if (steps.empty()) return 0;
  // Puts just the middle element in its sorted place, which is enough and cheaper than a full
  // sort.
  std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2),
                   steps.end());
  return steps[steps.size() / 2];
}

std::optional<HighRateRecord> read_trace(std::istream& in, const std::string& header,
                                         const std::string& path, std::string& error) {
  const auto names = split_commas(header);
  // Finds columns by name, so their order is free and extra ones do no harm. The "\r" form matches
  // the last name of a header with CRLF endings.
  auto column = [&](const char* name) -> std::optional<size_t> {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name || names[i] == std::string(name) + "\r") return i;
    return std::nullopt;
  };
  const auto time = column("time_s"), iq = column("iq_A"), command = column("iq_command_A");
  const auto speed = column("electrical_speed_rad_s");
  if (!time || !iq || !command) {
    error = path + ": a trace needs the columns time_s, iq_A and iq_command_A (a vboard " +
            "pelorin --trace of this build)";
    return std::nullopt;
  }
  HighRateRecord record;
  std::string line;
  size_t line_number = 1;
  while (std::getline(in, line)) {
    ++line_number;
    const auto fields = split_commas(line);
    // The highest index in use decides how many fields a row needs; a missing speed column counts
    // as 0 and adds nothing.
    const size_t need = std::max({*time, *iq, *command, speed.value_or(0)}) + 1;
    // A last line cut short is a trace still being written: it ends the record.
    if (fields.size() < need) break;
    const auto t = number_of(fields[*time]), i = number_of(fields[*iq]),
               c = number_of(fields[*command]);
    if (!t || !i || !c) {
      error = path + ":" + std::to_string(line_number) + ": not a row of numbers";
      return std::nullopt;
    }
    record.time_s.push_back(*t);
    record.iq_A.push_back(*i);
    record.command_A.push_back(*c);
    // Either every row gets a speed or the vector stays empty. An unreadable speed becomes 0 so
    // that the indexes still match time_s.
    if (speed) record.electrical_speed_rad_s.push_back(number_of(fields[*speed]).value_or(0));
  }
  return record;
}

// A dump's rows (time in µs, Iq in mA), from a console capture or from jointctl dump's CSV.
std::optional<HighRateRecord> read_dump(const std::string& text, const std::string& path,
                                        std::string& error) {
  HighRateRecord record;
  record.source = HighRateRecord::Source::kLogDump;
  // This header marks the CSV form; other text goes to the console capture parser. Neither form
  // fills command_A.
  if (text.rfind("time_us,", 0) == 0) {
    std::stringstream in(text);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      const auto fields = split_commas(line);
      // Short lines are skipped here and don't end the record, unlike in a trace.
      if (fields.size() < 8) continue;
      const auto t = number_of(fields[0]), iq = number_of(fields[5]);
      if (!t || !iq || *t == 0) continue;  // time 0: never recorded
      record.time_s.push_back(*t * 1e-6);
      record.iq_A.push_back(*iq * 1e-3);
    }
  } else {
    std::string problem;
    const auto dump = parse_log_dump(text, problem);
    if (!dump) {
      error = path + ": neither a vboard trace nor a log dump (" + problem + ")";
      return std::nullopt;
    }
    // The eight-column layout is the one with the q-axis current at index 5.
    if (dump->columns.size() != 8) {
      error = path + ": this dump has no q-axis current (the test build's layout)";
      return std::nullopt;
    }
    for (const auto& row : dump->rows) {
      if (row[0] == 0) continue;
      record.time_s.push_back(static_cast<double>(row[0]) * 1e-6);
      record.iq_A.push_back(static_cast<double>(row[5]) * 1e-3);
    }
  }
  return record;
}

}  // namespace

std::optional<HighRateRecord> read_high_rate(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  std::optional<HighRateRecord> record;
  if (text.rfind("time_s,", 0) == 0) {
    std::stringstream lines(text);
    std::string header;
    std::getline(lines, header);
    record = read_trace(lines, header, path, error);
  } else {
    record = read_dump(text, path, error);
  }
  if (!record) return std::nullopt;
  // One sample has no spacing, and the interval below would be 0.
  if (record->time_s.size() < 2) {
    error = path + ": fewer than two samples";
    return std::nullopt;
  }
  record->interval_s = median_spacing(record->time_s);
  return record;
}

// Each entry's index is the first sample with the new value: commands 0, 0, 1.5 give index 2, from
// 0 to 1.5. A record without commands gives an empty list.
std::vector<CommandChange> command_changes(const HighRateRecord& record) {
  std::vector<CommandChange> changes;
  for (size_t i = 1; i < record.command_A.size(); ++i)
    if (record.command_A[i] != record.command_A[i - 1])
      changes.push_back({i, record.command_A[i - 1], record.command_A[i]});
  return changes;
}

namespace {

// The record's current at time `t`, interpolated; nullopt outside it or across a gap.
std::optional<double> iq_at(const HighRateRecord& record, double t) {
  const auto& times = record.time_s;
  // Needs a record that isn't empty, which read_high_rate ensures.
  if (t < times.front() || t > times.back()) return std::nullopt;
  const auto after = std::lower_bound(times.begin(), times.end(), t);
  const size_t i = static_cast<size_t>(after - times.begin());
  // Happens when t equals the first time; there is no earlier sample to interpolate from.
  if (i == 0) return record.iq_A[0];
  const double span = times[i] - times[i - 1];
  // A step over three times the usual interval is a gap, and a straight line across it would
  // invent current values.
  if (span > 3 * record.interval_s) return std::nullopt;
  // lower_bound puts t after times[i - 1] and no later than times[i], so the span is above 0. A
  // quarter of the way from 2 A to 4 A gives 2.5 A.
  const double share = (t - times[i - 1]) / span;
  return record.iq_A[i - 1] + share * (record.iq_A[i] - record.iq_A[i - 1]);
}

}  // namespace

// Returns the offset to add to a telemetry time to get the record's time, found by trying each
// shift and keeping the one with the smallest mean squared difference.
std::optional<double> align_to_telemetry(const HighRateRecord& record,
                                         const std::vector<Sample>& telemetry_iq) {
  if (telemetry_iq.empty() || record.interval_s <= 0) return std::nullopt;
  // Every offset that puts at least one telemetry sample inside the record.
  const double first = record.time_s.front() - telemetry_iq.back().time_s;
  // With a record from 0 to 1 s and telemetry from 10 to 10.5 s, the offsets run from -10.5 to -9.
  const double last = record.time_s.back() - telemetry_iq.front().time_s;
  const auto steps = static_cast<long>((last - first) / record.interval_s);
  std::optional<double> best;
  double best_error = std::numeric_limits<double>::infinity();
  for (long k = 0; k <= steps; ++k) {
    const double offset = first + static_cast<double>(k) * record.interval_s;
    double sum = 0;
    size_t count = 0;
    for (const Sample& sample : telemetry_iq) {
      const auto value = iq_at(record, sample.time_s + offset);
      if (!value) continue;
      sum += (*value - sample.value) * (*value - sample.value);
      ++count;
    }
    // With fewer than ten samples overlapping, a small error could be chance, so such an offset is
    // dropped. If no offset reaches ten, the result is empty.
    if (count < 10) continue;
    // The mean, not the sum, keeps offsets with different overlaps comparable; a sum would favour
    // those with few samples.
    const double error = sum / static_cast<double>(count);
    if (error < best_error) {
      best_error = error;
      best = offset;
    }
  }
  return best;
}

}  // namespace jointctl
