// Test firmware for the e70_xadc tests: the two interrupt vectors with the bodies the joint
// board gives them, counted, and a red blinker that records its calls.
#include "chip.h"
#include "e70_led.h"
#include "e70_xadc.h"
#include "xadc_test_hooks.h"

volatile uint32_t g_xadc_test_pwm_interrupts = 0;
volatile uint32_t g_xadc_test_exchanges = 0;
volatile bool g_xadc_test_mc_mode = false;
void (*volatile g_xadc_test_after_exchange)(void) = nullptr;
volatile uint32_t g_xadc_test_red_blinker_calls = 0;
volatile uint32_t g_xadc_test_red_blinker_limit = 0;

extern "C" void PWM0_Handler(void) {
  g_xadc_test_pwm_interrupts = g_xadc_test_pwm_interrupts + 1;
  if (g_xadc_test_mc_mode)
    e70_xadc_pwm0_mc_irq();
  else
    e70_xadc_pwm0_js_irq();
  (void)static_cast<uint32_t>(PWM0->PWM_ISR1);  // clears the period flag
}

extern "C" void XDMAC_Handler(void) {
  (void)static_cast<uint32_t>(XDMAC->XDMAC_GIS);
  if (g_xadc_test_mc_mode)
    e70_xadc_xdmac_mc_irq();
  else
    e70_xadc_xdmac_js_irq();
  g_xadc_test_exchanges = g_xadc_test_exchanges + 1;
  if (g_xadc_test_after_exchange != nullptr) g_xadc_test_after_exchange();
}

void e70_led_red_blinker_on(void) {
  g_xadc_test_red_blinker_calls = g_xadc_test_red_blinker_calls + 1;
  if (g_xadc_test_red_blinker_limit != 0 &&
      g_xadc_test_red_blinker_calls >= g_xadc_test_red_blinker_limit)
    throw RedBlinkerLimit{};
}
