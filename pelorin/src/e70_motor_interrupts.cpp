/*
 * Gives five interrupts their priorities at start-up but enables only GMAC and WDT, whose
 * handlers, like PendSV's, just call into the scheduler.
 */
#include "e70_motor_interrupts.h"

#include "chip.h"
#include "e70_scheduler.h"
#include "nvic.h"

void e70_motor_interrupts_init(void) {
  NVIC_ClearPendingIRQ(GMAC_IRQn);
  NVIC_ClearPendingIRQ(WDT_IRQn);
  NVIC_ClearPendingIRQ(XDMAC_IRQn);
  NVIC_ClearPendingIRQ(PWM0_IRQn);
  NVIC_ClearPendingIRQ(TC4_IRQn);
  // Priority bytes: the level times 32 (three implemented bits).
  NVIC->IP[GMAC_IRQn] = 0x60;
  NVIC->IP[WDT_IRQn] = 0xC0;
  NVIC->IP[XDMAC_IRQn] = 0x20;
  NVIC->IP[PWM0_IRQn] = 0x00;
  NVIC->IP[TC4_IRQn] = 0xE0;
  // XDMAC, TC4 and PWM0 are not enabled here; the drive set-up does that once each peripheral is
  // configured.
  NVIC_EnableIRQ(GMAC_IRQn);
  NVIC_EnableIRQ(WDT_IRQn);
}

extern "C" void GMAC_Handler(void) { e70_sched_gmac_irq_handler(GMAC->GMAC_ISR); }

extern "C" void PendSV_Handler(void) {
  while (e70_sched_background_run()) {
  }
}

extern "C" void WDT_Handler(void) {
  (void)reg_read(WDT->WDT_SR);
  e70_sched_watchdog_isr();
}
