/*
 * Turns the words of a command line into RunOptions and holds a run to the wall clock.
 * parse_run_options keeps the shared options and hands on words it does not know, in order, so
 * that a board's own parser can judge them. Durations go through parse_duration_seconds, which
 * board parsers call too. RealtimePacer is separate: it notes the wall time when built, and pace()
 * compares the time since then with board time.
 */
#include "run_options.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vboards {

std::optional<double> parse_duration_seconds(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Written as !(value >= 0) so that NaN is refused along with negatives; infinity fails the upper
  // limit. The limit applies to the number before its unit. "250us" gives 250 with "us" left at
  // `end`, so 0.00025 s; a bare "5" leaves no unit and is refused.
  if (errno != 0 || end == text.c_str() || !(value >= 0) || value > 1e6) return std::nullopt;
  const std::string unit(end);
  if (unit == "s") return value;
  if (unit == "ms") return value * 1e-3;
  if (unit == "us") return value * 1e-6;
  if (unit == "ns") return value * 1e-9;
  if (unit == "min") return value * 60;
  if (unit == "h") return value * 3600;
  return std::nullopt;
}

const char* version() { return JOINT_VERSION; }

namespace {

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Behind the wall clock by this much, the run no longer keeps pace (a person notices a
// tenth of a second; scheduling jitter stays well below it).
constexpr double kToleratedLag_s = 0.1;

}  // namespace

// Board time 0 is the moment of construction. Only the pointer to the name is kept, so the string
// must outlive the pacer.
RealtimePacer::RealtimePacer(const char* board) : board_(board), start_s_(wall_seconds()) {}

void RealtimePacer::pace(double board_s) {
  const double wall_s = wall_seconds() - start_s_;
  if (wall_s < board_s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(board_s - wall_s));
    return;
  }
  // The lag counts from the start of the run, not from the last call: 2.0 s of board time after
  // 2.5 s of wall time lags by 0.5 s and is reported as 0.80x.
  if (warned_ || wall_s - board_s < kToleratedLag_s) return;
  warned_ = true;
  std::fprintf(stderr,
               "vboard %s: --realtime cannot keep pace on this machine: %.3f s of board time "
               "took %.3f s of wall time (%.2fx real time); the board runs as fast as it can\n",
               board_, board_s, wall_s, board_s / wall_s);
}

bool parse_run_options(int argc, char** argv, RunOptions& options, std::vector<std::string>& rest,
                       std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Steps `i` onto the value, so the loop goes on behind it. The next word is taken whatever it
    // looks like: "--for --realtime" fails as a bad duration.
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= argc) {
        error = std::string(name) + " needs a value";
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (arg == "--for") {
      auto text = value("--for");
      if (!text) return false;
      auto seconds = parse_duration_seconds(*text);
      if (!seconds) {
        error = "--for: '" + *text + "' is not a duration (examples: 100ms, 2s, 10min, 1h)";
        return false;
      }
      options.duration_s = *seconds;
    } else if (arg == "--realtime") {
      options.realtime = true;
    } else if (arg == "--link") {
      auto text = value("--link");
      if (!text) return false;
      const bool tcp = text->rfind("tcp:", 0) == 0;
      if (*text != "pty" && !tcp) {
        error = "--link: '" + *text + "' is neither pty nor tcp:PORT";
        return false;
      }
      if (tcp) {
        char* end = nullptr;
        const long port = std::strtol(text->c_str() + 4, &end, 10);
        if (*end != '\0' || end == text->c_str() + 4 || port < 0 || port > 65535) {
          error = "--link: '" + *text + "' has no valid port (0-65535; 0 picks a free one)";
          return false;
        }
      }
      options.link = *text;
    } else if (arg == "--seed") {
      auto text = value("--seed");
      if (!text) return false;
      char* end = nullptr;
      errno = 0;
      options.seed = std::strtoull(text->c_str(), &end, 10);
      if (errno != 0 || text->empty() || *end != '\0') {
        error = "--seed: '" + *text + "' is not a whole number";
        return false;
      }
    } else if (arg == "--trace") {
      auto text = value("--trace");
      if (!text) return false;
      options.trace_path = *text;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--") {
      if (i + 1 < argc) {
        error = std::string("unexpected argument '") + argv[i + 1] + "' (the board takes none)";
        return false;
      }
      break;
    } else {
      rest.push_back(arg);
    }
  }
  return true;
}

}  // namespace vboards
