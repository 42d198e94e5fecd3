// The outer control arithmetic of the brevant image: the speed estimate from encoder edge
// times, the joint-limit decision with its hysteresis, the position loop, the speed loop
// and the current-command limit.  Nothing here touches a register: the captures come in
// as values and the one time-base read the estimate may need comes through a function
// the caller passes, so all of it can be run and tested as arithmetic.
//
// Context: TC4_Handler (5 kHz) only; the statics of the speed estimate and the speed
// loop's integrator belong to it.  The gain set it reads (g_kp_position, g_kp_speedLoop,
// g_ki_speedLoop) is written by the main level, one aligned word each.
// Units: positions in encoder counts or motor-shaft rad, speeds electrical rad/s in and
// mechanical rad/s between the loops, times in 60 MHz capture ticks, currents A.
#pragma once

#include <stdint.h>

#include "compiler.h"

// The edge captures of one speed-estimate pass: RA and RB of the two capture channels
// (encoder line A on TC0 channel 1, line B on channel 2) and the new-value flags
// (TC_SR_LDRAS, TC_SR_LDRBS) seen in their status words.
typedef struct {
  uint32_t phA_ra, phA_rb;
  uint32_t phB_ra, phB_rb;
  uint32_t phA_status, phB_status;
} encoder_edge_captures_t;

// Ticks between two captures of a counter that wraps at 0xFFFFFFFF: tEncdrEdge -
// tFirstEdge when tEncdrEdge is later, else one less (modulo 2^32).
uint32_t get_interval(uint32_t tEncdrEdge, uint32_t tFirstEdge);

// One speed-estimate step on the captures and the present decoder count: writes
// g_rotorElectricSpeed and g_prevEncdrCnt.  `read_capture_time_base` (the 60 MHz count
// of TC0 channel 1) is called only when no edge has come for ENCODER_EDGE_TIMEOUT_CALLS
// passes, when the speed is set to 0 and the next interval starts from that time.
void estimate_motor_speed(const encoder_edge_captures_t* captures, int32_t encoderCnt,
                          uint32_t (*read_capture_time_base)(void));
// The count change of one estimate step, widened by one count beyond +-18.2
// (MAX_ENCODER_STEPS_PER_PWM_CYCLE, compared in double precision).
int32_t widen_count_change(int32_t deltaEncdrCnt);

// What the joint-limit check does with the drive.
typedef enum {
  JOINT_LIMIT_KEEP,       // engaged inside the limits, or disengaged outside the band
  JOINT_LIMIT_DISENGAGE,  // engaged and past +-78506 counts: free run
  JOINT_LIMIT_ENGAGE,     // disengaged and back inside +-71963 counts
} joint_limit_action_t;
joint_limit_action_t joint_limit_action(Bool isControllerEngaged, int32_t encoderCnt);

// g_kp_position * (positionSetPoint - encoderCnt * 2 pi / 4096): motor-shaft speed
// set-point, rad/s.
float run_position_loop_controller(float positionSetPoint, int32_t encoderCnt);
// PI on (speedSetPoint - rotorElectricSpeed / 6), 0.2 ms step, output limit 837.758:
// the current command, A.
float run_speed_loop_controller(float speedSetPoint, float rotorElectricSpeed);
// Clamps g_motorCurrentCmd to +-MAX_MOTOR_CURRENT.
void limit_current_command(void);
