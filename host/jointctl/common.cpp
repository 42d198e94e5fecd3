/*
 * Holds the steps the sub-commands share: reading the link options, opening the port, and waiting
 * until a frame shows which board is there. read_link_options fills a LinkOptions, open_link uses
 * its port and rate, and wait_for_first_frame may then rewrite its board and rate to fit what
 * answers. Callers should therefore take board-dependent values from the options after that wait.
 * Failures are printed through report, which hands back the exit code to return.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "exit_codes.h"
#include "progress.h"

namespace jointctl {

const char* const kLinkOptionsHelp =
    "  --port PORT        serial device (/dev/ttyUSB0, a virtual board's /dev/pts/N) or\n"
    "                     tcp:HOST:PORT for a virtual board on TCP  (required)\n"
    "  --board NAME       pelorin, tavrin, brevant or pelorin-bench: names the ids, sets\n"
    "                     the baud; the board that answers must be this one (default:\n"
    "                     the one detected from its ids and clock, at pelorin's and\n"
    "                     tavrin's 468750 baud)\n"
    "  --baud N           line rate (default: the board's, 468750, 921600 or 57600)\n"
    "  --quiet            no progress line\n";

// Leaves problems in args instead of printing them; the caller has to test args.ok() before using
// the options.
void read_link_options(Arguments& args, LinkOptions& options) {
  if (auto board = args.text("--board")) {
    if (auto profile = find_board(*board)) {
      options.board = *profile;
      options.board_fixed = true;
    } else
      args.fail("--board: '" + *board + "' is not pelorin, tavrin, brevant or pelorin-bench");
  }
  if (auto port = args.text("--port")) {
    options.port = *port;
    std::string host, error;
    uint16_t tcp_port = 0;
    // A false return with an empty error is accepted as a device path; only a false return with a
    // message is refused.
    if (!parse_tcp_address(*port, host, tcp_port, error) && !error.empty())
      args.fail("--port: " + error);
  }
  if (auto baud = args.whole_number("--baud", 20000000)) {
    if (*baud < 50) args.fail("--baud: " + std::to_string(*baud) + " is too low");
    options.baud = static_cast<unsigned>(*baud);
    options.baud_given = true;
  }
  if (args.flag("--quiet")) options.progress = false;
  // Asked for only when nothing else has failed, so an earlier and more specific message isn't
  // replaced.
  if (args.ok() && options.port.empty())
    args.fail("--port is required (a device or tcp:HOST:PORT)");
  // Runs after --board so the default is the chosen board's rate. A given rate can't be 0 without
  // having failed above.
  if (options.baud == 0) options.baud = options.board.baud;
}

int report(const char* command, int code, const std::string& message) {
  std::fprintf(stderr, "jointctl %s: %s\n", command, message.c_str());
  return code;
}

int usage_error(const char* command, const std::string& message) {
  return report(command, kExitUsage, message + " (see 'jointctl " + command + " --help')");
}

std::unique_ptr<Link> open_link(const char* command, const LinkOptions& options, int& code,
                                double timeout_s) {
  std::string error;
  // A time-out of 0.4 s allows 100 ms of settling; from 0.6 s up, and with the default argument,
  // it is 150 ms.
  const int settle_ms = static_cast<int>(std::min(150.0, timeout_s * 1e3 / 4));
  auto link = Link::open(options.port, options.baud, error, settle_ms);
  // `code` is written on failure alone, so the caller's initial value stands when the link opens.
  if (!link) code = report(command, kExitPort, error);
  return link;
}

namespace {

std::string duration_text(double seconds) {
  char text[32];
  if (seconds < 1.0)
    std::snprintf(text, sizeof text, "%.0f ms", seconds * 1e3);
  else
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

const char* frame_period_text(BoardKind kind) {
  switch (kind) {
    case BoardKind::kPelorin: return "ids 0-19, a frame every 2 ms";
    case BoardKind::kTavrin: return "ids 0-19, a frame every 5 ms";
    case BoardKind::kBrevant: return "ids 100-108";
    case BoardKind::kPelorinBench: return "ids 100-108, a frame every 16 ms";
  }
  return "";
}

// Checks the board of the first two frames against the options (see commands.h).
int check_board(const char* command, LinkOptions& options, TelemetryReader& reader,
                TimedFrame& first) {
  const TimedFrame* second = reader.peek();
  if (second == nullptr) return kExitOk;  // only after a lock; not reached
  // Two frames are needed because the identification compares them as well as looking at the first
  // one's ids.
  const auto found = identify_board(first.frame, second->frame);
  if (found && *found == options.board.kind) return kExitOk;
  // Telemetry that fits no known board is not an error. It is read with the profile already in the
  // options, with a notice when the user didn't name the board.
  if (!found) {
    if (!options.board_fixed)
      std::fprintf(stderr,
                   "jointctl %s: the telemetry on %s fits no known board; reading it as %s's\n",
                   command, options.port.c_str(), options.board.name);
    return kExitOk;
  }
  const BoardProfile& profile = profile_of(*found);
  if (options.board_fixed) {
    char message[384];
    std::snprintf(message, sizeof message,
                  "the board on %s is a %s (%s), not a %s; give --board %s, or the port of a %s",
                  options.port.c_str(), profile.name, frame_period_text(*found), options.board.name,
                  profile.name, options.board.name);
    return report(command, kExitWrongBoard, message);
  }
  // Options and reader have to change together, or names and frame rate would come from one board
  // and decoding from another.
  options.board = profile;
  reader.set_board(profile, first);
  return kExitOk;
}

}  // namespace

int wait_for_first_frame(const char* command, LinkOptions& options, TelemetryReader& reader,
                         TimedFrame& first, double timeout_s, double total_timeout_s) {
  std::string error;
  Progress progress(options.progress);
  const auto start = std::chrono::steady_clock::now();
  // Starting as a time-out makes a wait of zero length end in the no-telemetry message.
  auto status = TelemetryReader::Status::kTimeout;
  bool tried_brevant = false;
  for (;;) {
    const double waited_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (waited_s >= timeout_s) break;
    // Short reads of at most 200 ms let the loop refresh the progress line and reach the rate
    // change in time. Rounding up turns a remainder of 0.3 ms into 1 ms rather than a read of 0.
    const int slice_ms = static_cast<int>(std::ceil(std::min(0.2, timeout_s - waited_s) * 1000));
    status = reader.next(first, slice_ms, error);
    if (status != TelemetryReader::Status::kTimeout) break;
    progress.update("waiting for telemetry on " + options.port + " ...");
    // Unfixed board and rate on a serial port: half the wait at the SAM E70 boards' rate,
    // then the other half at brevant's, whose frames the first rate cannot read.
    if (!options.board_fixed && !options.baud_given && !tried_brevant && reader.link().serial() &&
        waited_s >= timeout_s / 2) {
      // Allows the change once. With a 3 s wait it comes after the first empty read that began at
      // 1.5 s or later.
      tried_brevant = true;
      const BoardProfile& brevant = profile_of(BoardKind::kBrevant);
      if (!reader.link().set_baud(brevant.baud, error)) return report(command, kExitPort, error);
      // Rate and board in the options follow the port, so the message below names the rate in use
      // and check_board compares against the right profile.
      options.baud = brevant.baud;
      options.board = brevant;
      reader.set_board(brevant, first);
    }
  }
  progress.clear();
  if (status == TelemetryReader::Status::kFrame)
    return check_board(command, options, reader, first);
  if (status == TelemetryReader::Status::kLinkFailed) return report(command, kExitPort, error);
  const uint64_t bytes = reader.counts().bytes;
  char message[512];
  // Names the user's whole time-out when given, not the shorter remainder actually waited. The
  // byte count separates a silent port from one whose bytes don't decode.
  std::snprintf(message, sizeof message,
                "no telemetry from %s within %s (%llu bytes arrived, none formed a frame): "
                "is the board running and sending to this port at %u baud%s?",
                options.port.c_str(),
                duration_text(total_timeout_s > 0 ? total_timeout_s : timeout_s).c_str(),
                static_cast<unsigned long long>(bytes), options.baud,
                tried_brevant ? " (or at 468750, tried first)" : "");
  return report(command, kExitNoTelemetry, message);
}

std::string float_text(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The fewest digits that read back as the same float (nine always do).
  char text[32];
  // Tries 6 digits first: 0.1f reads back from "0.1" at once, while a third fails with 6 and 7
  // digits and is printed as 0.33333334. "%g" drops trailing zeros, so short values stay short.
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

}  // namespace jointctl
