// Compile-time configuration of the pelorin motor-controller image: clocks, PWM and
// loop rates, motor and current-sense constants, limits, DMA channel assignment.
// There is no run-time configuration.
#pragma once

#include <stdint.h>

#include "compiler.h"

#define MASTER_CLOCK 150000000UL
#define PWM_FREQUENCY 25000
#define PERIOD_VALUE 1000
#define ADC_CONV_PULSE_DTY_CYCL (5 * PERIOD_VALUE / 100)
#define VEL_POS_CTRL_LOOP_FREQ 5000
#define CURRENT_LOOP_SAMPLING_TIME (1.0f / PWM_FREQUENCY)

#define ENCODER_STEPS_PER_REV 4096
#define ONE_REVOLUTION_MASK 0xFFF
#define NumMotorPolePairs 10
#define COMMUTATION_ZERO_ANGLE 9471

#define PI 3.14159265358979f
#define MAX_MOTOR_CURRENT 5.0f
#define BATTERY_VOLTAGE 20
#define MOTOR_MAX_PWM_PERCENT 80
#define MOTOR_L 0.0001125f
// Back-EMF, phase peak volts per electrical rad/s (the magnet flux linked by one
// winding, 6.7 mWb: 0.10 N m/A with the ten pole pairs).
#define MOTOR_BACK_EMF_CONSTANT 0.0067f

#define ADC_VOLT_REF 3.3f
#define ADC_FULL_SCALE 16384
#define ADC_CRNT_SNS_PREAMP_GAIN 20
#define ADC_CRNT_SNS_RESISTANCE 0.001f
// 3.3 / (16384 * 20 * 0.001) = 165/16384 amperes per converter count.
#define ADC_SCALE_FACTOR 0.01007080078125f
#define ADC_DATA_BITS_MASK 0x3fff
#define ADC_OFFSET_NUM_SAMPLES 1000
#define THREE_CHANNELS 3
#define NumA2DChannel THREE_CHANNELS
#define A2D_NUM_FINAL_DUMMY_READ 1
#define ADC_SPI_BAUDRATE 25000000
#define ADC_SPI_DELAY_BS 5
#define ADC_SPI_DELAY_BCT 0
#define ADC_SPI_DELAY_BCS 5
#define ANGLE_SENSOR_SPI_BAUDRATE 1000000

// The power stage's phase-current trip level: mid-scale plus 12.41 * 2 codes.
#define DACC_MOTOR_PHASE_CURRENT_LIMIT (2048 + (uint16_t)(12.41f * 2))
#define DACC_CHANNEL_MOTOR_CURRENT_LIMIT 1

// Battery-current limit codes: the set of PE0..PE5 lines driven high.  The POS lines
// carry n = 0..7, the NEG lines its complement; the limit is 9.00 + 8.25 n amperes.
#define BAT_CRNT_LIMIT_09A00_CNTRL 0x38
#define BAT_CRNT_LIMIT_17A25_CNTRL 0x31
#define BAT_CRNT_LIMIT_25A50_CNTRL 0x2A
#define BAT_CRNT_LIMIT_33A75_CNTRL 0x23
#define BAT_CRNT_LIMIT_42A00_CNTRL 0x1C
#define BAT_CRNT_LIMIT_50A25_CNTRL 0x15
#define BAT_CRNT_LIMIT_58A50_CNTRL 0x0E
#define BAT_CRNT_LIMIT_66A75_CNTRL 0x07
#define BAT_CRNT_LIMIT BAT_CRNT_LIMIT_25A50_CNTRL

#define ENCDR_PHAB_EDGE_CPTR_TC_FREQ (MASTER_CLOCK / 8)
// 2 pi * NumMotorPolePairs / ENCODER_STEPS_PER_REV * ENCDR_PHAB_EDGE_CPTR_TC_FREQ
// = 287621.4, used as the integer 287621.
#define ROTOR_ELECT_SPEED_SCALE_FACTOR 287621

#define DebounceFreq 25
// Free-running timer ticks (MCK / 128) of these times, in integer arithmetic.
#define COUNT_2msec ((MASTER_CLOCK / 128) * 2 / 1000)
#define COUNT_40msec ((MASTER_CLOCK / 128) * 40 / 1000)
#define COUNT_250msec ((MASTER_CLOCK / 128) * 250 / 1000)
#define COUNT_1sec (MASTER_CLOCK / 128)

#define CURRENT_BUFFER_SIZE 8192
#define IO_DATA_SIZE 20
#define SERIAL_BUFFER_LENGTH 92
#define DATA_POINTS_NUMBER 9

#define XDMAC_CHANNEL_ADC_SPI_TX 0
#define XDMAC_CHANNEL_ADC_SPI_RX 1
#define XDMAC_CHANNEL_SERIAL_TX 2

static_assert(COUNT_2msec == 2343, "2 ms of the free-running timer");
static_assert(COUNT_40msec == 46875, "40 ms of the free-running timer");
static_assert(COUNT_250msec == 292968, "250 ms of the free-running timer");
static_assert(COUNT_1sec == 1171875, "1 s of the free-running timer");
static_assert(DACC_MOTOR_PHASE_CURRENT_LIMIT == 2072, "trip level code");
static_assert(ADC_CONV_PULSE_DTY_CYCL == 50, "1 us conversion pulse at 50 MHz");
