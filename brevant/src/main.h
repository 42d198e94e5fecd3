// The brevant application's main module: start-up and peripheral set-up, the wait for the
// first switch press, the main-level loop (error line, switch debounce, gain-set swap,
// watchdog line), the fault word with its red-LED blink code, TC3_Handler, and the
// telemetry frame sent over UART0 by its PDC.
//
// Contexts: the set-up operations run once at main level, in the order of main().
// TC3_Handler, and the handlers of MotorDriver.h, keep the reset priority, so none of them
// pre-empts another; only the main level is interrupted.  report_fault and
// clear_fault_status may be called from the main level and from TC4_Handler; each change
// of the fault word is made with interrupts masked, so the main level cannot undo a bit
// the 5 kHz loop sets meanwhile.
//
// Failure: an angle-sensor error during start-up prints its message, reports
// ANGLE_SENSOR_FAULT (two red flashes) and stops the main level for good; interrupts
// already running go on.
#pragma once

#include <stdint.h>

#include "AngleSensorDriver.h"
#include "Configuration.h"
#include "can.h"
#include "compiler.h"
#include "e70_mc.h"
#include "pwm.h"

// Fault bits; the blink code of a fault word is that of its highest bit (bit n: n + 1
// flashes).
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

// One telemetry data point; on the wire: id, value, timeStamp, each most significant
// byte first (10 bytes).
typedef struct {
  uint16_t id;
  float value;
  uint32_t timeStamp;
} serial_data_point_t;

// --- Globals (who writes them: see each line) --------------------------------------
extern fault_status_t g_faultStatus;    // report_fault / clear_fault_status (masked RMW)
extern float g_positionSetPoint;        // main level (gain-set swap); read by TC4
extern float g_kp_position;             // main level; read by TC4
extern float g_kp_speedLoop;            // main level; read by TC4
extern float g_ki_speedLoop;            // main level; read by TC4
extern Bool g_isStiffControllerActive;  // main level
extern uint32_t DebounceCntr;           // run_debouncer, TC3
extern Bool DebouncingInEffect;         // run_debouncer, TC3; read by the main level
extern volatile Bool g_isKeyPressed;    // TC3 (set), main level (cleared)
extern can_mb_conf_t can1_mailbox;      // configCAN
extern Bool g_recordingData;            // SPI_Handler (true), main level (false); never logged
extern Bool g_dataLogBuffFull;          // main level (false); nothing fills a log in this image
extern uint32_t g_bufferIndex;          // main level (0)
extern uint8_t g_serialTxBuffer[SERIAL_BUFFER_LENGTH];  // TC4 builds, the PDC reads

// --- Start-up -------------------------------------------------------------------------
void board_init(void);
void config_free_running_timer(void);
void configure_console(void);
void config_pdc_serial_transfer(void);
void config_dacc(void);
void set_motor_current_limit(void);
void config_spi_for_angsens(void);
void config_angle_sensor_chipselect_delay_timer(void);
void set_angle_sensor_resolution(void);
void error_handling(angsens_status status);
void config_AFEC0(void);
void config_pwm_channels(void);
void configure_PWM_CLKA(uint32_t PWM_Frequency, uint32_t PWM_Period);
void configPWM(uint32_t PWM_Channel, uint32_t PWM_DutyCycle, uint32_t PWM_Period,
               pwm_level_t PWM_LEVEL, pwm_align_t PWM_ALIGNMENT);
void configCAN(void);
void reset_mailbox_conf(can_mb_conf_t* p_mailbox);
void set_commutation_zero_angle_offset(int16_t commutationZeroAngle);

// --- LEDs and lines -------------------------------------------------------------------
void toggle_red_led(void);
void turn_all_leds_on(void);
void turn_all_leds_off(void);
void toggle_watchdog_pin(void);

// --- Fault word, blink code and switch debounce (TC3) ----------------------------------
void report_fault(fault_status_t faultCode);
void clear_fault_status(fault_status_t faultCode);
void run_debouncer(void);

// What one TC3 compare event does next.  The decision is arithmetic on the fault word,
// the blink counter and the debounce state; TC3_Handler carries it out on the timer and
// the LEDs.
typedef enum {
  TC3_BLINK_DARK,      // all LEDs off, next step in 1 s
  TC3_BLINK_TOGGLE,    // red LED toggled, next step in 250 ms
  TC3_DEBOUNCE_AGAIN,  // the switch still reads low: re-check in 40 ms
  TC3_STOP,            // no more compare events wanted
} tc3_action_t;
// One step.  With a fault set it serves only the blink code (the switch is not read);
// otherwise it takes one debounce step, reading the switch through `switch_reads_low`
// only while a debounce runs.  *blinkEnded is set on the first step without a fault after
// a blink cycle was cut short: the red LED is then to be switched off.
tc3_action_t tc3_next_action(fault_status_t faults, Bool (*switch_reads_low)(void),
                             Bool* blinkEnded);

// --- Telemetry (TC4) ------------------------------------------------------------------
// Builds one frame of ids 100..108 in g_serialTxBuffer; the ninth point adds the checksum.
void copy_new_data_packet_to_serial_tx_buffer(void);
void push_data_point_in_tx_buffer(serial_data_point_t* p_data_point);
void push_16bits_data(uint8_t* p_data, uint16_t* p_dataCounter);
void push_32bits_data(uint8_t* p_data, uint16_t* p_dataCounter);
void add_checksum_to_tx_packet(uint16_t* p_dataCounter);
void trigger_pdc_serial_transfer(void);
Bool is_pdc_serial_tx_done(void);
