// A high-rate record of the q-axis current for step figures, read from a file: the CSV
// trace of a virtual pelorin run (`vboard pelorin --trace FILE`, one row per trace
// interval, 40 µs with --trace-every 40us) or the board's own log dump (one sample per
// 40-µs PWM period, `jointctl dump`, from a console capture or its CSV).
//
// The trace carries the current command as the board's loop applied it (iq_command_A), so
// a step's instant is where that column changes.  The dump carries no command; its steps
// are placed by the step times of the telemetry, moved onto the dump's clock (see
// align_to_telemetry).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "step_response.h"

namespace jointctl {

struct HighRateRecord {
  enum class Source { kVboardTrace, kLogDump };
  Source source = Source::kVboardTrace;
  std::vector<double> time_s;
  std::vector<double> iq_A;
  std::vector<double> command_A;               // empty for a dump
  std::vector<double> electrical_speed_rad_s;  // empty when the source has none
  double interval_s = 0;                       // median spacing of the rows
};

// Reads `path` as either kind (told by its content); nullopt with `error` otherwise.
std::optional<HighRateRecord> read_high_rate(const std::string& path, std::string& error);

struct CommandChange {
  size_t index;  // the first row with the new command
  double from_A, to_A;
};

// Where the trace's command column changes.
std::vector<CommandChange> command_changes(const HighRateRecord& record);

// The offset (seconds) that moves telemetry times onto the record's clock: the one, in
// steps of the record's interval, at which the record's current best matches the
// telemetry's samples (least squares over the telemetry samples the record covers).
// Nullopt when fewer than 10 telemetry samples fall inside the record at any offset.
std::optional<double> align_to_telemetry(const HighRateRecord& record,
                                         const std::vector<Sample>& telemetry_iq);

}  // namespace jointctl
