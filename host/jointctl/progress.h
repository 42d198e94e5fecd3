// A progress line for anything that runs longer than a second: shown on standard error
// when it is a terminal, rewritten in place at most five times a second, and cleared when
// the work ends.  Nothing is shown for work that ends within its first second, nor when
// standard error is a file or a pipe (scripts read the results, not the progress).
#pragma once

#include <chrono>
#include <string>

namespace jointctl {

class Progress {
 public:
  explicit Progress(bool enabled);
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Shows `line` if the work has run a second and the last update is 0.2 s old.
  void update(const std::string& line);
  // Removes the line (before printing results).
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_;
};

}  // namespace jointctl
