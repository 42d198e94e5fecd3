// e70_mc: the motor-control core.  Current control of a three-phase brushless motor by
// field orientation with space-vector modulation, six-step block commutation, and (in
// images that configure it) supervision of the power stage's over-current protection.
//
// Owns: the two FOC integrators and the six-step integrator, the d/q current outputs, the
// current-loop gains and feed-forward weights, the core's current-sample globals, and the
// drive-fault state machine.  Writes: the three phase duty-update registers of the motor's
// PWM channels (value PERIOD_VALUE minus the on-count, always A, B, C) and the low-side
// enable pins of port C; the fault supervision reads and drives PA5, PD19 and reads PA8,
// PC7, PD25.  Every per-image constant comes from e70_mc_config.h.
//
// Contexts:
//   field_oriented_control, block_commutation_control: the PWM interrupt only (they alone
//     touch the integrators).
//   Motor_Commutation_Using_Lookup_Table: the PWM interrupt, and start-up before it runs.
//   e70_mc_set_* and e70_mc_get_*: any context; each is one aligned 32-bit (or smaller)
//     load or store, read once per current-loop call.
//   e70_mc_error_line_update: the scheduler's timed level, once per 1 ms period.
//   e70_mc_reset_controller_fault: the timed level, and once at start-up.
//
// Units: currents A, voltages V, speeds electrical rad/s, times s (ns for the fault
// timing), single precision; duties and on-counts in counts of the PWM channel period.
//
// Failure: nothing is reported by the control paths; out-of-range methods and phases fall
// back to no on-time / free run, outputs are clamped.  The fault supervision shows causes
// on the status LED only; e70_mc_reset_controller_fault returns 1 when re-arming failed.
#pragma once

#include <stdint.h>

#include "compiler.h"
#include "e70_mc_config.h"

// --- Control methods and sectors -----------------------------------------------------

typedef enum {
  BLOCK_COMMUTATION = 0,          // six-step commutation with one current loop
  FOC_SVPWM_MIN_HRMNC_DIST = 1,   // space-vector PWM, zero-vector time split evenly
  FOC_SVPW_MIN_SWTCH_LOSS = 2,    // space-vector PWM without zero-vector time
  FOC_MIN_REFRENCE = 3,           // phase voltages shifted so the lowest is zero
  FOC_AVRG_MIN_MAX_REFRENCE = 4,  // min/max midpoint shifted to half the supply
} MOTOR_CONTROL_METHOD;
typedef uint8_t motor_control_method_t;

// The value is the three-bit sign code of the voltage vector, not the angular order.
typedef enum {
  SVPWM_SECTOR_0_60 = 3,
  SVPWM_SECTOR_60_120 = 2,
  SVPWM_SECTOR_120_180 = 6,
  SVPWM_SECTOR_180_240 = 4,
  SVPWM_SECTOR_240_300 = 5,
  SVPWM_SECTOR_300_360 = 1,
} SVPWM_SECTOR;
typedef uint8_t svpwm_sector_t;

// --- Six-step commutation ------------------------------------------------------------

typedef enum {
  MOTOR_DIRECTION_BACKWARD = 0,
  MOTOR_DIRECTION_FORWARD = 1,
} MOTOR_DIRECTION;
typedef uint8_t motor_direction_t;

typedef enum {
  PHASE1 = 0,  // A against C
  PHASE2 = 1,  // B against C
  PHASE3 = 2,  // B against A
  PHASE4 = 3,  // C against A
  PHASE5 = 4,  // C against B
  PHASE6 = 5,  // A against B
  BRAKE = 6,
  FREE_RUN = 7,
  NO_PHASE = 10,
} MOTOR_PHASE;
typedef uint8_t motor_phase_t;

// Low-side enable pins of port C; a set bit drives that phase's pin high (LOWSIDE_ON).
#define MOTOR_LOWSIDE_A_FLAG (1u << 1)  // PC1
#define MOTOR_LOWSIDE_B_FLAG (1u << 2)  // PC2
#define MOTOR_LOWSIDE_C_FLAG (1u << 3)  // PC3
#define MOTOR_LOWSIDE_PIO_MASK (MOTOR_LOWSIDE_A_FLAG | MOTOR_LOWSIDE_B_FLAG | MOTOR_LOWSIDE_C_FLAG)

// One row of the commutation table.
typedef struct {
  uint32_t motor_low_side;  // pins of MOTOR_LOWSIDE_PIO_MASK driven high
  Bool isPhaseAPwmOn;       // the phase's channel gets the on-count, else no on-time
  Bool isPhaseBPwmOn;
  Bool isPhaseCPwmOn;
} motor_commutation_t;

// --- Shared globals ------------------------------------------------------------------

// Application global (defined by the image): the current loop may drive the motor.
// Written by the offset calibration and by the fault supervision, read by the PWM
// interrupt and once per field_oriented_control call.  One byte, no lock.
extern Bool g_isControllerEngaged;

