// Command-line options shared by the virtual-board runners.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vboards {

// A duration such as "100ms", "2s", "250us", "1.5s"; nullopt if the text is not one.
std::optional<double> parse_duration_seconds(const std::string& text);

struct RunOptions {
  double duration_s = 0.1;
  bool realtime = false;
  std::string link;  // "", "pty" or "tcp:PORT"
  uint64_t seed = 1;
  std::string trace_path;
};

// Parses the common options out of argv; board options are left in `rest` in order.
// On bad input returns false with a message in `error`.
bool parse_run_options(int argc, char** argv, RunOptions& options,
                       std::vector<std::string>& rest, std::string& error);

}  // namespace vboards
