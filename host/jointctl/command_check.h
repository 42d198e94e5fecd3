// Checks a command typed by a person (an id and a value as text) before anything is sent:
// the id must be one the board takes and echoes, the value a finite number that fits the
// board's 32-bit float, and pelorin's current command within the +-5 A the board allows.
// The same rules whether the text comes from the command line or from the scope's page.
#pragma once

#include <optional>
#include <string>

#include "boards.h"
#include "jointlink/wire_format.h"

namespace jointctl {

// pelorin's current command (id 8) is limited to this by the board.
constexpr double kPelorinCurrentLimit_A = 5.0;

struct CheckedCommand {
  std::optional<jointlink::Command> command;  // empty when refused
  std::string error;                          // why it was refused
};

CheckedCommand check_command(const BoardProfile& board, const std::string& id_text,
                             const std::string& value_text);

}  // namespace jointctl
