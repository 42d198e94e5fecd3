// The drive of the brevant image: the timer/counter set-up of the drive (5 kHz loop
// timer, quadrature decoder, encoder edge capture, conversion-pulse timer), the external
// current converter read over the SPI port by its PDC, and the four interrupt-level
// steps: PWM_Handler (read-out start, rotor count, current loop), SPI_Handler (samples,
// offset learning), TC4_Handler (speed estimate, joint limits, position and speed loops,
// telemetry), and the joint-limit check.
//
// Owns: SPI and its PDC; TC0 (channels 0..2), TC1 channel 1 (TC4), TC2 channels 0 and 1 (the
// decoder); the PWM interrupt.  The motor core (e70_mc) writes the phase duties and low-side pins.
// Contexts: config_* run once at main level from config_motor_drive; the handlers keep
// the reset priority and never pre-empt each other.
// Units: currents A, speeds electrical rad/s, positions in encoder counts (4096 per
// motor revolution, not reduced to one revolution).
#pragma once

#include <stdint.h>

#include "Configuration.h"
#include "chip.h"
#include "compiler.h"
#include "e70_mc.h"

// --- Globals (who writes them: see each line) --------------------------------------
extern uint16_t g_a2d_pdc_rxtx_buffer[A2D_READOUT_WORDS];         // the PDC; read by SPI_Handler
extern uint16_t g_a2d_dummy_read_buff[A2D_NUM_FINAL_DUMMY_READ];  // the PDC
extern uint32_t g_adcOffsetDataCntr;                              // SPI_Handler
extern Bool g_isA2dOffsetCalculated;          // config_motor_drive (false), SPI_Handler (true)
extern Bool g_isPreviousSpiTransferDone;      // PWM_Handler (false), SPI_Handler (true)
extern Pdc* g_p_spi_pdc;                      // init_pdc_spi_rxtx
extern int32_t g_encoderCnt;                  // PWM_Handler and TC4_Handler, same register
extern int32_t g_prevEncdrCnt;                // config_motor_drive, TC4_Handler
extern int16_t g_commutationZeroAngleOffset;  // set_commutation_zero_angle_offset
extern float g_rotorElectricSpeed;            // TC4_Handler; read by PWM_Handler
extern float g_motorCurrentCmd;               // TC4_Handler; read by PWM_Handler
extern Bool g_isControllerEngaged;            // check_joint_limits (TC4)
extern float g_motorIq;                       // field_oriented_control (PWM)
extern float g_motorId;                       // field_oriented_control (PWM)
extern motor_control_method_t g_motorControlMethod;  // nothing at run time
extern motor_direction_t g_motorDir;                 // block commutation, through a pointer
extern motor_phase_t g_commtnPhsIndex;               // config_motor_drive, joint limits, six-step
extern uint16_t g_motorPwm;                          // config_motor_drive (0), six-step

// --- Drive set-up (main level) ---------------------------------------------------------
void config_motor_drive(void);
void config_velocity_position_loop_update_timer(void);
void config_tc_quad_decoder(void);
void config_tc_capture_quadenc_pha_phb_time(void);
void config_tc_drive_a2d_convert(void);
void config_pdc_and_spi_for_a2d_readings(void);
void spi_init_for_adc(void);
void init_pdc_spi_rxtx(void);
// (angle - commutationZeroAngle) / 4 truncated toward zero: a 14-bit sensor reading as
// the 12-bit offset of the commutation count.
int16_t commutation_zero_angle_offset(uint16_t angle, int16_t commutationZeroAngle);
// The quadrature decoder's raw count: a signed 32-bit position, 4096 per revolution.
int32_t read_quad_decoder_count(void);

// --- Current loop (PWM_Handler) --------------------------------------------------------
void trigger_pdc_read_adc_data(void);
void run_current_controller(float motorCurrentLoopSetPoint);
float get_active_phase_current(const uint16_t* a2dReadings, const float* a2dOffsets,
                               motor_phase_t g_commtnPhsIndex, motor_direction_t motorDirection);
// The 12-bit commutation count of a raw position: offset added, reduced to one revolution.
int32_t commutation_count(int32_t encoderCnt, int16_t zeroAngleOffset);

// --- 5 kHz loop (TC4_Handler) ------------------------------------------------------------
void read_motor_position_estimate_motor_speed(void);
Bool check_joint_limits(int32_t encoderCnt);
