// A record of what a board did, line by line with the board time of each thing (MCK
// cycles): every change of a pin level on ports A to E, every period of the given PWM
// channels (its start and the time its high output is on), every byte the board sent on
// its host link.  Two runs of one scenario that behave alike give the same record byte
// for byte, so comparing records shows whether an option (a trace, say) changed a run.
// The recorder only listens: it adds observers and schedules nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>

#include "same70.h"

namespace vboards {

class BoardRecorder {
 public:
  // Listens to the ports and to PWM0's `pwm0_channels`, writing to `out` (which must
  // outlive the recorder's use, as must the chip).
  BoardRecorder(vchip::Same70& chip, std::ostream& out,
                std::initializer_list<unsigned> pwm0_channels);
  // A byte the board sent on its host link, at the present board time.
  void link_byte(uint8_t byte, vchip::Cycles at);

 private:
  vchip::Same70& chip_;
  std::ostream& out_;
};

}  // namespace vboards
