// The pelorin application's main module: start-up and drive configuration, the current
// loop and its read-out, the speed-estimate loop and free-running-timer deadlines, the
// switch debouncer and the log dump.  The application's globals are declared here.
//
// Contexts: the set-up operations run once at main level, in the order of main(); the
// handlers run in their interrupts (priorities set by e70_motor_interrupts_init).
#pragma once

#include <stdint.h>

#include "Configuration.h"
#include "compiler.h"
#include "e70_mc.h"

typedef enum {
  NO_FAULT = 0,
  JOINT_LIMIT_FAULT = 1,
  ANGLE_SENSOR_FAULT = 2,
  MOTOR_CURRENT_FAULT = 4,
  BATTERY_CURRENT_FAULT_NEG = 8,
  BATTERY_CURRENT_FAULT_POS = 16,
} Fault_Status;
typedef uint8_t fault_status_t;

typedef enum { timerSize16bits = 0, timerSize32bits = 1 } Timer_Size;
typedef uint8_t timerSize_t;

typedef enum {
  MOTOR_WINDING_PhaseA = 0,
  MOTOR_WINDING_PhaseB = 1,
  MOTOR_WINDING_PhaseC = 2,
} MOTOR_WINDING;
typedef uint8_t motor_winding_t;

// --- Globals (who writes them: see each line) --------------------------------------
extern Bool g_isPreviousAdcReadDone;  // config_motor_drive, PWM0 (false), XDMAC (true)
extern Bool g_isA2dOffsetCalculated;  // config_motor_drive (false), XDMAC (true)
extern Bool g_isControllerEngaged;    // XDMAC (true), drive-fault supervision
extern int32_t g_encoderCnt;          // PWM0 interrupt
extern int16_t g_commutationZeroAngleOffset;  // set_commutation_zero_angle_offset
extern uint16_t g_a2d_xdmac_rxtx_buffer[7];   // DMA
extern uint32_t g_debounceCntr;               // run_debouncer, TC9 interrupt
extern Bool g_debouncingInEffect;             // run_debouncer, TC9 interrupt
extern volatile Bool g_isKeyPressed;          // TC9 interrupt
extern fault_status_t g_faultStatus;          // nothing in this image
extern Bool g_recordingData;                  // XDMAC (true), main and dump_buffer (false)
extern motor_control_method_t g_motorControlMethod;  // nothing at run time
extern motor_direction_t g_motorDir;   // block commutation, through a pointer
extern motor_phase_t g_commtnPhsIndex;  // config_motor_drive (BRAKE), block commutation
extern uint16_t g_motorPwm;             // config_motor_drive (0), block commutation
extern uint32_t g_bufferIndex;          // PWM0 interrupt (recording step)

// --- Start-up and drive configuration ----------------------------------------------
void toggle_watchdog_pin(void);
void enable_tc_programmable_clock(void);
void config_free_running_timer(void);
void config_dacc(void);
void set_motor_current_limit(void);
void set_battery_current_limit(uint32_t currentLimit);
void config_usart_for_angsens(void);
void config_angle_sensor_chipselect_delay_timer(void);
void set_angle_sensor_resolution(void);
void config_pwm_channels(void);
void config_motor_drive(void);
void config_tc_quad_decoder(void);
void config_velocity_position_loop_update_timer(void);
void config_tc_capture_quadenc_pha_phb_time(void);
void set_commutation_zero_angle_offset(int16_t commutationZeroAngle);
void wait_angsens_zero_timeout(void);

// --- Current sampling and the current loop -----------------------------------------
void config_xdmac_and_spi_for_a2d_readings(void);
void config_qspi_for_adc(void);
void init_xdmac_spi_rxtx(void);
void config_tc_drive_a2d_convert(void);
void trigger_xdmac_read_adc_data(void);
void run_current_controller(float motorCurrentLoopSetPoint);
float get_active_phase_current(const uint16_t* a2dReadings, const float* a2dOffsets,
                               motor_phase_t g_commtnPhsIndex, motor_direction_t motorDirection);

// --- Free-running timer, speed loop and switch ----------------------------------------
timerSize_t write_32bits_free_running_timer_rb(uint32_t count);
void enable_32bits_free_running_timer_rb_compare_interrupt(timerSize_t timerSize);
void disable_free_running_timer_rb_compare_interrupt(void);
Bool is_32bits_free_running_timer_rb_compare_set(void);
void check_user_switch(void);
void run_debouncer(void);

// --- Speed loop ---------------------------------------------------------------------------
float read_motor_position_estimate_motor_speed(void);
void limit_current_command(void);

// --- Log ------------------------------------------------------------------------------
// Records one sample of the current loop into the log ring while g_recordingData is set
// (PWM0 interrupt, once per period).
void record_log_sample(void);
void dump_buffer(void);
