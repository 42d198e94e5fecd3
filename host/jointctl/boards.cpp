#include "boards.h"

namespace jointctl {

namespace {

// The telemetry table of the motor controller: 0-7 measured, 8-14 written by the host,
// 15-19 only echoed.
const char* const kPelorinNames[20] = {
    "time_us",   "rotor_count",       "phase_a_A", "phase_b_A", "phase_c_A", "iq_mA",   "battery_V",
    "chip_temp", "current_command_A", "ki_d",      "kp_d",      "ki_q",      "kp_q",    "kff_d",
    "kff_q",     "spare_15",          "spare_16",  "spare_17",  "spare_18",  "spare_19"};

// The joint-sensor board: time, six converter channels in sample units, time again; 8-19
// hold whatever the host wrote last.
const char* const kTavrinNames[8] = {"time_ns",   "channel_0", "channel_1", "channel_2",
                                     "channel_3", "channel_4", "channel_5", "time_after_ns"};

// The SAM4E bench program: ids 100-108, the last five repeating the d-axis current.
const char* const kBrevantNames[9] = {"position_rad", "speed_rad_s", "iq_A",
                                      "id_A",         "id_A_104",    "id_A_105",
                                      "id_A_106",     "id_A_107",    "id_A_108"};

constexpr BoardProfile kBoards[] = {
    // The current loop runs every 40 µs PWM period; MOTOR_L 0.1125 mH and 0.0546 ohm are
    // the winding values of the image's configuration; the 80 mm motor's magnets link
    // 6.7 mWb.
    {BoardKind::kPelorin, "pelorin", 468750, 1e6, true, 8, 19, 500.0, 40e-6, 0.0546, 0.1125e-3,
     6.7e-3},
    {BoardKind::kTavrin, "tavrin", 468750, 1e9, true, 8, 19, 200.0},
    // The free-running timer (TC3) counts at 937500 Hz; frames go out back to back, about
    // one per millisecond at 921600 baud.
    {BoardKind::kBrevant, "brevant", 921600, 937500.0, false, 0, 0, 1000.0},
    // The pelorin application's bench-test build sends frames of the same ids (named as
    // brevant's) on UART0 at 57600 baud, stamped with its free-running timer (MCK/128);
    // a frame takes 16 ms on the line and the next follows within 200 us.
    {BoardKind::kPelorinBench, "pelorin-bench", 57600, 1171875.0, false, 0, 0, 62.0},
};

}  // namespace

std::optional<BoardProfile> find_board(std::string_view name) {
  for (const BoardProfile& board : kBoards)
    if (name == board.name) return board;
  return std::nullopt;
}

const BoardProfile& pelorin_profile() { return kBoards[0]; }

const BoardProfile& profile_of(BoardKind kind) {
  for (const BoardProfile& board : kBoards)
    if (board.kind == kind) return board;
  return kBoards[0];
}

namespace {

bool ids_in_order(const jointlink::Frame& frame, uint16_t first, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (frame[i].id != first + i) return false;
  return true;
}

// Ids 0-7, then one entry of the upper table: 8-19, or a never-written (all-zero) entry.
bool table_frame(const jointlink::Frame& frame) {
  const jointlink::DataPoint& slot = frame[8];
  const bool never_written = slot.id == 0 && slot.value.as_uint() == 0 && slot.timestamp == 0;
  return ids_in_order(frame, 0, 8) && ((slot.id >= 8 && slot.id <= 19) || never_written);
}

// Whether the clock step between two frames is one to four of the board's frame periods.
bool clock_step_fits(const BoardProfile& board, uint32_t step_ticks) {
  const double periods =
      static_cast<double>(step_ticks) / board.timestamp_ticks_per_second * board.frames_per_second;
  return periods > 0.5 && periods < 4.5;
}

}  // namespace

std::optional<BoardKind> identify_board(const jointlink::Frame& first,
                                        const jointlink::Frame& second) {
  if (ids_in_order(first, 100, 9) && ids_in_order(second, 100, 9)) {
    const uint32_t step = second[0].timestamp - first[0].timestamp;
    return clock_step_fits(profile_of(BoardKind::kPelorinBench), step) ? BoardKind::kPelorinBench
                                                                       : BoardKind::kBrevant;
  }
  if (!table_frame(first) || !table_frame(second)) return std::nullopt;
  const uint32_t step = second[0].timestamp - first[0].timestamp;
  for (BoardKind kind : {BoardKind::kPelorin, BoardKind::kTavrin})
    if (clock_step_fits(profile_of(kind), step)) return kind;
  return std::nullopt;
}

std::string id_name(const BoardProfile& board, uint16_t id) {
  switch (board.kind) {
    case BoardKind::kPelorin:
      if (id < 20) return kPelorinNames[id];
      break;
    case BoardKind::kTavrin:
      if (id < 8) return kTavrinNames[id];
      if (id < 20) return "host_" + std::to_string(id);
      break;
    case BoardKind::kBrevant:
    case BoardKind::kPelorinBench:
      if (id >= 100 && id <= 108) return kBrevantNames[id - 100];
      break;
  }
  return "id_" + std::to_string(id);
}

}  // namespace jointctl
