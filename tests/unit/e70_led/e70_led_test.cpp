// The status LED module on the virtual SAM E70, seen through the board's LED part: the PWM1
// set-up, colours applied together at the next PWM period, and the one-second slot sequence
// driven by the scheduler at 1 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "e70_led.h"
#include "e70_scheduler.h"
#include "led.h"

namespace {

using vchip::Cycles;
using vparts::LedColour;

constexpr unsigned kGmacIrq = 39;
constexpr Cycles kPwmPeriodCycles = 1024 * 256;  // MCK/1024, 256 counts: 1.748 ms
constexpr uint32_t kPwm1 = 0x4005C000u;

std::string stop_message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const vchip::RunStopped& stopped) {
    return stopped.what();
  }
  return "";
}

class Led : public vchip_test::Same70Test {
 protected:
  Led() : led(chip.pwm(1)) { e70_led_pwm_init(); }
  vchip::Pwm& pwm1() { return chip.pwm(1); }
  vparts::RgbLed led;
};

TEST_F(Led, InitGivesThePinsToPwm1AndRunsFourSynchronousChannels) {
  for (unsigned pin : {1u, 3u, 5u, 6u}) {
    EXPECT_FALSE(chip.pio('D').pio_controlled(pin)) << "PD" << pin;
    EXPECT_EQ(chip.pio('D').peripheral_function(pin), 1u) << "PD" << pin << " on peripheral B";
  }
  EXPECT_FALSE(chip.pio('D').write_protected());
  for (unsigned channel = 0; channel < 4; ++channel) {
    EXPECT_EQ(pwm1().mode(channel), channel == 3 ? 0x0008120Au : 0x0008100Au);
    EXPECT_EQ(pwm1().period(channel), 256u);
    EXPECT_EQ(pwm1().count_cycles(channel), 1024u);
    EXPECT_TRUE(pwm1().enabled(channel));
    EXPECT_TRUE(pwm1().synchronous(channel));
  }
  // Groups 0 (clock), 2 (mode) and 3 (period) are locked again.
  EXPECT_EQ(pwm1().software_protected_groups(), 0x0Du);
  EXPECT_NE(stop_message_of([&] {
              chip.cpu_write(kPwm1 + 0x200 + 0x0C, 100, 4);
            }).find("write protection of register group 3"),
            std::string::npos);
  run_for_ms(5);
  EXPECT_EQ(led.colour(), LedColour{});
}

TEST_F(Led, ColourTakesEffectOnAllChannelsTogetherAtTheNextPeriod) {
  run_for_ms(1);
  e70_led_pwm_set(255, 0, 0);
  EXPECT_EQ(pwm1().duty(0), 0u) << "not before the next period";
  chip.run_for(kPwmPeriodCycles);
  EXPECT_EQ(pwm1().duty(0), 255u);
  EXPECT_EQ(pwm1().period(0), 256u);
  EXPECT_EQ(pwm1().duty(2), 0u);
  EXPECT_EQ(pwm1().duty(3), 0u);
  EXPECT_EQ(led.colour(), (LedColour{255, 0, 0}));

  const size_t changes = led.history().size();
  e70_led_pwm_set(10, 20, 30);
  chip.run_for(kPwmPeriodCycles);
  ASSERT_EQ(led.history().size(), changes + 1) << "one change, no mixed colour on the way";
  EXPECT_EQ(led.history().back().colour, (LedColour{10, 20, 30}));
  EXPECT_EQ(pwm1().duty(3), 30u);
  EXPECT_EQ(led.blue_mismatch_periods(), 0u);
}

// ---------------------------------------------------------------------------------------
// The sequence, stepped by the scheduler once per millisecond.

TASKPTR g_led_tasks[] = {e70_led_color_blink_update, nullptr, nullptr};

struct Span {
  double start_ms;  // from the start of the second
  double length_ms;
};

class LedSequence : public Led {
 protected:
  LedSequence() {
    e70_sched_init();
    // The scheduler clock's whole seconds, in chip cycles (its increment is fixed now).
    for (uint64_t second = 0; second <= kSeconds; ++second)
      second_cycles.push_back(chip.gmac().cycle_when_timer_reaches(second * 1000000000u));
    e70_sched_set_tasks(g_led_tasks);
    chip.nvic().set_enabled(kGmacIrq, true);
    e70_sched_trigger_gmac_irq();
  }
  void run_seconds() { chip.run_until(second_cycles[kSeconds]); }
  double ms_between(Cycles from, Cycles to) const {
    return static_cast<double>(to) / 150000.0 - static_cast<double>(from) / 150000.0;
  }
  // The spans in second `second` during which the LED showed `colour`.
  std::vector<Span> spans_of(const LedColour& colour, unsigned second) const {
    std::vector<Span> spans;
    const Cycles begin = second_cycles[second], end = second_cycles[second + 1];
    const auto& history = led.history();
    for (size_t i = 0; i < history.size(); ++i) {
      if (!(history[i].colour == colour)) continue;
      const Cycles from = std::max(history[i].time_cycles, begin);
      const Cycles to = std::min(i + 1 < history.size() ? history[i + 1].time_cycles : end, end);
      if (from < to) spans.push_back({ms_between(begin, from), ms_between(from, to)});
    }
    return spans;
  }
  // Colours lit in a second, in order of appearance.
  std::vector<LedColour> lit_colours(unsigned second) const {
    std::vector<LedColour> colours;
    for (const auto& sample : led.history())
      if (sample.time_cycles >= second_cycles[second] &&
          sample.time_cycles < second_cycles[second + 1] && !(sample.colour == LedColour{}))
        colours.push_back(sample.colour);
    return colours;
  }

  static constexpr unsigned kSeconds = 6;
  std::vector<Cycles> second_cycles;
};

