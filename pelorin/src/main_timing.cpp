// The free-running timer's deadlines, its compare interrupts and the user-switch
// debouncer they time.
//
// TC3 ch0 (low half) and ch1 (high half) form one 32-bit count of MCK/128 ticks.  A
// deadline puts its low half in ch0's RB and its high half in ch1's RB; a short one fires
// on ch0's RB compare, a long one first on ch1's (high half reached), then on ch0's.
// TC9_Handler and TC10_Handler run at priority 0; the debounce state is shared with
// check_user_switch at main level, which only starts a debounce when none is running.
#include <stdio.h>

#include "chip.h"
#include "conf_board.h"
#include "main.h"
#include "e70_mc.h"
#include "e70_qdc.h"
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

// --- The 5 kHz loop: speed estimate from encoder edge times, command limit ------------

namespace {

constexpr uint32_t kCaptureWrapSlack = 4999;  // a capture this low after a wrap is newer
constexpr unsigned kSettlePasses = 3;

struct EdgeCaptures {
  uint32_t a_status = 0, b_status = 0;
  uint32_t a_ra = 0, a_rb = 0, b_ra = 0, b_rb = 0;
};

uint64_t capture_time(uint64_t overflows, uint32_t capture, uint32_t status) {
  capture &= 0xFFFFu;
  if ((status & TC_SR_COVFS) && capture <= kCaptureWrapSlack) return overflows + 0x10000u + capture;
  return overflows + capture;
}

}  // namespace

float read_motor_position_estimate_motor_speed(void) {
  static uint64_t s_numTmrOverflows = 0;
  static uint64_t s_previous_edge_time = 0;
  static uint64_t s_prevEncoderCnt = 0;
  static float s_prevSpeed = 0;

  uint32_t position = TC2->TC_CHANNEL[0].TC_CV & 0xFFFu;
  const uint32_t encPhA_Time_Read = TC0->TC_CHANNEL[1].TC_CV & 0xFFFFu;
  EdgeCaptures edges;
  edges.a_status = TC0->TC_CHANNEL[1].TC_SR;
  edges.b_status = TC0->TC_CHANNEL[2].TC_SR;
  uint32_t qdStatus = TC2->TC_QISR;

  // The settle loop tests fresh status words each pass; the load flags that name the
  // captures used are those of the last pass that read them (the fresh words after it
  // carry no loads, or loads whose captures were not read), with every overflow seen.
  bool edges_found = false;
  uint32_t tested_a = edges.a_status;
  uint32_t tested_b = edges.b_status;
  for (unsigned pass = 0; pass < kSettlePasses; ++pass) {
    if (!((tested_a | tested_b) & (TC_SR_LDRAS | TC_SR_LDRBS))) break;
    edges_found = true;
    edges.a_status = tested_a;
    edges.b_status = tested_b;
    edges.a_ra = TC0->TC_CHANNEL[1].TC_RA;
    edges.a_rb = TC0->TC_CHANNEL[1].TC_RB;
    edges.b_ra = TC0->TC_CHANNEL[2].TC_RA;
    edges.b_rb = TC0->TC_CHANNEL[2].TC_RB;
    qdStatus |= TC2->TC_QISR;
    position = TC2->TC_CHANNEL[0].TC_CV & 0xFFFu;
    tested_a = TC0->TC_CHANNEL[1].TC_SR | (tested_a & TC_SR_COVFS);
    tested_b = TC0->TC_CHANNEL[2].TC_SR | (tested_b & TC_SR_COVFS);
  }
  edges.a_status |= tested_a & TC_SR_COVFS;
  edges.b_status |= tested_b & TC_SR_COVFS;

  const uint16_t encoderCnt = e70_qdc_correction_update((uint16_t)position);
  float magnitude;
  if (!edges_found) {
    const uint64_t currentTime =
        capture_time(s_numTmrOverflows, encPhA_Time_Read, edges.a_status);
    const uint64_t deltaT = currentTime - s_previous_edge_time;
    const float decayed = 287621.0f / (float)deltaT;
    if (decayed <= s_prevSpeed) s_prevSpeed = decayed;
    magnitude = s_prevSpeed;
  } else if (qdStatus & TC_QISR_DIRCHG) {
    s_prevEncoderCnt = encoderCnt;
    s_previous_edge_time = 0;
    s_prevSpeed = 0;
    magnitude = 0;
  } else {
    uint64_t latest_edge_time = 0;
    auto consider = [&](uint32_t status, uint32_t flag, uint32_t capture, uint32_t own_status) {
      if (!(status & flag)) return;
      const uint64_t t = capture_time(s_numTmrOverflows, capture, own_status);
      if (t > latest_edge_time) latest_edge_time = t;
    };
    consider(edges.a_status, TC_SR_LDRAS, edges.a_ra, edges.a_status);
    consider(edges.a_status, TC_SR_LDRBS, edges.a_rb, edges.a_status);
    consider(edges.b_status, TC_SR_LDRAS, edges.b_ra, edges.b_status);
    consider(edges.b_status, TC_SR_LDRBS, edges.b_rb, edges.b_status);
    const uint64_t deltaT = latest_edge_time - s_previous_edge_time;
    const uint32_t previous = (uint32_t)s_prevEncoderCnt;
    const uint32_t d = (qdStatus & TC_QISR_DIR) ? ((previous - encoderCnt) & 0xFFFu)
                                                : ((encoderCnt - previous) & 0xFFFu);
    const uint32_t scaled = d * (uint32_t)ROTOR_ELECT_SPEED_SCALE_FACTOR;
    magnitude = deltaT == 0 ? 0.0f : (float)(scaled / deltaT);
    s_previous_edge_time = latest_edge_time;
    s_prevEncoderCnt = encoderCnt;
    s_prevSpeed = magnitude;
  }
  if (edges.a_status & TC_SR_COVFS) s_numTmrOverflows += 0x10000u;
  return (qdStatus & TC_QISR_DIR) ? -magnitude : magnitude;
}

void limit_current_command(void) {
  if (s_motorCurrentCmd > MAX_MOTOR_CURRENT) s_motorCurrentCmd = MAX_MOTOR_CURRENT;
  else if (s_motorCurrentCmd < -MAX_MOTOR_CURRENT) s_motorCurrentCmd = -MAX_MOTOR_CURRENT;
}

extern "C" void TC4_Handler(void) {
  (void)tc_get_status(TC1, 1);
  s_rotorElectricSpeed = read_motor_position_estimate_motor_speed();
  toggle_watchdog_pin();
  limit_current_command();
  if (DACC->DACC_ISR & DACC_ISR_TXRDY1)
    DACC->DACC_CDR[DACC_CHANNEL_MOTOR_CURRENT_LIMIT] = DACC_MOTOR_PHASE_CURRENT_LIMIT;
}
