// Command-line options shared by the virtual-board runners.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vboards {

// A duration such as "100ms", "2s", "250us", "1.5s", "10min", "1h"; nullopt if the text is
// not one.
std::optional<double> parse_duration_seconds(const std::string& text);

// The version every board program prints for --version.
const char* version();

// Keeps a run in step with the wall clock.  When the board cannot keep pace (the machine
// is too slow or too busy), it says so once on standard error, with the ratio achieved.
class RealtimePacer {
 public:
  explicit RealtimePacer(const char* board);
  // Sleeps until the wall clock reaches board time `board_s`, or warns once when the wall
  // clock is ahead by more than the tolerated lag.
  void pace(double board_s);
  bool warned() const { return warned_; }

 private:
  const char* board_;
  double start_s_;
  bool warned_ = false;
};

struct RunOptions {
  double duration_s = 0.1;
  bool realtime = false;
  std::string link;  // "", "pty" or "tcp:PORT"
  uint64_t seed = 1;
  std::string trace_path;
  bool version = false;  // --version: print it and exit
};

// Parses the common options out of argv; board options are left in `rest` in order.
// "--" ends the options: a word after it is an error, as no board takes arguments.
// On bad input returns false with a message in `error`.
bool parse_run_options(int argc, char** argv, RunOptions& options, std::vector<std::string>& rest,
                       std::string& error);

}  // namespace vboards
