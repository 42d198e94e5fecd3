// Compile-time configuration of the brevant image (SAM4E motor controller): clocks, PWM
// and loop rates, motor and current-sense constants, joint limits, the two gain sets,
// telemetry ids and the board's pin map.  There is no run-time configuration.
#pragma once

#include <stdint.h>

#include "compiler.h"

// --- Clocks ----------------------------------------------------------------------------
// 12 MHz crystal, PLLA x 10, no prescaler: core and MCK at 120 MHz.
#define BOARD_FREQ_SLCK_XTAL 32768
#define BOARD_FREQ_MAINCK_XTAL 12000000UL
#define CONFIG_PLL0_MUL 10
#define CONFIG_PLL0_DIV 1
#define MASTER_CLOCK 120000000UL
#define TIMER_CLOCK1_HZ (MASTER_CLOCK / 2)    // 60 MHz
#define TIMER_CLOCK2_HZ (MASTER_CLOCK / 8)    // 15 MHz
#define TIMER_CLOCK4_HZ (MASTER_CLOCK / 128)  // 937500 Hz: the free-running timer

// --- Drive -------------------------------------------------------------------------------
#define PWM_FREQUENCY 30000
#define PERIOD_VALUE 1000  // centre-aligned at 60 MHz: 2 x 1000 counts = 33.3 us
#define PWM_CLOCK_A_HZ 60000000
#define ADC_CONV_PWM_PERIOD 2000  // left-aligned channel 0: one PWM period
#define ADC_CONV_PULSE_DTY_CYCL 50
#define VEL_POS_CTRL_LOOP_FREQ 5000
#define VEL_POS_CTRL_LOOP_PERIOD_S 0.0002f

#define ENCODER_STEPS_PER_REV 4096
#define ONE_REVOLUTION_MASK 0xFFF
#define NumMotorPolePairs 6
#define COMMUTATION_ZERO_ANGLE 4700

#define PI 3.14159265358979f
#define MOTOR_R 0.218f
#define MOTOR_L 0.148e-3f
#define Motor_Kemf 0.044f
#define BATTERY_VOLTAGE 13
#define MOTOR_MAX_PWM_PERCENT 90
#define MAX_MOTOR_CURRENT 10.0f

// --- External current converter ------------------------------------------------------
#define ADC_VOLT_REF 2.5f
#define ADC_FULL_SCALE 16384
#define ADC_CRNT_SNS_PREAMP_GAIN 20
#define ADC_CRNT_SNS_RESISTANCE 0.001f
// 2.5 / (16384 * 20 * 0.001) amperes per converter count.
#define ADC_SCALE_FACTOR 0.00762939453125f
#define ADC_DATA_BITS_MASK 0x3fff
#define ADC_OFFSET_NUM_SAMPLES 1000
#define THREE_CHANNELS 3
#define NumA2DChannel THREE_CHANNELS
#define A2D_NUM_FINAL_DUMMY_READ 1
#define A2D_READOUT_WORDS 6  // words into g_a2d_pdc_rxtx_buffer; the dummy word follows
#define A2D_FIRST_PHASE_WORD 3
#define ADC_SPI_BAUDRATE (4000000 * NumA2DChannel)
#define ADC_SPI_DELAY_BS 5
#define ADC_SPI_DELAY_BCT 0
#define ADC_SPI_DELAY_BCS 5
#define ADC_SPI_CHIP_SELECT 0
#define ANGLE_SENSOR_SPI_BAUDRATE 1000000

// --- Speed estimate ----------------------------------------------------------------------
#define ENCDR_PHAB_EDGE_CPTR_TC_FREQ (MASTER_CLOCK / 2)
// 2 pi * 6 / 4096 * 60 MHz: electrical rad/s per (count per capture tick).
#define ROTOR_ELECT_SPEED_SCALE_FACTOR 552233.0625f
#define MAX_MECH_SPEED_RPM 8000
// 8000 / 60 * 4096 / 30000 encoder counts per PWM period at the highest speed.
#define MAX_ENCODER_STEPS_PER_PWM_CYCLE 18.204444
#define ENCODER_EDGE_TIMEOUT_CALLS 158203  // 31.6 s of 5 kHz passes without an edge
#define CAPTURE_REREAD_PASSES 10

// --- Joint limits (integer encoder counts through the gear) -----------------------------
#define LEG_ANGLE_LIMIT_DEGREES 60
#define MOTOR_ENGAGE_DISENGAGE_HYST_BAND_DEGREES 5
#define LEG_MOTOR_GEAR_RATIO 115
#define MAX_JOINT_LIMIT_ENCDR_CNT 78506
#define MIN_JOINT_LIMIT_ENCDR_CNT (-78506)
#define HYST_BAND 6542

