// The motor-control core's settings for the brevant image (SAM4E motor controller, the
// same core as pelorin): read by SAME70_Modules/e70_motor_control/e70_mc_config.h, which
// lists what each value means.  The drive and motor values are those of this image's
// Configuration header (PERIOD_VALUE, BATTERY_VOLTAGE, MOTOR_MAX_PWM_PERCENT,
// PWM_FREQUENCY, NumMotorPolePairs, ENCODER_STEPS_PER_REV, MOTOR_L), written here as
// numbers so that the core's build does not depend on which Configuration.h the include
// path finds first.
#pragma once

#include "compiler.h"

#define E70_MC_PERIOD_VALUE 1000
#define E70_MC_BATTERY_VOLTAGE 13
#define E70_MC_MOTOR_MAX_PWM_PERCENT 90
#define E70_MC_PWM_FREQUENCY 30000
#define E70_MC_POLE_PAIRS 6
#define E70_MC_ENCODER_STEPS_PER_REV 4096
#define E70_MC_MOTOR_L_H 0.148e-3

// Fixed gains for both axes, and the decoupling feed-forward always on (weight 1).  The
// integrators run on while the controller is disengaged.
#define E70_MC_KI_ID_INITIAL 43.6f
#define E70_MC_KP_ID_INITIAL 0.0296f
#define E70_MC_KI_IQ_INITIAL 43.6f
#define E70_MC_KP_IQ_INITIAL 0.0296f
#define E70_MC_KFFD_INITIAL 1.0f
#define E70_MC_KFFQ_INITIAL 1.0f
#define E70_MC_RESET_INTEGRATORS_WHEN_DISENGAGED 0
// Id and Iq also go to the application's globals, which its telemetry sends.
extern float g_motorId;
extern float g_motorIq;
#define E70_MC_ID_OUTPUT g_motorId
#define E70_MC_IQ_OUTPUT g_motorIq

// The SAM4E's one PWM controller, channels 1, 2, 3 for phases A, B, C.
#define E70_MC_DUTY_REG_A REG_PWM_CDTYUPD1
#define E70_MC_DUTY_REG_B REG_PWM_CDTYUPD2
#define E70_MC_DUTY_REG_C REG_PWM_CDTYUPD3

// Six-step current loop: KP = MOTOR_L / TAU with TAU = 10 / PWM_FREQUENCY (0.444), and
// KI = MOTOR_R / MOTOR_L * KP with MOTOR_R 0.218 ohm (654).
#define E70_MC_BC_KP_GAIN 0.444f
#define E70_MC_BC_KI_GAIN 654.0f
// About 2 A through two windings of 0.218 ohm at 13 V.
#define E70_MC_ALIGNMENT_ON_COUNT 67

// This image watches its error line in its own main loop.
#define E70_MC_DRIVE_FAULT_SUPERVISION 0
