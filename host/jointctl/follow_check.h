// Whether pelorin's measured q-axis current follows its current command.
//
// The echo of id 8 shows only that the board stored the command.  The current itself may
// not follow: the power stage tripped, the controller runs with zero gains, or the supply
// cannot drive the current against the back-EMF.  The check reads the q-axis current of
// the frames after the command was sent (id 5, in mA) and calls the command followed when
// one of them comes within the tolerance of the target: the command limited to the board's
// +-5 A.
#pragma once

#include <cstddef>
#include <optional>

#include "jointlink/wire_format.h"

namespace jointctl {

constexpr double kCurrentLimit_A = 5.0;

class FollowCheck {
 public:
  explicit FollowCheck(double command_A);
  // Takes one frame's q-axis current, if the frame carries it.
  void take(const jointlink::Frame& frame);
  // Takes one measured q-axis current, in A.
  void take_current(double iq_A);

  double target_A() const { return target_A_; }
  double tolerance_A() const { return tolerance_A_; }
  bool followed() const { return followed_; }
  size_t samples() const { return samples_; }
  // The measured value nearest the target, and the last one (when any was taken).
  std::optional<double> closest_A() const { return closest_A_; }
  std::optional<double> last_A() const { return last_A_; }

 private:
  double target_A_;
  double tolerance_A_;
  bool followed_ = false;
  size_t samples_ = 0;
  std::optional<double> closest_A_, last_A_;
};

}  // namespace jointctl
