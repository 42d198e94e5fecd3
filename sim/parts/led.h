// The board's RGB status LED, driven by PWM controller 1: red from channel 0 (PWMH0, PD1),
// green from channel 1 (PWMH1, PD3), blue from channel 2 (PWMH2, PD5) and again from
// channel 3 (PWML3, PD6).
//
// With the channel polarities the LED module programs, a colour value v lights its LED
// for v of the period's counts, so each component's brightness is CDTY / CPRD of its
// channel; the part records it on the firmware's 0..255 scale (CDTY against a period of
// 256).  The colour is sampled at each PWM period start, when the controller applies new
// duties, and kept as a history of (time, red, green, blue) changes; the synchronous
// channels change together, so one period boundary makes one entry.
#pragma once

#include <cstdint>
#include <vector>

#include "pwm.h"

namespace vparts {

struct LedColour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend bool operator==(const LedColour&, const LedColour&) = default;
};

struct LedSample {
  vchip::Cycles time_cycles;  // the colour shows from this cycle on
  LedColour colour;
};

class RgbLed {
 public:
  explicit RgbLed(vchip::Pwm& pwm1);
  RgbLed(const RgbLed&) = delete;
  RgbLed& operator=(const RgbLed&) = delete;

  LedColour colour() const { return colour_; }
  // The colour at a past (or present) cycle; dark before the first period.
  LedColour colour_at(vchip::Cycles when) const;
  // Every change of colour, in time order; the first entry is the first lit or dark period.
  const std::vector<LedSample>& history() const { return history_; }
  // For firmware that drives the LED's lines as plain port outputs instead of PWM (the
  // board reports them): the colour from `at` on, 255 for a lit component, 0 for a dark one.
  void show_port_colour(vchip::Cycles at, LedColour colour);
  // Periods in which the two blue channels disagreed (the firmware writes both alike).
  uint64_t blue_mismatch_periods() const { return blue_mismatches_; }

 private:
  void period_started(const vchip::Pwm::Period& period);
  static uint8_t component(const vchip::Pwm::Period& period);

  LedColour colour_;
  uint8_t second_blue_ = 0;
  std::vector<LedSample> history_;
  uint64_t blue_mismatches_ = 0;
  vchip::Cycles last_blue_check_ = vchip::kNever;
};

}  // namespace vparts
