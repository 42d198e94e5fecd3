// Priorities: the image's four handlers keep the reset priority, so none pre-empts
// another, on the virtual chip as on the board: a run with all four busy (a stiff move,
// read-outs at 30 kHz, the 5 kHz loop and a fault blink) has no handler entered inside
// another.
#include "brevant_scenario.h"

namespace brevant_scenario {
namespace {

TEST_F(BrevantScenario, TheFourHandlersKeepTheResetPriorityAndNeverNest) {
  start_engaged();
  debounced_press();                        // the stiff move keeps TC4 and PWM busy
  board().set_error_line_pulled_low(true);  // and TC3 blinks
  run_for_ms(1200);
  for (unsigned irq : {kSpiIrq, kTc3Irq, kTc4Irq, kPwmIrq}) {
    EXPECT_TRUE(chip().nvic().enabled(irq)) << "IRQ " << irq;
    EXPECT_EQ(chip().nvic().priority_register(16 + irq), 0u) << "IRQ " << irq;
    EXPECT_GT(handler_entries(irq), 0u) << "IRQ " << irq;
  }
  EXPECT_GT(handler_entries(kPwmIrq), 30000u);
  EXPECT_TRUE(nested_entries().empty()) << nested_entries().front();
}

}  // namespace
}  // namespace brevant_scenario