// --- Outer loops: the soft and the stiff gain set ---------------------------------------
#define POSITION_SET_POINT1 0.0f
#define KP_POSITION_LOOP1 5.0f
#define KP_SPEED_LOOP1 0.05f
#define KI_SPEED_LOOP1 0.0f
#define POSITION_SET_POINT2 87.26646f  // 5000 degrees of motor shaft, rad
#define KP_POSITION_LOOP2 12.0f
#define KP_SPEED_LOOP2 0.5f
#define KI_SPEED_LOOP2 0.0f
#define MAX_MECH_SPEED_RAD_PER_SEC 837.758f
#define ENCODER_COUNT_TO_RAD 0.0015339808f  // 2 pi / 4096

// --- Telemetry ----------------------------------------------------------------------------
#define POSITION_DATA_ID 100
#define SPEED_DATA_ID 101
#define IQ_DATA_ID 102
#define ID_DATA_ID 103
#define LAST_DATA_ID 108
#define SERIAL_BUFFER_LENGTH 92
#define DATA_POINTS_NUMBER 9
#define CONSOLE_BAUDRATE 921600

// --- Current limit, logging, CAN ---------------------------------------------------------
// 12-bit DAC code of the power stage's phase-current trip level.
#define DACC_MOTOR_PHASE_CURRENT_LIMIT (2048 + (uint16_t)(24.82f * 4.0f * MAX_MOTOR_CURRENT))
#define CURRENT_BUFFER_SIZE 7000
#define CAN_COMM_RXMB_ID 0
#define CAN_TRANSFER_ID 7

// --- Free-running timer (TIMER_CLOCK4) tick counts ----------------------------------------
#define DebounceFreq 25
#define COUNT_FAULT_ARM 9  // about 10 us: the first blink step follows at once
#define COUNT_40msec (TIMER_CLOCK4_HZ / DebounceFreq)
#define COUNT_250msec (TIMER_CLOCK4_HZ / 4)
#define COUNT_1sec TIMER_CLOCK4_HZ

// --- Timer/counter roles -------------------------------------------------------------------
#define TC_MODULE_FREE_RUN_TIMER TC1
#define TC_CHANNEL_FREE_RUN_TIMER 0  // TC3
#define TC_MODULE_DEBOUNCE_TIMER TC1
#define TC_MODULE_VEL_POS_CTRL_TIMER TC1
#define TC_CHANNEL_VEL_POS_CTRL_TIMER 1  // TC4
#define TC_MODULE_ANGSENS_TIMING TC1
#define TC_CHANNEL_ANGSENS_TIMING 2  // TC5
#define TC_MODULE_EDGE_CAPTURE TC0
#define TC_CHANNEL_PHA_EDGE_CAPTURE 1  // TC1
#define TC_CHANNEL_PHB_EDGE_CAPTURE 2  // TC2
#define TC_MODULE_A2D_CONVERT TC0
#define TC_CHANNEL_A2D_CONVERT 0  // TC0
#define TC_MODULE_QUAD_DECODER TC2
#define TC_CHANNEL_QUAD_DECODER 0        // TC6
#define TC_MODE_EDGE_CAPTURE 0xF0000u    // TIMER_CLOCK1, RA and RB on every TIOA edge
#define TC_MODE_A2D_CONVERT 0x00A9D146u  // wave mode on rising TCLK1 (XC1) edges
#define TC_BMR_QUAD_DECODER 0x41300u     // QDEN, POSEN, EDGPHA, AUTOC
#define TC_A2D_CONVERT_RA 2
#define TC_A2D_CONVERT_RC 3

// --- PWM channels ----------------------------------------------------------------------------
#define ADC_CONV_PWM_CHANNEL 0
#define MOTOR_PWM_PHASE_A_CHANNEL 1
#define MOTOR_PWM_PHASE_B_CHANNEL 2
#define MOTOR_PWM_PHASE_C_CHANNEL 3

// --- Pin map (pin = port * 32 + line) ------------------------------------------------------
#define BOARD_PIN(port_index, line) ((port_index)*32 + (line))
#define BOARD_PIN_MASK(pin) (1u << ((pin) % 32))

