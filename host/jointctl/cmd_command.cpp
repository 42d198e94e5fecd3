// jointctl set / gains / current: command packets, confirmed from the telemetry echo.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "commands.h"
#include "confirm.h"
#include "exit_codes.h"
#include "follow_check.h"

namespace jointctl {

namespace {

const char* const kConfirmHelp =
    "  --timeout DURATION how long to wait for telemetry and the echo, all told (default 2s)\n"
    "  --no-confirm       send and exit without waiting for the echo\n";

const char* const kSetHelp =
    "usage: jointctl set ID VALUE --port PORT [--board NAME] [--uint] [--timeout D] "
    "[--no-confirm]\n"
    "Sends one command packet (id, 32-bit value) and waits until the board's telemetry echo\n"
    "shows the value.  VALUE is a float unless --uint is given (then a whole number, decimal\n"
    "or 0x hexadecimal, sent as its 32 bits).  The board echoes ids 8-19; on pelorin ids 8-14\n"
    "set the current command and the current-loop gains (see 'jointctl gains').\n"
    "  --uint             send VALUE as an unsigned 32-bit integer\n";

// The ids in parentheses follow the option order of the usage line (--kp-d is 10, --ki-d is 9),
// whereas kGains in run_gains lists them by ascending id.
const char* const kGainsHelp =
    "usage: jointctl gains --port PORT [--kp-d G] [--ki-d G] [--kp-q G] [--ki-q G]\n"
    "                      [--kff-d W] [--kff-q W] [--timeout D] [--no-confirm]\n"
    "Sets the current-loop gains of a pelorin board (ids 10, 9, 12, 11, 13, 14) and confirms\n"
    "each from the echo.  Until a host sets them the board runs with every gain at zero.\n"
    "Example (the motor core's own start values):\n"
    "  jointctl gains --port /dev/ttyUSB0 --kp-d 0.5 --ki-d 1800 --kp-q 0.5 --ki-q 1800\n"
    "  --kp-d, --ki-d     d-axis proportional and integral gain\n"
    "  --kp-q, --ki-q     q-axis proportional and integral gain\n"
    "  --kff-d, --kff-q   d- and q-axis feed-forward weights\n";

// The figures here are plain text: 50 ms repeats kFollowWindow_s and 5 A repeats the limit that
// run_current compares with, so they have to change together.
const char* const kCurrentHelp =
    "usage: jointctl current AMPS --port PORT [--force] [--timeout D] [--no-confirm]\n"
    "Sets the current command of a pelorin board (id 8, amperes), confirms it from the\n"
    "echo, and then checks that the measured q-axis current (id 5) follows it: within\n"
    "10 % (at least 50 mA) in one of the frames up to 50 ms of board time after the echo.\n"
    "An echoed command whose current does not follow (the power stage tripped, the gains\n"
    "are zero, the supply cannot drive it) exits 7.\n"
    "  --force            send a command beyond the board's +-5 A limit (refused\n"
    "                     otherwise); the board clamps it, and the check uses the clamp\n";

// kConfirmHelp states this default as "2s" in its text.
constexpr double kDefaultTimeout_s = 2.0;

// Filled by read_command_options and then handed to send_and_report by non-const reference,
// because the board profile inside link can change once frames have been seen.
struct CommandOptions {
  LinkOptions link;
  double timeout_s = kDefaultTimeout_s;
  bool confirm = true;
};

// Has to run before positionals(), or the options it takes would be reported as unknown. Errors
// stay in args, so the caller tests ok() afterwards.
void read_command_options(Arguments& args, CommandOptions& options) {
  read_link_options(args, options.link);
  if (auto timeout = args.seconds("--timeout")) {
    // parse_seconds accepts 0 and "500us", which are too short to wait for an echo. The value is
    // still stored below, but the recorded error makes the caller return before using it.
    if (*timeout < 1e-3) args.fail("--timeout: at least 1ms");
    options.timeout_s = *timeout;
  }
  if (args.flag("--no-confirm")) options.confirm = false;
}

// Board time after the echo in which the q-axis current must come to the command.
constexpr double kFollowWindow_s = 0.05;

// Reads frames for kFollowWindow_s of board time after `from_s` (at most one second of wall
// time), feeding `check`.  kExitOk, or kExitPort after reporting.
int watch_current(const char* name, TelemetryReader& reader, double from_s, FollowCheck& check) {
  using Clock = std::chrono::steady_clock;
  // Board time advances only when frames arrive, so a silent board would never end the window;
  // this wall-clock limit does.
  const auto give_up = Clock::now() + std::chrono::seconds(1);
  std::string error;
  // The same check was already fed while the echo was awaited; if it is satisfied by then, no
  // further frame is read.
  while (!check.followed() && Clock::now() < give_up) {
    TimedFrame frame;
    const auto status = reader.next(frame, 100, error);
    if (status == TelemetryReader::Status::kLinkFailed) return report(name, kExitPort, error);
    // A wait that brought no frame is not an error here; the loop tries again until give_up.
    if (status != TelemetryReader::Status::kFrame) continue;
    check.take(frame.frame);
    if (frame.board_time_s - from_s > kFollowWindow_s) break;
  }
  // Says only that the link held; whether the current followed is decided by print_follow from the
  // state of check.
  return kExitOk;
}

// Turns the finished check into a message and an exit code. Having no measurement and having a
// wrong one give different messages but the same code, kExitNotFollowed.
int print_follow(const FollowCheck& check, double sent_A) {
  const double target = check.target_A();
  // The two differ when the board's clamp applies: a forced 8 A is judged against 5 A.
  if (target != sent_A) std::printf("the board limits %g A to %g A\n", sent_A, target);
  if (check.followed()) {
    std::printf("the q-axis current follows: %.3f A measured\n", *check.closest_A());
    return kExitOk;
  }
  // Must come before the message below, which dereferences the optional measurements.
  if (!check.closest_A()) {
    std::printf("the q-axis current is NOT known to follow: no frame carried it\n");
    return kExitNotFollowed;
  }
  std::printf(
      "the q-axis current does NOT follow the command: %.3f A measured (closest %.3f A, "
      "wanted %.3f +- %.3f A); is the power stage latched, are the gains set ('jointctl "
      "gains'), can the supply drive it?\n",
      *check.last_A(), *check.closest_A(), target, check.tolerance_A());
  return kExitNotFollowed;
}

// Callers ask this before reading other options, so --help works even when required arguments are
// missing or wrong. True means the command is done and exits with kExitOk.
bool print_help(Arguments& args, const char* help) {
  if (!args.flag("--help") && !args.flag("-h")) return false;
  std::fputs(help, stdout);
  std::fputs(kLinkOptionsHelp, stdout);
  std::fputs(kConfirmHelp, stdout);
  return true;
}

// Opens the link, waits for the first frame (the echo needs the stream), sends and
// confirms, and prints one line per command.
// With `follow`, also checks that the q-axis current follows the first command (id 8).
int send_and_report(const char* name, CommandOptions& options,
                    std::vector<PendingCommand>& commands, bool follow = false) {
  // Tests the profile chosen on the command line, before the port is opened; the test is repeated
  // below once the stream has shown which board is there.
  if (!options.link.board.takes_commands)
    return usage_error(
        name, std::string(options.link.board.name) + " takes no commands (it has no receive path)");
  int code = kExitOk;
  using Clock = std::chrono::steady_clock;
  // One budget covers opening, the first frame and the echo. With 2 s, an opening of 0.3 s leaves
  // 1.7 s for the first frame; if that takes 0.2 s, 1.5 s remain for the echo.
  const auto start = Clock::now();
  auto link = open_link(name, options.link, code, options.timeout_s);
  if (!link) return code;
  TelemetryReader reader(*link, options.link.board);
  TimedFrame first;
  // With --no-confirm no frame is awaited, so the profile is not compared with the stream and the
  // command goes out on the strength of the options alone.
  if (options.confirm) {
    const double opened_s = std::chrono::duration<double>(Clock::now() - start).count();
    code = wait_for_first_frame(name, options.link, reader, first,
                                std::max(options.timeout_s - opened_s, 1e-3), options.timeout_s);
    if (code != kExitOk) return code;
    if (!options.link.board.takes_commands)
      return report(name, kExitWrongBoard,
                    std::string("the board on ") + options.link.port + " is a " +
                        options.link.board.name + ", which takes no commands");
  }
  const double left_s = std::max(
      0.0, options.timeout_s - std::chrono::duration<double>(Clock::now() - start).count());
  Progress progress(options.link.progress);
  std::optional<FollowCheck> check;
  // Needs a non-empty command list. The value is the float actually sent, already rounded from the
  // text the user typed.
  if (follow) check.emplace(static_cast<double>(commands.front().command.value.as_float()));
  double echo_s = 0;
  // Passed to send_commands so that frames read while waiting for the echo also reach the check.
  // The last such frame leaves its board time in echo_s, where the follow window starts.
  auto watch = [&](const TimedFrame& frame) {
    if (check) check->take(frame.frame);
    echo_s = frame.board_time_s;
  };
  code = send_commands(name, reader, commands, options.confirm, left_s, progress, watch);
  if (code != kExitOk) return code;
  code = print_confirmations(options.link.board, commands, options.confirm, options.timeout_s);
  // Without follow there is no check, and a confirmed echo is the final result.
  if (code != kExitOk || !check) return code;
  // Reuses the same reader, so the window continues the stream that carried the echo. A link
  // failure here is returned before any verdict is printed.
  code = watch_current(name, reader, echo_s, *check);
  if (code != kExitOk) return code;
  return print_follow(*check, static_cast<double>(commands.front().command.value.as_float()));
}

// Base 0 makes strtoull take "0x10" as 16. It would wrap a negative number, so '-' is refused
// first, and 4294967296 is refused rather than cut down to 0.
std::optional<uint32_t> parse_uint32(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || value > 0xFFFFFFFFull)
    return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

// Sends one value to a numeric id. Unlike run_current it never asks for the follow check, so even
// id 8 is confirmed by its echo alone.
int run_set(Arguments& args) {
  const char* name = "set";
  if (print_help(args, kSetHelp)) return kExitOk;
  CommandOptions options;
  read_command_options(args, options);
  const bool as_uint = args.flag("--uint");
  const auto words = args.positionals(2, 2, "ID VALUE");
  // Must precede the use of words: after an error positionals() returns an empty vector, and
  // words[0] would be out of range.
  if (!args.ok()) return usage_error(name, args.error());
  std::string error;
  const auto id = parse_number(words[0], "ID", error);
  // The id is read as a double, so a fraction such as 8.5 has to be refused explicitly; the range
  // test keeps the later cast to uint16_t exact.
  if (!id || *id != std::floor(*id) || *id < 0 || *id > 65535)
    return usage_error(name, "ID: '" + words[0] + "' is not an id from 0 to 65535");
  jointlink::Value value;
  // The same text gives different bits: "1" goes out as 0x00000001 with --uint and as 0x3F800000,
  // the single 1.0, without it.
  if (as_uint) {
    const auto bits = parse_uint32(words[1]);
    if (!bits)
      return usage_error(name, "VALUE: '" + words[1] + "' is not a 32-bit unsigned number");
    value = jointlink::Value::from_uint(*bits);
  } else {
    const auto number = parse_float(words[1], "VALUE", error);
    if (!number) return usage_error(name, error);
    value = jointlink::Value::from_float(*number);
  }
  const auto board_id = static_cast<uint16_t>(*id);
  const BoardProfile& board = options.link.board;
  // Waiting for an echo that cannot come would only time out, so id 5 or id 25 is refused up
  // front. A board without a receive path is left to send_and_report, which has its own message
  // for that.
  if (board.takes_commands && !board.writable(board_id) && options.confirm) {
    const std::string why = board_id > 19 ? "the board ignores ids above 19"
                                          : "the board overwrites it with a measurement";
    return usage_error(name, "id " + words[0] + " is not echoed by " + board.name + " (" + why +
                                 "); writable ids are 8-19, or send anyway with --no-confirm");
  }
  std::vector<PendingCommand> commands{PendingCommand(jointlink::Command{board_id, value})};
  return send_and_report(name, options, commands);
}

int run_gains(Arguments& args) {
  const char* name = "gains";
  if (print_help(args, kGainsHelp)) return kExitOk;
  CommandOptions options;
  read_command_options(args, options);
  // Option, id in pelorin's telemetry table.
  const std::pair<const char*, uint16_t> kGains[] = {{"--ki-d", 9},   {"--kp-d", 10},
                                                     {"--ki-q", 11},  {"--kp-q", 12},
                                                     {"--kff-d", 13}, {"--kff-q", 14}};
  std::vector<PendingCommand> commands;
  // Queues the gains in table order, not in the order typed. The test is on the optional, not on
  // the number, so "--kp-d 0" does send a zero.
  for (const auto& [option, id] : kGains)
    if (auto gain = args.float_number(option))
      commands.emplace_back(jointlink::Command{id, jointlink::Value::from_float(*gain)});
  // Called for its error alone: a stray word or a misspelt option is recorded in args.
  args.positionals(0, 0, "no arguments besides the options");
  // Tested before the empty list, because a gain that fails to parse adds no command and would
  // otherwise be reported as no gain given.
  if (!args.ok()) return usage_error(name, args.error());
  if (commands.empty())
    return usage_error(name,
                       "give at least one gain (--kp-d, --ki-d, --kp-q, --ki-q, --kff-d, --kff-q)");
  // Ids 9 to 14 are gains only in pelorin's table; on tavrin the same ids just hold what the host
  // wrote.
  if (options.link.board.kind != BoardKind::kPelorin)
    return usage_error(name,
                       "the current-loop gains are pelorin's; use 'jointctl set' for other boards");
  // Set after the test above, so the profile being fixed is pelorin's.
  options.link.board_fixed = true;
  return send_and_report(name, options, commands);
}

// Sends id 8 and, unless --no-confirm is given, requires the measured current to follow as well as
// the echo to match.
int run_current(Arguments& args) {
  const char* name = "current";
  if (print_help(args, kCurrentHelp)) return kExitOk;
  CommandOptions options;
  read_command_options(args, options);
  const bool force = args.flag("--force");
  const auto words = args.positionals(1, 1, "AMPS");
  if (!args.ok()) return usage_error(name, args.error());
  std::string error;
  const auto amps = parse_float(words[0], "AMPS", error);
  if (!amps) return usage_error(name, error);
  if (options.link.board.kind != BoardKind::kPelorin)
    return usage_error(name,
                       "the current command is pelorin's; use 'jointctl set' for other boards");
  // The comparison is strict and on the magnitude, so 5 and -5 pass without --force while -5.1
  // needs it.
  if (std::fabs(*amps) > kCurrentLimit_A && !force)
    return usage_error(name, "AMPS: " + words[0] +
                                 " A is beyond the board's +-5 A limit (the board would clamp "
                                 "it); give --force to send it anyway");
  options.link.board_fixed = true;
  std::vector<PendingCommand> commands{
      PendingCommand(jointlink::Command{8, jointlink::Value::from_float(*amps)})};
  // The last argument ties the follow check to confirmation: its window starts at the board time
  // of the echo, which --no-confirm never obtains.
  return send_and_report(name, options, commands, options.confirm);
}

}  // namespace jointctl
