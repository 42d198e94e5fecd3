// jointctl: drives a joint board, real or virtual, from the host.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"

namespace {

// Nothing ties this text to the command table or to the exit codes, so a change there must be
// repeated here by hand.
const char* const kHelp =
    "usage: jointctl COMMAND [options]    ('jointctl COMMAND --help' for each)\n"
    "Talks to a joint board over a serial port (any baud rate, 468750 included) or to a\n"
    "virtual board on its pseudo-terminal (/dev/pts/N) or TCP port (tcp:127.0.0.1:PORT).\n"
    "\n"
    "commands on a link (--port PORT [--board pelorin|tavrin|brevant]):\n"
    "  stream            decode telemetry frames to CSV or JSON lines; rate and losses\n"
    "  set ID VALUE      send one command packet and confirm it from the echo\n"
    "  gains ...         set pelorin's current-loop gains, confirmed\n"
    "  current AMPS      set pelorin's current command, confirmed\n"
    "  step              a scripted current step on pelorin: CSV, PNG, rise time,\n"
    "                    overshoot, steady error\n"
    "  scope             a live view in the browser: charts, link health, commands, CSV\n"
    "commands on files:\n"
    "  eeprom encode FILE         calibration text file -> 136-byte EEPROM image\n"
    "  eeprom decode IMAGE        image -> calibration text\n"
    "  eeprom check IMAGE         is the image's checksum right?\n"
    "  dump FILE         pelorin's log dump in a console capture -> CSV and plot\n"
    "\n"
    "  jointctl --version         the build's version\n"
    "\n"
    "exit codes: 0 done; 1 not confirmed by the board / image invalid; 2 bad arguments;\n"
    "3 port cannot be opened or busy, or link lost; 4 no telemetry; 5 bad input or output\n"
    "file; 6 data written but the plot failed; 7 the command was echoed but the current\n"
    "did not follow it; 8 the board on the port is not the one named by --board\n";

// One entry of the dispatch table; what `run` returns becomes the exit code of the process.
struct Command {
  const char* name;
  int (*run)(jointctl::Arguments&);
};

// A command can be reached only through its row here. main compares whole names, so abbreviations
// do not match and the order of the rows does not matter.
const Command kCommands[] = {
    {"stream", jointctl::run_stream}, {"set", jointctl::run_set},
    {"gains", jointctl::run_gains},   {"current", jointctl::run_current},
    {"step", jointctl::run_step},     {"eeprom", jointctl::run_eeprom},
    {"dump", jointctl::run_dump},     {"scope", jointctl::run_scope},
};

}  // namespace

// Looks only at the first word, then hands the rest to the chosen command. With SIGPIPE ignored, a
// write to a closed socket fails with EPIPE instead, which Link::write_all returns as an error
// message.
int main(int argc, char** argv) {
  // A virtual board that goes away must not kill the tool in the middle of a write.
  std::signal(SIGPIPE, SIG_IGN);
  // Must come before argv[1] is used. The help goes to stderr here because a missing command is an
  // error; when asked for, it goes to stdout.
  if (argc < 2) {
    std::fputs(kHelp, stderr);
    return jointctl::kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "--version") {
    std::printf("jointctl %s\n", JOINT_VERSION);
    return jointctl::kExitOk;
  }
  // Only the first word counts, so "jointctl step --help" passes by and reaches run_step with
  // "--help" as its argument.
  if (name == "--help" || name == "-h" || name == "help") {
    std::fputs(kHelp, stdout);
    return jointctl::kExitOk;
  }
  for (const Command& command : kCommands) {
    if (name != command.name) continue;
    // Drops the program and command names: "jointctl set 3 10" has argc 4 and passes "3" and "10".
    // With argc 2 the range is empty.
    jointctl::Arguments args(std::vector<std::string>(argv + 2, argv + argc));
    return command.run(args);
  }
  std::fprintf(stderr, "jointctl: unknown command '%s' (see 'jointctl --help')\n", name.c_str());
  return jointctl::kExitUsage;
}
