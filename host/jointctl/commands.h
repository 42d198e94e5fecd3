// jointctl's sub-commands and what they share: the link options, opening the link, waiting
// for the first frame, and messages in one form ("jointctl CMD: ...") on standard error.
#pragma once

#include <memory>
#include <string>

#include "arguments.h"
#include "boards.h"
#include "link.h"
#include "telemetry.h"

namespace jointctl {

// Each takes the words after its name and returns the process's exit code (exit_codes.h).
int run_stream(Arguments& args);
int run_set(Arguments& args);
int run_gains(Arguments& args);
int run_current(Arguments& args);
int run_step(Arguments& args);
int run_eeprom(Arguments& args);
int run_dump(Arguments& args);
int run_scope(Arguments& args);

// The options every link command takes: --port, --board, --baud, --quiet.
struct LinkOptions {
  std::string port;
  BoardProfile board = pelorin_profile();
  // Whether the board is fixed (by --board, or by a command only one board takes): the
  // board that answers must be this one.  Otherwise the board is the one detected.
  bool board_fixed = false;
  unsigned baud = 0;
  bool baud_given = false;  // --baud: no other rate is tried
  bool progress = true;
};
extern const char* const kLinkOptionsHelp;

// Reads the link options; the failure is left in `args`.
void read_link_options(Arguments& args, LinkOptions& options);

// Prints "jointctl COMMAND: MESSAGE" on standard error and returns `code`.
int report(const char* command, int code, const std::string& message);
// The same for a usage error, with a pointer to the command's help.
int usage_error(const char* command, const std::string& message);

// Opens the link; null after reporting (exit code kExitPort in `code`).  A command with a
// time-out passes it: the port's settling then takes at most a quarter of it.
std::unique_ptr<Link> open_link(const char* command, const LinkOptions& options, int& code,
                                double timeout_s = 1e9);

// Waits for the first frame and checks which board sent it (identify_board): a board
// other than a fixed one is an error naming the board found; an unfixed board becomes the
// one found.  kExitOk, or kExitNoTelemetry / kExitWrongBoard / kExitPort after reporting.
// `total_timeout_s`, when given, is the time-out the user set (the message names it).
int wait_for_first_frame(const char* command, LinkOptions& options, TelemetryReader& reader,
                         TimedFrame& first, double timeout_s, double total_timeout_s = 0);

// The value as text: shortest round-trip float, "nan"/"inf" as such.
std::string float_text(float value);

}  // namespace jointctl
