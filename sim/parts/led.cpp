/*
 * Turns PWM period reports into the LED's present colour and a history of its changes.
 * period_started() updates one component at a time and merges it into history_, which colour_at()
 * searches by time. show_port_colour() feeds the same colour and history without PWM.
 */
#include "led.h"

#include <algorithm>

namespace vparts {

namespace {
constexpr unsigned kRedChannel = 0, kGreenChannel = 1, kBlueChannel = 2, kSecondBlueChannel = 3;
}  // namespace

RgbLed::RgbLed(vchip::Pwm& pwm1) {
  for (unsigned channel = 0; channel < vchip::Pwm::kChannels; ++channel)
    pwm1.on_period(channel, [this](const vchip::Pwm::Period& period) { period_started(period); });
}

uint8_t RgbLed::component(const vchip::Pwm::Period& period) {
  if (period.period_counts == 0) return 0;
  // 300 of 1200 counts gives 300 * 256 / 1200 = 64; a full duty gives 256 and is capped at 255.
  const uint64_t scaled = uint64_t{period.duty_counts} * 256u / period.period_counts;
  return static_cast<uint8_t>(std::min<uint64_t>(scaled, 255u));
}

void RgbLed::period_started(const vchip::Pwm::Period& period) {
  const uint8_t value = component(period);
  switch (period.channel) {
    case kRedChannel: colour_.red = value; break;
    case kGreenChannel: colour_.green = value; break;
    case kBlueChannel: colour_.blue = value; break;
    case kSecondBlueChannel: second_blue_ = value; break;
    default: return;
  }
  // The blue channel that reports first only leaves its start time; the second finds it equal and
  // compares, so their order does not matter.
  if (period.channel == kSecondBlueChannel || period.channel == kBlueChannel) {
    // Both blue channels have reported once their common period has begun.
    if (last_blue_check_ == period.start_cycles && second_blue_ != colour_.blue) ++blue_mismatches_;
    last_blue_check_ = period.start_cycles;
  }
  if (period.channel == kSecondBlueChannel) return;
  // The channels of one period boundary report one after another; they make one entry.
  if (!history_.empty() && history_.back().time_cycles == period.start_cycles) {
    history_.back().colour = colour_;
    // If merging brings back the colour of the entry before, this one records no change and is
    // dropped.
    if (history_.size() >= 2 && history_[history_.size() - 2].colour == colour_)
      history_.pop_back();
    return;
  }
  if (history_.empty() || !(history_.back().colour == colour_))
    history_.push_back({period.start_cycles, colour_});
}

// The time given must not lie before the last entry, because colour_at() needs ascending times.
void RgbLed::show_port_colour(vchip::Cycles at, LedColour colour) {
  if (colour == colour_) return;
  colour_ = colour;
  if (!history_.empty() && history_.back().time_cycles == at) {
    history_.back().colour = colour;
    return;
  }
  history_.push_back({at, colour});
}

LedColour RgbLed::colour_at(vchip::Cycles when) const {
  // With entries at 100 and 200, cycle 199 gives the first and 200 the second; cycle 99 is dark.
  auto after =
      std::upper_bound(history_.begin(), history_.end(), when,
                       [](vchip::Cycles t, const LedSample& s) { return t < s.time_cycles; });
  if (after == history_.begin()) return {};
  return std::prev(after)->colour;
}

}  // namespace vparts
