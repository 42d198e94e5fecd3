/*
 * Turns an id and a value given as text into a command ready to encode, or into a message saying
 * why not. The checks run in order and the first failure ends them: the board takes commands, the
 * id parses, the board echoes it, the value parses, fits a float and respects the current limit.
 */
#include "command_check.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "arguments.h"

namespace jointctl {

namespace {

CheckedCommand refuse(std::string message) { return {std::nullopt, std::move(message)}; }

// Long texts are cut in messages so a pasted page of text stays readable.
std::string quoted(const std::string& text) {
  return "'" + (text.size() > 24 ? text.substr(0, 24) + "..." : text) + "'";
}

}  // namespace

CheckedCommand check_command(const BoardProfile& board, const std::string& id_text,
                             const std::string& value_text) {
  if (!board.takes_commands)
    return refuse(std::string(board.name) + " takes no commands (it has no receive path)");
  char* end = nullptr;
  // strtol sets errno on overflow but doesn't clear it on success, so an older error would
  // otherwise refuse a good id.
  errno = 0;
  const long id = std::strtol(id_text.c_str(), &end, 10);
  // The whole text must be used up: "12x" stops at x and is refused, as is 65536, which the cast
  // below would wrap to 0.
  if (id_text.empty() || *end != '\0' || errno != 0 || id < 0 || id > 65535)
    return refuse("ID: " + quoted(id_text) + " is not an id from 0 to 65535");
  const auto board_id = static_cast<uint16_t>(id);
  if (!board.writable(board_id)) {
    const std::string why = board_id > 19 ? "the board ignores ids above 19"
                                          : "the board overwrites it with a measurement";
    return refuse("id " + std::to_string(id) + " is not echoed by " + board.name + " (" + why +
                  "); writable ids are " + std::to_string(board.first_writable_id) + "-" +
                  std::to_string(board.last_writable_id));
  }
  std::string error;
  const auto number = parse_number(value_text, "VALUE", error);
  if (!number) return refuse("VALUE: " + quoted(value_text) + " is not a finite number");
  // A double beyond the float range would go out as infinity.
  if (std::fabs(*number) > FLT_MAX)
    return refuse("VALUE: " + quoted(value_text) +
                  " is too large for the board's 32-bit float (at most 3.4e38)");
  // The limit applies to the magnitude, so 5 and -5 pass and 5.1 is refused.
  if (board.kind == BoardKind::kPelorin && board_id == 8 &&
      std::fabs(*number) > kPelorinCurrentLimit_A)
    return refuse("current command " + quoted(value_text) +
                  " A is refused: the board limits it to +-5 A");
  return {jointlink::Command{board_id, jointlink::Value::from_float(static_cast<float>(*number))},
          ""};
}

}  // namespace jointctl
