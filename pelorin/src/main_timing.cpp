// The free-running timer's deadlines, its compare interrupts and the user-switch
// debouncer they time.
//
// TC3 ch0 (low half) and ch1 (high half) form one 32-bit count of MCK/128 ticks.  A
// deadline puts its low half in ch0's RB and its high half in ch1's RB; a short one fires
// on ch0's RB compare, a long one first on ch1's (high half reached), then on ch0's.
// TC9_Handler and TC10_Handler run at priority 0; the debounce state is shared with
// check_user_switch at main level, which only starts a debounce when none is running.
#include "chip.h"
#include "conf_board.h"
#include "main.h"
#include "tc.h"

namespace {

uint32_t low_count() { return TC3->TC_CHANNEL[0].TC_CV & 0xFFFFu; }
uint32_t high_count() { return TC3->TC_CHANNEL[1].TC_CV & 0xFFFFu; }

bool switch_reads_low() { return (PIOC->PIO_PDSR & BOARD_PIN_MASK(SW_PUSH_BUTTON_GPIO)) == 0; }

}  // namespace

timerSize_t write_32bits_free_running_timer_rb(uint32_t count) {
  (void)tc_get_status(TC3, 0);
  (void)tc_get_status(TC3, 1);
  const uint32_t end_time = low_count() + count;
  TC3->TC_CHANNEL[0].TC_RB = end_time & 0xFFFFu;
  TC3->TC_CHANNEL[1].TC_RB = (high_count() + (end_time >> 16)) & 0xFFFFu;
  return count > 0xFFFFu ? timerSize32bits : timerSize16bits;
}

void enable_32bits_free_running_timer_rb_compare_interrupt(timerSize_t timerSize) {
  if (timerSize == timerSize32bits) {
    tc_disable_interrupt(TC3, 0, TC_IER_CPBS);
    tc_enable_interrupt(TC3, 1, TC_IER_CPBS);
  } else {
    tc_disable_interrupt(TC3, 1, TC_IER_CPBS);
    tc_enable_interrupt(TC3, 0, TC_IER_CPBS);
  }
}

void disable_free_running_timer_rb_compare_interrupt(void) {
  tc_disable_interrupt(TC3, 0, TC_IER_CPBS);
  tc_disable_interrupt(TC3, 1, TC_IER_CPBS);
}

Bool is_32bits_free_running_timer_rb_compare_set(void) {
  const bool high_reached = high_count() >= (TC3->TC_CHANNEL[1].TC_RB & 0xFFFFu);
  const bool low_reached = low_count() >= (TC3->TC_CHANNEL[0].TC_RB & 0xFFFFu);
  return high_reached && low_reached;
}

extern "C" void TC9_Handler(void) {
  puts("9");
  (void)tc_get_status(TC3, 0);
  if (!g_debouncingInEffect) {
    disable_free_running_timer_rb_compare_interrupt();
    return;
  }
  if (!switch_reads_low()) {
    disable_free_running_timer_rb_compare_interrupt();
    g_debouncingInEffect = false;
    g_isKeyPressed = false;
    return;
  }
  const uint32_t remaining = g_debounceCntr;
  g_debounceCntr = remaining - 1;
  if (remaining != 0) {
    (void)write_32bits_free_running_timer_rb(COUNT_40msec);
    enable_32bits_free_running_timer_rb_compare_interrupt(timerSize16bits);
    return;
  }
  disable_free_running_timer_rb_compare_interrupt();
  g_debouncingInEffect = false;
  g_isKeyPressed = true;
}

extern "C" void TC10_Handler(void) {
  puts("1");
  (void)tc_get_status(TC3, 1);
  if (low_count() < (TC3->TC_CHANNEL[0].TC_RB & 0xFFFFu)) {
    (void)tc_get_status(TC3, 0);
    enable_32bits_free_running_timer_rb_compare_interrupt(timerSize16bits);
  } else {
    TC9_Handler();
  }
}

void run_debouncer(void) {
  (void)write_32bits_free_running_timer_rb(COUNT_40msec);
  enable_32bits_free_running_timer_rb_compare_interrupt(timerSize16bits);
  puts("A");
  g_debounceCntr = 5;
  g_debouncingInEffect = true;
}

void check_user_switch(void) {
  if (switch_reads_low() && !g_debouncingInEffect) run_debouncer();
}
