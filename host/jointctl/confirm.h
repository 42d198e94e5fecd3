// Sends command packets and confirms them from the board's telemetry echo.
//
// A board that takes commands sends each writable entry back in the rotating ninth slot of
// its frames (ids 8-19, one per frame: every 12 frames, 24 ms on pelorin, 60 ms on tavrin).
// A command is confirmed when a frame received after it was sent carries its id with
// exactly the bits sent.  Packets can be lost on a line without acknowledgements, so an
// unconfirmed command is sent again after one and a half echo periods, until the time-out.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "commands.h"
#include "jointlink/wire_format.h"
#include "progress.h"

namespace jointctl {

struct PendingCommand {
  explicit PendingCommand(jointlink::Command sent) : command(sent) {}
  jointlink::Command command;
  bool confirmed = false;
  double confirmed_after_s = 0;               // wall time from the first send to the echo
  std::optional<jointlink::Value> last_echo;  // what the board showed last for the id
};

// Sends every command.  With `confirm`, reads frames until all are echoed or `timeout_s`
// of wall time passed (to the millisecond: no read waits beyond it); `on_frame`, when
// given, sees every frame read.  Returns kExitOk, or kExitPort when the link failed
// (reported).
int send_commands(const char* command_name, TelemetryReader& reader,
                  std::vector<PendingCommand>& commands, bool confirm, double timeout_s,
                  Progress& progress,
                  const std::function<void(const TimedFrame&)>& on_frame = nullptr);

// One line per command: "id 8 (current_command_A) = 1.5: confirmed by the echo after 23 ms".
// Returns kExitOk when all were confirmed (or not asked to be), else kExitNotConfirmed.
int print_confirmations(const BoardProfile& board, const std::vector<PendingCommand>& commands,
                        bool confirm, double timeout_s);

}  // namespace jointctl
