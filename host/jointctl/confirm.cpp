/*
 * Sends commands and watches the telemetry for their echoes. send_commands writes all packets
 * once, then marks each PendingCommand as its value comes back and resends those still open;
 * print_confirmations later turns these marks into text and an exit code. The vector is the state
 * the two share, so it must be passed on unchanged between them.
 */
#include "confirm.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "exit_codes.h"

namespace jointctl {

namespace {

bool write_packet(TelemetryReader& reader, const jointlink::Command& command, std::string& error) {
  const auto bytes = jointlink::encode_packet(command);
  return reader.link().write_all(bytes, error);
}

}  // namespace

int send_commands(const char* command_name, TelemetryReader& reader,
                  std::vector<PendingCommand>& commands, bool confirm, double timeout_s,
                  Progress& progress, const std::function<void(const TimedFrame&)>& on_frame) {
  using Clock = std::chrono::steady_clock;
  std::string error;
  for (const PendingCommand& pending : commands)
    if (!write_packet(reader, pending.command, error))
      return report(command_name, kExitPort, error);
  // Without confirmation no frame is read, and the marks stay unset.
  if (!confirm) return kExitOk;

  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(timeout_s);
  // In whole frames: an echo period of 12 gives 18, so each command had a full turn to be echoed
  // before it is sent again.
  const int resend_after_frames = 3 * reader.board().echo_period_frames() / 2;
  int frames_since_send = 0;
  size_t open = commands.size();
  while (open > 0 && Clock::now() < deadline) {
    TimedFrame frame;
    const auto left_ms =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const auto status = reader.next(frame, static_cast<int>(std::min<long>(50, left_ms)), error);
    if (status == TelemetryReader::Status::kLinkFailed)
      return report(command_name, kExitPort, error);
    // An empty read isn't a failure; the deadline in the loop condition decides when to give up.
    if (status != TelemetryReader::Status::kFrame) continue;
    if (on_frame) on_frame(frame);
    for (const auto& point : frame.frame) {
      for (PendingCommand& pending : commands) {
        if (point.id != pending.command.id) continue;
        // Kept even when the value differs, so that print_confirmations can say what the board
        // holds instead.
        pending.last_echo = point.value;
        // Skipping confirmed commands keeps `open` from being lowered twice and the first echo's
        // time from being overwritten.
        if (pending.confirmed || point.value != pending.command.value) continue;
        pending.confirmed = true;
        pending.confirmed_after_s = std::chrono::duration<double>(Clock::now() - start).count();
        --open;
      }
    }
    char line[96];
    std::snprintf(line, sizeof line, "waiting for the echo: %zu of %zu confirmed",
                  commands.size() - open, commands.size());
    progress.update(line);
    // Counts received frames, not time, so nothing is resent while the board is silent.
    if (++frames_since_send < resend_after_frames) continue;
    frames_since_send = 0;
    for (const PendingCommand& pending : commands)
      if (!pending.confirmed && !write_packet(reader, pending.command, error))
        return report(command_name, kExitPort, error);
  }
  progress.clear();
  // Running out of time also returns kExitOk here; print_confirmations reports the commands left
  // open as kExitNotConfirmed.
  return kExitOk;
}

int print_confirmations(const BoardProfile& board, const std::vector<PendingCommand>& commands,
                        bool confirm, double timeout_s) {
  int code = kExitOk;
  for (const PendingCommand& pending : commands) {
    const uint16_t id = pending.command.id;
    const std::string value = float_text(pending.command.value.as_float());
    std::printf("id %u (%s) = %s: ", id, id_name(board, id).c_str(), value.c_str());
    if (!confirm) {
      std::printf("sent (not confirmed: --no-confirm)\n");
    } else if (pending.confirmed) {
      std::printf("confirmed by the board's echo after %.0f ms\n", pending.confirmed_after_s * 1e3);
    } else {
      code = kExitNotConfirmed;
      if (timeout_s < 1.0)
        std::printf("NOT confirmed: no echo of this value within %.0f ms (", timeout_s * 1e3);
      else
        std::printf("NOT confirmed: no echo of this value within %.1f s (", timeout_s);
      if (pending.last_echo)
        std::printf("the board echoes %s)\n", float_text(pending.last_echo->as_float()).c_str());
      else
        std::printf("no echo of id %u seen at all)\n", id);
    }
  }
  return code;
}

}  // namespace jointctl
