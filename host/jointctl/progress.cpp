/*
 * Keeps one status line on stderr, redrawn in place and only on a terminal: silent for the first
 * second, then refreshed at most every 200 ms, with lines that come sooner dropped.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace jointctl {

Progress::Progress(bool enabled)
    : enabled_(enabled && isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_) {}

void Progress::update(const std::string& line) {
  if (!enabled_) return;
  const auto now = Clock::now();
  if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200))
    return;
  last_ = now;
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::clear() {
  // Writes no escape codes unless a line is showing.
  if (!shown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace jointctl
