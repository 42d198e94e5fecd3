// The virtual pelorin board: a SAM E70 wired to the board's parts.
//
// Wiring (see sim/boards/README.md): the user switch on PC13 (pull-up on the board,
// pressed = low); the DAC trigger line PA2 into the DACC's trigger input; more parts join
// as the models of the motor, sensor, converters and power stage are added.
#pragma once

#include <cstdint>

#include "same70.h"

namespace vboards {

struct PelorinSettings {
  uint64_t seed = 1;
};

class PelorinBoard {
 public:
  explicit PelorinBoard(const PelorinSettings& settings = {});

  vchip::Same70& chip() { return chip_; }
  // The user switch: pressed pulls PC13 low.
  void set_switch_pressed(bool pressed);
  bool switch_pressed() const { return switch_pressed_; }

 private:
  PelorinSettings settings_;
  vchip::Same70 chip_;
  bool switch_pressed_ = false;
};

}  // namespace vboards