#define PINS_UART0_RX BOARD_PIN(0, 9)
#define PINS_UART0_TX BOARD_PIN(0, 10)
#define CAN1_RX_GPIO BOARD_PIN(2, 12)
#define CAN1_TX_GPIO BOARD_PIN(2, 15)
#define ANG_SENS_QENC_PHA_GPIO BOARD_PIN(2, 5)
#define ANG_SENS_QENC_PHB_GPIO BOARD_PIN(2, 6)
#define ANG_SENS_QENC_INX_GPIO BOARD_PIN(2, 9)
#define ANG_SENS_SPI_MISO_GPIO BOARD_PIN(0, 21)
#define ANG_SENS_SPI_MOSI_GPIO BOARD_PIN(0, 22)
#define ANG_SENS_SPI_SCLK_GPIO BOARD_PIN(0, 23)
#define ANG_SENS_SPI_NPCS_GPIO BOARD_PIN(0, 24)
#define ADC_CONV_TC_TCLK1_GPIO BOARD_PIN(0, 28)
#define ADC_CONV_TC_TIOA0_GPIO BOARD_PIN(0, 0)
#define ADC_CONV_TC_TIOB0_GPIO BOARD_PIN(0, 1)
#define ANG_SENS_QENC_PHA_EDGE_CAPTR_GPIO BOARD_PIN(0, 15)
#define ANG_SENS_QENC_PHB_EDGE_CAPTR_GPIO BOARD_PIN(0, 26)
#define ADC_CHAN_NUM_SEL_GPIO BOARD_PIN(0, 13)
#define ADC_3_CHANNELS 0
#define ADC_6_CHANNELS 1
#define ADC_SPI_MISO_GPIO BOARD_PIN(0, 12)
#define ADC_SPI_SCLK_GPIO BOARD_PIN(0, 14)
#define ADC_SPI_NPCS_GPIO BOARD_PIN(0, 11)
#define MOTOR_PWM_PHASE_A_GPIO BOARD_PIN(3, 21)
#define MOTOR_PWM_PHASE_B_GPIO BOARD_PIN(3, 22)
#define MOTOR_PWM_PHASE_C_GPIO BOARD_PIN(3, 23)
#define ADC_CONV_PWM_GPIO BOARD_PIN(3, 20)
#define MOTOR_LOWSIDE_PHASE_A_GPIO BOARD_PIN(2, 1)
#define MOTOR_LOWSIDE_PHASE_B_GPIO BOARD_PIN(2, 2)
#define MOTOR_LOWSIDE_PHASE_C_GPIO BOARD_PIN(2, 3)
#define LOWSIDE_OFF 0
#define LOWSIDE_ON 1
#define MOTOR_WDG_GPIO BOARD_PIN(3, 19)
#define PIN_ERR_CNTRL_GPIO BOARD_PIN(0, 5)
#define ERR_CNTRL_RESET 1
#define LED_RED_GPIO BOARD_PIN(3, 1)
#define LED_GRN_GPIO BOARD_PIN(3, 3)
#define LED_BLU_GPIO BOARD_PIN(3, 6)
#define LED_ON 0  // the LEDs are active low
#define LED_OFF 1
#define SW_PUSH_BUTTON_GPIO BOARD_PIN(2, 13)
#define EEPROM_DATA_GPIO BOARD_PIN(0, 3)
#define EEPROM_CLK_GPIO BOARD_PIN(0, 4)
#define EEPROM_WRPROT_GPIO BOARD_PIN(0, 2)
#define BATRY_CRNT_FAULT_POS_GPIO BOARD_PIN(0, 8)
#define BATRY_CRNT_FAULT_NEG_GPIO BOARD_PIN(2, 7)
#define MOTOR_CRNT_FAULT_GPIO BOARD_PIN(3, 25)
#define BAT_CRNT_LIMT_CNTRL_POS0 BOARD_PIN(4, 0)
#define BAT_CRNT_LIMT_CNTRL_POS1 BOARD_PIN(4, 1)
#define BAT_CRNT_LIMT_CNTRL_POS2 BOARD_PIN(4, 2)
#define BAT_CRNT_LIMT_CNTRL_NEG0 BOARD_PIN(4, 3)
#define BAT_CRNT_LIMT_CNTRL_NEG1 BOARD_PIN(4, 4)
#define BAT_CRNT_LIMT_CNTRL_NEG2 BOARD_PIN(4, 5)
#define SAME70_DAC1_PIN BOARD_PIN(3, 0)
#define PHASE_CURRENT_LIMIT_CNTRL BOARD_PIN(1, 14)  // DAC channel 1 output

static_assert(DACC_MOTOR_PHASE_CURRENT_LIMIT == 3040, "trip level code");
static_assert(COUNT_40msec == 37500 && COUNT_250msec == 234375 && COUNT_1sec == 937500,
              "free-running timer ticks");
static_assert(ADC_SPI_BAUDRATE == 12000000, "read-out clock");
static_assert(ENCDR_PHAB_EDGE_CPTR_TC_FREQ == 60000000, "capture clock");
