// Configuration of the motor-control core.  The image being built supplies its values in
// its own e70_mc_image_config.h (found through the image's include folders); this header
// checks that every value is there and derives the core's constants from them, so the
// algorithms are one text for every image.
//
// What an image supplies (all compile-time):
//   E70_MC_PERIOD_VALUE            period register of the centre-aligned phase channels
//   E70_MC_BATTERY_VOLTAGE         supply assumed by the modulation, V (integer)
//   E70_MC_MOTOR_MAX_PWM_PERCENT   highest on-time of the controllers, percent of the period
//   E70_MC_PWM_FREQUENCY           current-loop rate, Hz
//   E70_MC_POLE_PAIRS              pole pairs (the sine/cosine tables are made for it)
//   E70_MC_ENCODER_STEPS_PER_REV   encoder counts per motor revolution
//   E70_MC_MOTOR_L_H               phase inductance, H, as a double (feed-forward products
//                                  are formed in double precision)
//   E70_MC_KI_ID_INITIAL ... E70_MC_KP_IQ_INITIAL, E70_MC_KFFD_INITIAL, E70_MC_KFFQ_INITIAL
//                                  FOC gains and feed-forward weights at reset (an image
//                                  whose gains are fixed never calls the setters)
//   E70_MC_RESET_INTEGRATORS_WHEN_DISENGAGED   1: clear the FOC integrators on every call
//                                  made while g_isControllerEngaged is false
//   E70_MC_ID_OUTPUT, E70_MC_IQ_OUTPUT         optional: application float globals that
//                                  also receive Id and Iq (the module keeps its own copy,
//                                  which e70_mc_get_Id / e70_mc_get_Iq return)
//   E70_MC_DUTY_REG_A/B/C          the phase channels' duty-update registers
//   E70_MC_BC_KP_GAIN, E70_MC_BC_KI_GAIN       six-step current-loop gains
//   E70_MC_ALIGNMENT_ON_COUNT      on-count of perform_initial_rotor_alignment
//   E70_MC_DRIVE_FAULT_SUPERVISION 1 when the image runs the power-stage supervision; it
//                                  then also gives the pin masks below
//   E70_MC_ERROR_LINE_MASK (PA5), E70_MC_FAULT_BATTERY_POS_MASK (PA8),
//   E70_MC_FAULT_BATTERY_NEG_MASK (PC7), E70_MC_FAULT_MOTOR_MASK (PD25),
//   E70_MC_REARM_LINE_MASK (PD19)
//   E70_MC_BACK_EMF_V_PER_RAD_S    the motor's back-EMF, V (phase peak, the q-axis
//                                  voltage of the amplitude-invariant frame) per
//                                  electrical rad/s: the voltage the integrators start
//                                  from when the supervision engages the loop again
#pragma once

#include "e70_mc_image_config.h"

#if !defined(E70_MC_PERIOD_VALUE) || !defined(E70_MC_BATTERY_VOLTAGE) ||        \
    !defined(E70_MC_MOTOR_MAX_PWM_PERCENT) || !defined(E70_MC_PWM_FREQUENCY) || \
    !defined(E70_MC_POLE_PAIRS) || !defined(E70_MC_ENCODER_STEPS_PER_REV) ||    \
    !defined(E70_MC_MOTOR_L_H)
#error "e70_mc_image_config.h lacks a drive constant (period, supply, PWM, motor)"
#endif
#if !defined(E70_MC_KI_ID_INITIAL) || !defined(E70_MC_KP_ID_INITIAL) || \
    !defined(E70_MC_KI_IQ_INITIAL) || !defined(E70_MC_KP_IQ_INITIAL) || \
    !defined(E70_MC_KFFD_INITIAL) || !defined(E70_MC_KFFQ_INITIAL) ||   \
    !defined(E70_MC_RESET_INTEGRATORS_WHEN_DISENGAGED)
#error "e70_mc_image_config.h lacks a field-oriented control setting"
#endif
#if defined(E70_MC_ID_OUTPUT) != defined(E70_MC_IQ_OUTPUT)
#error "e70_mc_image_config.h gives one of E70_MC_ID_OUTPUT, E70_MC_IQ_OUTPUT without the other"
#endif
#if !defined(E70_MC_DUTY_REG_A) || !defined(E70_MC_DUTY_REG_B) || !defined(E70_MC_DUTY_REG_C)
#error "e70_mc_image_config.h lacks the duty-update registers"
#endif
#if !defined(E70_MC_BC_KP_GAIN) || !defined(E70_MC_BC_KI_GAIN) || \
    !defined(E70_MC_ALIGNMENT_ON_COUNT)
