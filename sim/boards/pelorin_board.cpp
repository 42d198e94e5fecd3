#include "pelorin_board.h"

namespace vboards {

namespace {
constexpr unsigned kSwitchLine = 13;  // PC13
}  // namespace

PelorinBoard::PelorinBoard(const PelorinSettings& settings) : settings_(settings) {
  // The switch has a pull-up on the board: released reads high whatever the firmware's
  // pull configuration.
  chip_.pio('C').drive(kSwitchLine, true);
}

void PelorinBoard::set_switch_pressed(bool pressed) {
  switch_pressed_ = pressed;
  chip_.pio('C').drive(kSwitchLine, !pressed);
}

}  // namespace vboards
