// Reads the motor controller's log dump out of a console capture.
//
// The dump is the text between a line "SOT" and a line "EOT".  Two layouts exist:
//   the image's:      header "time  |  position | Ia Ib Ic | Iq | Id | w" with the first
//                     row on the same line; rows of 8 tab-separated integers (time in µs,
//                     rotor count, three phase currents in mA, Iq and Id in mA, speed),
//                     lines ended "\r\n";
//   the test build's: header "time  |  position  | Current (mA) ... | speed" on a line of
//                     its own; rows of 6 integers (time, position, three currents, speed).
// Both end with "Average Offset:" and three integers (the learned current offsets in
// thousandths of a count), then "EOT".  Text before SOT and after EOT is ignored; single
// words inside the dump (the debounce trace lines "A", "9", "1" share the console) are
// skipped and counted.  Damaged rows are reported with their line number; every good row
// is kept, also when the capture ends before EOT.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jointctl {

struct LogDump {
  std::vector<std::string> columns;        // CSV column names
  std::vector<std::vector<int64_t>> rows;  // each of columns.size() values
  std::optional<std::array<int64_t, 3>> offsets_milli_counts;
  bool complete = false;  // SOT, rows, offsets and EOT all found
  size_t console_lines_skipped = 0;
  struct BadLine {
    size_t line_number;  // 1-based in the capture
    std::string text;
  };
  std::vector<BadLine> bad_lines;
};

// Finds and reads the first dump in `capture`; nullopt with `error` when there is none.
std::optional<LogDump> parse_log_dump(std::string_view capture, std::string& error);

}  // namespace jointctl