#error "e70_mc_image_config.h lacks a block-commutation setting"
#endif
#if !defined(E70_MC_DRIVE_FAULT_SUPERVISION)
#error "e70_mc_image_config.h must say whether the drive-fault supervision is built"
#endif
#if E70_MC_DRIVE_FAULT_SUPERVISION &&                                                \
    (!defined(E70_MC_ERROR_LINE_MASK) || !defined(E70_MC_FAULT_BATTERY_POS_MASK) ||  \
     !defined(E70_MC_FAULT_BATTERY_NEG_MASK) || !defined(E70_MC_FAULT_MOTOR_MASK) || \
     !defined(E70_MC_REARM_LINE_MASK))
#error "e70_mc_image_config.h lacks a pin of the drive-fault supervision"
#endif
#if E70_MC_DRIVE_FAULT_SUPERVISION && !defined(E70_MC_BACK_EMF_V_PER_RAD_S)
#error "e70_mc_image_config.h lacks the motor's back-EMF constant for the re-engagement"
#endif

// --- Constants of the algorithms, derived from the image's values -----------------------
// Each is a single-precision value formed exactly as written (the results of the
// current loop are compared bit for bit between builds).

#define ONE_THIRD 0.33333334f
#define SQRT3 1.7320508f
#define INV_SQRT3 0.57735026f

// Volts of the alpha/beta frame to counts of the space-vector times.
#define THREE_HALVES_PWMPRID_VdcINV (1.5f * E70_MC_PERIOD_VALUE / E70_MC_BATTERY_VOLTAGE)
#define HALF_SQRT3_PWMPRID_VdcINV (SQRT3 * 0.5f * E70_MC_PERIOD_VALUE / E70_MC_BATTERY_VOLTAGE)
#define SQRT3_PWMPRD_VdcINV (SQRT3 * E70_MC_PERIOD_VALUE / E70_MC_BATTERY_VOLTAGE)
// Phase volts to counts.
#define PWMPRD_OVER_BATTERY_VOLTAGE ((float)E70_MC_PERIOD_VALUE / E70_MC_BATTERY_VOLTAGE)

#ifndef MOTOR_MAX_PWM
#define MOTOR_MAX_PWM (E70_MC_MOTOR_MAX_PWM_PERCENT * E70_MC_PERIOD_VALUE / 100)
#endif
static_assert(MOTOR_MAX_PWM == E70_MC_MOTOR_MAX_PWM_PERCENT * E70_MC_PERIOD_VALUE / 100,
              "highest on-count of the controllers");
// Limit of each FOC axis voltage: the largest on-time as volts, over sqrt(3).
#define E70_MC_SATURATION_LIMIT \
  ((float)MOTOR_MAX_PWM * E70_MC_BATTERY_VOLTAGE / E70_MC_PERIOD_VALUE / SQRT3)

// The FOC step in single precision; the six-step integrator uses the double value.
#define E70_MC_FOC_SAMPLING_TIME_S ((float)(1.0 / E70_MC_PWM_FREQUENCY))
#define E70_MC_BC_SAMPLING_TIME_S (1.0 / E70_MC_PWM_FREQUENCY)

// Six-step terminal-voltage limit and volts-to-counts factor, in integer arithmetic.
#define E70_MC_BC_MAX_TERMINAL_VOLTAGE \
  (MOTOR_MAX_PWM * E70_MC_BATTERY_VOLTAGE / E70_MC_PERIOD_VALUE)
#define MOTOR_VLOT2PWM_SCALE_FACTOR (E70_MC_PERIOD_VALUE / E70_MC_BATTERY_VOLTAGE)

// Six-step: the mean back-EMF between the two conducting terminals over a 60-degree
// segment, 3 sqrt(3) / pi times the phase peak.
#define E70_MC_BC_BACK_EMF_V_PER_RAD_S (1.6539867f * E70_MC_BACK_EMF_V_PER_RAD_S)

// Entries of sinTbl and cosTbl: one per encoder count, and the first repeated at the end.
#define E70_MC_SINCOS_TABLE_LENGTH (E70_MC_ENCODER_STEPS_PER_REV + 1)