// A step comes at the first update strictly more than 50 ms after the last step.  The
// updates run in the 1 ms tick, whose comparison matches on whole 256 ns units, so each
// update is 0..255 ns early by an amount that cycles with the millisecond (0, 64, 128,
// 192 ns): the update 50 ms after a step is sometimes already "more than 50 ms" later, and
// a step lasts 50 or 51 ms.  Slot 0 lasts 1..51 ms (its phase drifts from second to
// second), so slot n begins 1 + 50 (n - 1) .. 51 n ms into the second.
constexpr double slot_start_earliest_ms(unsigned slot) {
  return slot == 0 ? 0 : 1 + 50.0 * (slot - 1);
}
constexpr double slot_start_latest_ms(unsigned slot) { return 51.0 * slot; }

struct SlotCase {
  const char* name;
  void (*switch_on)();
  LedColour colour;
  unsigned slot;
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

void custom_colour_in_slot_18() { e70_led_color_blink_set(10, 20, 30, 18); }

const SlotCase kSlotCases[] = {
    {"green", e70_led_green_blinker_on, {0, 255, 0}, 0},
    {"red", e70_led_red_blinker_on, {255, 0, 0}, 4},
    {"white", e70_led_white_blinker_on, {150, 255, 255}, 14},
    // Slot 18 is slot 2, the blue blinker's slot.
    {"slot 18", custom_colour_in_slot_18, {10, 20, 30}, 2},
};

// The LED shows a change from the next PWM period (up to 1.75 ms later), and the 1 ms
// update adds up to 1 ms.
constexpr double kShowDelayMs = 1.75 + 1.0;

class LedSlot : public LedSequence, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(LedSlot, LightsItsSlotOnceEverySecond) {
  const SlotCase& c = GetParam();
  c.switch_on();
  run_seconds();
  for (unsigned second = 1; second < kSeconds; ++second) {
    const std::vector<Span> spans = spans_of(c.colour, second);
    ASSERT_EQ(spans.size(), 1u) << c.name << ", second " << second;
    EXPECT_GE(spans[0].start_ms, slot_start_earliest_ms(c.slot)) << c.name << ", second " << second;
    EXPECT_LE(spans[0].start_ms, slot_start_latest_ms(c.slot) + kShowDelayMs)
        << c.name << ", second " << second;
    const double shortest = c.slot == 0 ? 1 : 50, longest = 51;
    EXPECT_GE(spans[0].length_ms, shortest - kShowDelayMs) << c.name << ", second " << second;
    EXPECT_LE(spans[0].length_ms, longest + kShowDelayMs) << c.name << ", second " << second;
    // Nothing else is lit in that second.
    EXPECT_EQ(lit_colours(second).size(), 1u) << c.name << ", second " << second;
  }
}

INSTANTIATE_TEST_SUITE_P(Blinkers, LedSlot, ::testing::ValuesIn(kSlotCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (ch == ' ') ch = '_';
  return name;
});

struct Blinker {
  void (*on)();
  void (*off)();
  LedColour colour;
};

const Blinker kBlinkers[] = {
    {e70_led_green_blinker_on, e70_led_green_blinker_off, {0, 255, 0}},
    {e70_led_blue_blinker_on, e70_led_blue_blinker_off, {0, 0, 255}},
    {e70_led_red_blinker_on, e70_led_red_blinker_off, {255, 0, 0}},
    {e70_led_purple_blinker_on, e70_led_purple_blinker_off, {75, 0, 255}},
    {e70_led_orange_blinker_on, e70_led_orange_blinker_off, {255, 75, 0}},
    {e70_led_yellow_blinker_on, e70_led_yellow_blinker_off, {200, 255, 0}},
    {e70_led_cyan_blinker_on, e70_led_cyan_blinker_off, {0, 255, 200}},
    {e70_led_white_blinker_on, e70_led_white_blinker_off, {150, 255, 255}},
};

TEST_F(LedSequence, AllBlinkersShowInSlotOrderSeparatedByDarkSlotsAndGoOutWhenOff) {
  for (const Blinker& blinker : kBlinkers) blinker.on();
  chip.run_until(second_cycles[3]);
  for (unsigned second = 1; second < 3; ++second) {
    const std::vector<LedColour> lit = lit_colours(second);
    ASSERT_EQ(lit.size(), 8u) << "second " << second;
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(lit[i], kBlinkers[i].colour) << "slot " << 2 * i;
    // Slots 1..14 last 50 or 51 ms each.
    for (size_t i = 1; i < 8; ++i) {
      const std::vector<Span> spans = spans_of(kBlinkers[i].colour, second);
      ASSERT_EQ(spans.size(), 1u);
      EXPECT_GE(spans[0].length_ms, 50 - kShowDelayMs) << "slot " << 2 * i;
      EXPECT_LE(spans[0].length_ms, 51 + kShowDelayMs) << "slot " << 2 * i;
    }
    // Between two lit slots the LED goes dark (the odd slots): no colour follows another.
    bool previous_lit = false;
    for (const auto& sample : led.history()) {
      if (sample.time_cycles < second_cycles[second] ||
          sample.time_cycles >= second_cycles[second + 1])
        continue;
      const bool lit = !(sample.colour == LedColour{});
      EXPECT_FALSE(lit && previous_lit) << "second " << second << ": two colours back to back";
      previous_lit = lit;
    }
  }
  for (const Blinker& blinker : kBlinkers) blinker.off();
  run_seconds();
  for (unsigned second = 4; second < kSeconds; ++second)
    EXPECT_TRUE(lit_colours(second).empty()) << "second " << second;
  EXPECT_EQ(led.blue_mismatch_periods(), 0u);
}

}  // namespace
