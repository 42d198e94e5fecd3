// A recording stand-in for the status LED's named blinkers (the only part of e70_led the
// fault supervision calls): which colours are on, and how often each was switched.  The
// LED module shows the slots as flashes of a 1 s sequence on PWM1; what the supervision
// decides is which slots it lights, which this records directly.
#pragma once

#include <string>

namespace mc_test {

struct Blinker {
  bool on = false;
  int on_calls = 0;
  int off_calls = 0;
};

struct FaultBlinkers {
  Blinker red, orange, yellow, white;
  std::string lit() const;  // e.g. "orange red"
};

extern FaultBlinkers g_blinkers;

}  // namespace mc_test
