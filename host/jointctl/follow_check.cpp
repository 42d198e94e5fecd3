#include "follow_check.h"

#include <algorithm>
#include <cmath>

namespace jointctl {

FollowCheck::FollowCheck(double command_A)
    : target_A_(std::clamp(command_A, -kCurrentLimit_A, kCurrentLimit_A)),
      // 10 % of the target, and never less than the current sensing's noise of a few mA.
      tolerance_A_(std::max(0.1 * std::fabs(target_A_), 0.05)) {}

void FollowCheck::take(const jointlink::Frame& frame) {
  for (const jointlink::DataPoint& point : frame) {
    if (point.id != 5) continue;
    take_current(static_cast<double>(point.value.as_float()) / 1000.0);
  }
}

void FollowCheck::take_current(double iq_A) {
  if (!std::isfinite(iq_A)) return;
  ++samples_;
  last_A_ = iq_A;
  if (!closest_A_ || std::fabs(iq_A - target_A_) < std::fabs(*closest_A_ - target_A_))
    closest_A_ = iq_A;
  if (std::fabs(iq_A - target_A_) <= tolerance_A_) followed_ = true;
}

}  // namespace jointctl
