// What the speed benchmarks print besides their figure: where the wall time of a board
// run goes, from an instrumented run (EventProfile), grouped by model.
#pragma once

#include <functional>

#include "chip.h"

namespace vboard_speed {

// Runs `run` (which advances the board by `board_seconds`) with the chip's event profile
// on, and prints the five largest shares of its wall time: each model's events (grouped
// by the first word of the event's name) and the firmware with its register accesses
// (all the time outside events).
void print_profile(vchip::Chip& chip, double board_seconds, const std::function<void()>& run);

}  // namespace vboard_speed
