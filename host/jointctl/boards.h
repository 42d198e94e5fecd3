// What jointctl knows of each board's telemetry: the link's baud rate, the names and units
// of its data-point ids, the clock of its timestamps and which ids a host may write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "jointlink/wire_format.h"

namespace jointctl {

enum class BoardKind { kPelorin, kTavrin, kBrevant, kPelorinBench };

struct BoardProfile {
  BoardKind kind;
  const char* name;
  unsigned baud;
  // Ticks per second of the first data point's timestamp, the board's clock in each frame.
  double timestamp_ticks_per_second;
  // Whether the board reads command packets; those it takes (ids first..last) come back in
  // the rotating ninth slot of its frames.
  bool takes_commands;
  uint16_t first_writable_id;
  uint16_t last_writable_id;
  // Frames per second the board sends.
  double frames_per_second;
  // The current loop and the motor it drives, for a predicted step response (0: unknown):
  // the loop's period, the winding's resistance and inductance as the board's
  // configuration has them, and the magnet flux linked by a winding (peak).
  double loop_period_s = 0;
  double winding_resistance_ohm = 0;
  double winding_inductance_H = 0;
  double flux_linkage_Wb = 0;

  bool writable(uint16_t id) const {
    return takes_commands && id >= first_writable_id && id <= last_writable_id;
  }
  // Frames between two echoes of one writable id.
  int echo_period_frames() const { return last_writable_id - first_writable_id + 1; }
};

// The profile of "pelorin", "tavrin", "brevant" or "pelorin-bench"; nullopt for any other
// name.
std::optional<BoardProfile> find_board(std::string_view name);
const BoardProfile& pelorin_profile();

// Which board sent two consecutive frames, told by what they carry: ids 100-108 are
// brevant's, or the pelorin bench build's when the clock steps by one of its 16 ms frames
// (18750 ticks of its MCK/128 timer; brevant's step about 940 ticks a millisecond); ids 0-7 with
// the rotating slot (8-19, or an all-zero record) are pelorin's or tavrin's, told apart by the step
// of the board clock between the frames: 2000 ticks of 1 µs on pelorin (a frame every 2 ms),
// 5,000,000 ticks of 1 ns on tavrin (every 5 ms). A step of up to four frame periods is accepted
// (frames a busy board skipped).  Nullopt when the frames fit no board.
std::optional<BoardKind> identify_board(const jointlink::Frame& first,
                                        const jointlink::Frame& second);
const BoardProfile& profile_of(BoardKind kind);

// The name of `id` on `board` (a column name: letters, digits and '_', unit last), such as
// "iq_mA"; "id_N" for an id the board does not define.
std::string id_name(const BoardProfile& board, uint16_t id);

}  // namespace jointctl
