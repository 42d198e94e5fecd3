#include "tavrin_interrupts.h"

#include <stdint.h>

#include "chip.h"
#include "e70_scheduler.h"
#include "e70_xadc.h"
#include "nvic.h"

namespace {
// Levels on the chip's three priority bits, 0 most urgent.
constexpr uint32_t kGmacPriority = 3;
constexpr uint32_t kWatchdogPriority = 6;
constexpr uint32_t kPwm0Priority = 0;
constexpr uint32_t kXdmacPriority = 1;  // the converter module lowers it to 2
}  // namespace

void tavrin_interrupts_init(void) {
  NVIC_ClearPendingIRQ(GMAC_IRQn);
  NVIC_ClearPendingIRQ(WDT_IRQn);
  NVIC_SetPriority(GMAC_IRQn, kGmacPriority);
  NVIC_SetPriority(WDT_IRQn, kWatchdogPriority);
  NVIC_SetPriority(PWM0_IRQn, kPwm0Priority);
  NVIC_SetPriority(XDMAC_IRQn, kXdmacPriority);
  NVIC_EnableIRQ(GMAC_IRQn);
  NVIC_EnableIRQ(WDT_IRQn);
}

// The status reads below are reads for their side effect: the value is converted so that
// the read takes place in both builds, then discarded.

extern "C" void GMAC_Handler(void) { e70_sched_gmac_irq_handler(GMAC->GMAC_ISR); }

extern "C" void PendSV_Handler(void) {
  while (e70_sched_background_run()) {
  }
}

extern "C" void WDT_Handler(void) {
  (void)static_cast<uint32_t>(WDT->WDT_SR);  // clears the expiry flag
  e70_sched_watchdog_isr();
}

extern "C" void PWM0_Handler(void) {
  e70_xadc_pwm0_js_irq();
  (void)static_cast<uint32_t>(PWM0->PWM_ISR1);  // clears the period flag
}

extern "C" void XDMAC_Handler(void) {
  (void)static_cast<uint32_t>(XDMAC->XDMAC_GIS);
  e70_xadc_xdmac_js_irq();
}