// Written by the speed estimate (TC4 interrupt); read by the PWM interrupt.  One word.
extern float s_rotorElectricSpeed;
// Written by e70_mc_set_current_command and the outer loop; read by the PWM interrupt.
extern float s_motorCurrentCmd;
// Written by the current sampling (DMA interrupt); read by the PWM interrupt.
extern uint16_t g_a2dLatestSampledDataSet[3];
// Written by the offset calibration (DMA interrupt); read by the PWM interrupt.
extern float g_a2dOffset[3];

// --- Field-oriented control ----------------------------------------------------------

// One current-loop step: Clarke and Park transforms, d and q PI controllers, inverse
// Park and the modulation `motorControlMethod`, ending in three duty-register writes (or
// none, for a zero voltage vector in methods 1 and 2).  `Iabc` are the phase currents
// A, B, C; `encoderCnt` the table index 0..4095.
void field_oriented_control(const float* Iabc, const float Iqref, const int16_t encoderCnt,
                            const float rotorElectricSpeed,
                            motor_control_method_t motorControlMethod);

// Helpers of field_oriented_control, each its own function; the image's own loops (the
// brevant speed loop) use PI_controller too.
float controller_Id(float Id, float Iq, float rotorElectricSpeed);
float controller_Iq(float Id, float Iq, float Iqref, float rotorElectricSpeed);
// PI step with clamping anti-windup: on saturation the integrator rises at most to the
// value that puts the output on the limit and is never moved back.
float PI_controller(float error, float* integratorState, float samplingTime, float Ki, float Kp,
                    float feedforwardTerm, float saturationLimit);
// On-counts of the space-vector methods: [0] shortest, [1] middle, [2] longest.
void get_duty_cycles(float T1, float T2, int16_t* dutyCycles,
                     motor_control_method_t motorControlMethod);
// Rounds half down: truncates toward zero to unsigned (negative and NaN give 0, values
// of 2^32 and above give 0xFFFF) modulo 65536, plus one if the rest is above 0.5.
uint16_t round_int16(float x);

float e70_mc_get_Iq(void);
float e70_mc_get_Id(void);
float e70_mc_get_rotor_electric_speed(void);
uint16_t e70_mc_get_latest_adc_ch(uint8_t channel);  // channel 0..2, unchecked
float e70_mc_get_adc_offset_ch(uint8_t channel);     // channel 0..2, unchecked
void e70_mc_set_current_command(float current);
void e70_mc_set_Ki_Id(float gain);
void e70_mc_set_Kp_Id(float gain);
void e70_mc_set_Ki_Iq(float gain);
void e70_mc_set_Kp_Iq(float gain);
void e70_mc_set_Kffd(float weight);
void e70_mc_set_Kffq(float weight);

// --- Block commutation ---------------------------------------------------------------

// One six-step period: PI on the current error, direction from the sign of its output,
// on-count from its magnitude, step from the rotor position (`encoderCnt`, 0..4095, as a
// float), then the table row.  Results go to the three pointers (the application's
// g_motorDir, g_motorPwm, g_commtnPhsIndex).
void block_commutation_control(float Imotor, float Iref, float encoderCnt,
                               motor_direction_t* motorDir, uint16_t* motorPwm,
                               motor_phase_t* commtnPhsIndex);
float motor_current_controller(float motorCurrentError);
// Segment of the position (0..4095; the caller masks it) in the direction's sequence.
motor_phase_t getCommutationPhaseUsingEncoder(int32_t encoderStep, motor_direction_t direction);
// Applies one table row: low-side pins first, then the duties A, B, C.  Phases 7 and
// above (NO_PHASE included) are free run.
void Motor_Commutation_Using_Lookup_Table(motor_phase_t CommutationPhase, uint16_t motorPWM);

// Applies FREE_RUN with on-count 0 and returns it.
motor_phase_t turn_motor_off(void);
// Applies PHASE1 (current from A to C, which pulls the rotor to a fixed electrical
// angle) with a small on-count and returns it.
motor_phase_t perform_initial_rotor_alignment(void);
// The hall-sensor path: three hall bits as a 3-bit code (U bit 0, V bit 1, W bit 2),
// the step for that code in a direction (FREE_RUN for the invalid codes 0 and 7), and
// Motor_Commutation, which applies a step with the on-count for the direction.
uint8_t getUVW(void);
motor_phase_t getCommutationPhaseUsingUVW(uint8_t uvw, motor_direction_t direction);
void Motor_Commutation(motor_phase_t CommutationPhase, uint16_t motorPWM);

// --- Drive fault supervision ---------------------------------------------------------
#if E70_MC_DRIVE_FAULT_SUPERVISION

#define E70_MC_OVERLOAD_RETRY_TIME_NS 1000000000ULL  // fault to re-arm attempt
#define E70_MC_OVERLOAD_RESET_COUNT_MAX 3            // the overload at which the drive stays off

// One step of the supervision: watch the error line, disengage and show the cause on a
// drop, re-arm one second later; after two successful re-arms the third overload ends it.
void e70_mc_error_line_update(void);
// The re-arm pin sequence.  0: re-armed; 1: a fault line is still low (nothing touched)
// or a pin did not follow within its poll budget (the pins are put back as they were).
uint8_t e70_mc_reset_controller_fault(void);

#endif
