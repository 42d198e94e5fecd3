/*
 * Definitions of the red, orange, yellow and white blinker calls that record into the global
 * g_blinkers instead of driving an LED. Nothing here resets that state, so flags and counts carry
 * over until a caller does it.
 */
#include "led_recorder.h"

#include "e70_led.h"

namespace mc_test {

FaultBlinkers g_blinkers;

std::string FaultBlinkers::lit() const {
  std::string names;
  const auto add = [&](const Blinker& b, const char* name) {
    if (!b.on) return;
    if (!names.empty()) names += ' ';
    names += name;
  };
  // This fixed order, not the order of switching, sets the text: red lit before orange still gives
  // "orange red".
  add(orange, "orange");
  add(yellow, "yellow");
  add(red, "red");
  add(white, "white");
  return names;
}

namespace {
// Counts calls, not changes: switching on twice leaves on_calls at 2.
void switch_on(Blinker& b) {
  b.on = true;
  ++b.on_calls;
}
void switch_off(Blinker& b) {
  b.on = false;
  ++b.off_calls;
}
}  // namespace

}  // namespace mc_test

void e70_led_red_blinker_on(void) { mc_test::switch_on(mc_test::g_blinkers.red); }
void e70_led_red_blinker_off(void) { mc_test::switch_off(mc_test::g_blinkers.red); }
void e70_led_orange_blinker_on(void) { mc_test::switch_on(mc_test::g_blinkers.orange); }
void e70_led_orange_blinker_off(void) { mc_test::switch_off(mc_test::g_blinkers.orange); }
void e70_led_yellow_blinker_on(void) { mc_test::switch_on(mc_test::g_blinkers.yellow); }
void e70_led_yellow_blinker_off(void) { mc_test::switch_off(mc_test::g_blinkers.yellow); }
void e70_led_white_blinker_on(void) { mc_test::switch_on(mc_test::g_blinkers.white); }
void e70_led_white_blinker_off(void) { mc_test::switch_off(mc_test::g_blinkers.white); }
