// jointctl's exit codes: a script may rely on them (README.md lists them too).
#pragma once

namespace jointctl {

enum ExitCode : int {
  kExitOk = 0,
  kExitNotConfirmed = 1,  // the board did not echo a command in time; `check` found the image bad
  kExitUsage = 2,         // bad or missing arguments
  kExitPort = 3,          // the port cannot be opened, or the link failed or closed
  kExitNoTelemetry = 4,   // no valid frame arrived in time (wrong port, baud or board)
  kExitBadInput = 5,      // an input file cannot be read or parsed, or an output file written
  kExitPlot = 6,          // the data were written but the plot could not be made
  kExitNotFollowed = 7,   // the board took the current command, but its current did not follow
  kExitWrongBoard = 8,    // the board on the port is not the one named with --board
};

}  // namespace jointctl
