// The three exception handlers that feed the scheduler, with the bodies the applications
// give them, built as firmware.  The entry counters let tests see how often each ran.
#include "chip.h"
#include "e70_scheduler.h"

volatile uint32_t g_test_gmac_handler_entries = 0;
volatile uint32_t g_test_wdt_handler_entries = 0;
volatile uint32_t g_test_pendsv_handler_entries = 0;

extern "C" void GMAC_Handler(void) {
  g_test_gmac_handler_entries = g_test_gmac_handler_entries + 1;
  e70_sched_gmac_irq_handler(GMAC->GMAC_ISR);
}

extern "C" void WDT_Handler(void) {
  g_test_wdt_handler_entries = g_test_wdt_handler_entries + 1;
  // Reading the status clears the expiry flag (a value, not a discarded expression: the
  // host build reads a register only where its value is used).
  const uint32_t status = WDT->WDT_SR;
  (void)status;
  e70_sched_watchdog_isr();
}

extern "C" void PendSV_Handler(void) {
  g_test_pendsv_handler_entries = g_test_pendsv_handler_entries + 1;
  while (e70_sched_background_run()) {
  }
}
