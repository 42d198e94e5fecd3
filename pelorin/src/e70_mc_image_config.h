// The motor-control core's settings for the pelorin image (SAM E70 motor controller):
// read by SAME70_Modules/e70_motor_control/e70_mc_config.h, which lists what each value
// means.  Drive and motor constants come from Configuration.h, pins from conf_board.h.
#pragma once

#include "Configuration.h"
#include "compiler.h"
#include "conf_board.h"

#define E70_MC_PERIOD_VALUE PERIOD_VALUE
#define E70_MC_BATTERY_VOLTAGE BATTERY_VOLTAGE
#define E70_MC_MOTOR_MAX_PWM_PERCENT MOTOR_MAX_PWM_PERCENT
#define E70_MC_PWM_FREQUENCY PWM_FREQUENCY
#define E70_MC_POLE_PAIRS NumMotorPolePairs
#define E70_MC_ENCODER_STEPS_PER_REV ENCODER_STEPS_PER_REV
// Configuration.h holds MOTOR_L as a float; the feed-forward products are formed in
// double precision with the inductance's own value.
#define E70_MC_MOTOR_L_H 0.0001125
static_assert(static_cast<float>(E70_MC_MOTOR_L_H) == MOTOR_L, "one phase inductance");

// Gains the host may change at run time (telemetry commands); the feed-forward terms stay
// off until it sets their weights.
#define E70_MC_KI_ID_INITIAL 1800.0f
#define E70_MC_KP_ID_INITIAL 0.5f
#define E70_MC_KI_IQ_INITIAL 1800.0f
#define E70_MC_KP_IQ_INITIAL 0.5f
#define E70_MC_KFFD_INITIAL 0.0f
#define E70_MC_KFFQ_INITIAL 0.0f
#define E70_MC_RESET_INTEGRATORS_WHEN_DISENGAGED 1

// PWM0 channels 1, 2, 3 drive phases A, B, C.
#define E70_MC_DUTY_REG_A REG_PWM0_CDTYUPD1
#define E70_MC_DUTY_REG_B REG_PWM0_CDTYUPD2
#define E70_MC_DUTY_REG_C REG_PWM0_CDTYUPD3

// Six-step current loop: KP = MOTOR_L / TAU with TAU = 10 / PWM_FREQUENCY, and
// KI = MOTOR_R / MOTOR_L * KP.
#define E70_MC_BC_KP_GAIN 0.28125f
#define E70_MC_BC_KI_GAIN 136.5f
// About 1.8 A through two windings of 0.0546 ohm at 20 V: enough to pull the rotor to
// the step's angle without heating the stage.
#define E70_MC_ALIGNMENT_ON_COUNT 10

#define E70_MC_DRIVE_FAULT_SUPERVISION 1
#define E70_MC_ERROR_LINE_MASK BOARD_PIN_MASK(MOTOR_DRIVE_ERROR_GPIO)
#define E70_MC_FAULT_BATTERY_POS_MASK BOARD_PIN_MASK(BATRY_CRNT_FAULT_POS_GPIO)
#define E70_MC_FAULT_BATTERY_NEG_MASK BOARD_PIN_MASK(BATRY_CRNT_FAULT_NEG_GPIO)
#define E70_MC_FAULT_MOTOR_MASK BOARD_PIN_MASK(MOTOR_CRNT_FAULT_GPIO)
#define E70_MC_REARM_LINE_MASK BOARD_PIN_MASK(MOTOR_WDG_GPIO)
#define E70_MC_BACK_EMF_V_PER_RAD_S MOTOR_BACK_EMF_CONSTANT
static_assert(E70_MC_FAULT_BATTERY_POS_MASK == 0x100u, "PA8");
static_assert(E70_MC_FAULT_BATTERY_NEG_MASK == 0x80u, "PC7");
static_assert(E70_MC_FAULT_MOTOR_MASK == 0x2000000u, "PD25");
