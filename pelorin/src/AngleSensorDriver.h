// AS5047 angle-sensor driver: the sensor's 16-bit SPI register protocol over a USART in
// SPI master mode.
//
// Owns: the protocol (parity, the two-frame read, the write with read-back, the
// read-modify-write of the settings registers, the zero position) and the chip-select
// timing, measured on a free-running 16-bit timer channel.  Its only state is the timer
// value before which the next frame may not start (s_cnsctvTxDlyEndTime).
// Does not own: the USART and the timer channel, which start-up code sets up (SPI master
// at ANGLE_SENSOR_SPI_BAUDRATE, 8-bit characters, SPI mode 1, transmitter and receiver
// enabled; the timing channel counting at the peripheral clock / 8) before the first call.
// Context: start-up, main level only.  Every call busy-waits until done and is not
// re-entrant.
// Units: angles in sensor counts, 14 bits (16384 per turn); times in timer ticks.
// Failure: each operation returns an angsens_status; no retry is made, and an operation
// of several register writes may stop half done.
//
// The image's Configuration header may set the values of the configuration block below;
// the defaults are those of the two images that link the driver.  An image built with
// ANGSENS_FULL_OPERATION_SET 0 carries only the character, parity, exchange, register
// read and write, resolution, error-flag and angle operations.
#pragma once

#include <stdint.h>

// Through the include path, not this folder: each image finds its own Configuration header.
#include <Configuration.h>
#include "chip.h"

// --- Configuration -------------------------------------------------------------------
#ifndef USART_MODULE_ANGSENS
#if defined(JOINT_IMAGE_BREVANT)
#define USART_MODULE_ANGSENS USART1
#else
#define USART_MODULE_ANGSENS USART2
#endif
#endif

// TC1 channel 2: TC5 on both chips.
#ifndef TC_MODULE_ANGSENS_TIMING
#define TC_MODULE_ANGSENS_TIMING TC1
#endif
#ifndef TC_CHANNEL_ANGSENS_TIMING
#define TC_CHANNEL_ANGSENS_TIMING 2
#endif

// The clock the timing channel's TIMER_CLOCK2 (/8) is taken from, in Hz.
#ifndef ANGSENS_TIMER_SOURCE_CLOCK_HZ
#if defined(JOINT_IMAGE_BREVANT)
#define ANGSENS_TIMER_SOURCE_CLOCK_HZ() sysclk_get_cpu_hz()
#else
#define ANGSENS_TIMER_SOURCE_CLOCK_HZ() sysclk_get_peripheral_hz()
#endif
#endif

#ifndef ANGSENS_FULL_OPERATION_SET
#if defined(JOINT_IMAGE_BREVANT)
#define ANGSENS_FULL_OPERATION_SET 0
#else
#define ANGSENS_FULL_OPERATION_SET 1
#endif
#endif

// The sensor whose resolution codes are used: AS5047P unless the configuration names
// the AS5047D.
#if !defined(AS5047P) && !defined(AS5047D)
#define AS5047P
#endif
#if defined(AS5047P) && defined(AS5047D)
#error "configure the angle sensor as AS5047P or AS5047D, not both"
#endif

// --- Status and resolutions ----------------------------------------------------------
typedef enum Angsens_status_code : int8_t {
  ANGSENS_STATUS_OK = 0,
  ANGSENS_STATUS_TIMEOUT = -1,         // the USART never became ready or never received
  ANGSENS_STATUS_FRAME_ERR = -2,       // the sensor set the error flag in its answer
  ANGSENS_STATUS_MISSMATCH_DATA = -3,  // a register read back after a write differs
  ANGSENS_STATUS_BAD_DATA = -4,        // the requested setting is not supported
} angsens_status;

// Incremental resolutions, by their steps per turn.
typedef enum Angsens_res : uint16_t {
  ANGSENS_RES_4096 = 4096,
  ANGSENS_RES_4000 = 4000,
  ANGSENS_RES_2048 = 2048,
  ANGSENS_RES_2000 = 2000,
  ANGSENS_RES_1600 = 1600,
  ANGSENS_RES_1200 = 1200,
  ANGSENS_RES_1024 = 1024,
  ANGSENS_RES_800 = 800,
  ANGSENS_RES_400 = 400,
  ANGSENS_RES_200 = 200,
  ANGSENS_RES_100 = 100,
  ANGSENS_RES_32 = 32,
} angsens_res_t;

// --- Frames --------------------------------------------------------------------------
#define FIELD_15_BITS 0x7FFFu  // bits 14..0, covered by the parity bit
#define ANGSENS_PARITY_BIT 15
#define ANGSENS_RW_BIT 14
#define ANGSENS_READ_CMD 1u
#define ANGSENS_WRITE_CMD 0u
#define ANGSENS_READ_EF 0x4000u     // error flag of an answer
#define ANGSENS_DATA_FILED 0x3FFFu  // data bits of an answer
#define ANGSENS_TIMEOUT 15000u      // poll budget of one character

// --- Register map --------------------------------------------------------------------
#define ANGSENS_NOP 0x0000u
#define ANGSENS_ERRFL 0x0001u
#define ANGSENS_PROG 0x0003u
#define ANGSENS_DIAAGC 0x3FFCu
#define ANGSENS_MAG 0x3FFDu
#define ANGSENS_ANGLEUNC 0x3FFEu
#define ANGSENS_ANGLECOM 0x3FFFu
#define ANGSENS_ZPOSM 0x0016u
#define ANGSENS_ZPOSL 0x0017u
#define ANGSENS_SETTINGS1 0x0018u
#define ANGSENS_SETTINGS2 0x0019u
#define ANGSENS_RED 0x001Au

// SETTINGS1 fields.
#define ANGSENS_PWM_BIT 7
#define ANGSENS_PWMon 1u
#define ANGSENS_PWMoff 0u
#define ANGSENS_ABIBIN_BIT 5
#define ANGSENS_ABI_BINARRY 1u
#define ANGSENS_ABI_DECIMAL 0u
#define ANGSENS_UVW_ABI_BIT 3
#define ANGSENS_UVW_on_I 1u
#define ANGSENS_ABI_on_W 0u
#define ANGSENS_DIR_BIT 2
// SETTINGS2 fields.
#define ANGSENS_ABIRES_SHIFT 5
#define ANGSENS_ABIRES_FIELD 0xE0u
#define ANGSENS_UVWPP_FIELD 0x07u
// Zero position: ZPOSL holds bits 5..0, ZPOSM bits 13..6.
#define ANGSENS_ZPOSL_FIELD 0x3Fu
#define ANGSENS_ZPOSM_SHIFT 6
#define ANGSENS_ZPOSM_FIELD 0xFFu

// ABIRES codes.  AS5047P: 4096, 2048, 1024 with ABIBIN 1; 4000 ... 100 with ABIBIN 0.
#define ANGSENS_5047P_ABI_RES_4096 0u
#define ANGSENS_5047P_ABI_RES_2048 1u
#define ANGSENS_5047P_ABI_RES_1024 2u
#define ANGSENS_5047P_ABI_RES_4000 0u
#define ANGSENS_5047P_ABI_RES_2000 1u
#define ANGSENS_5047P_ABI_RES_1600 2u
#define ANGSENS_5047P_ABI_RES_1200 3u
#define ANGSENS_5047P_ABI_RES_800 4u
#define ANGSENS_5047P_ABI_RES_400 5u
#define ANGSENS_5047P_ABI_RES_200 6u
#define ANGSENS_5047P_ABI_RES_100 7u
// AS5047D: 2048, 1024 with ABIBIN 1; 2000 ... 32 with ABIBIN 0.
#define ANGSENS_5047D_ABI_RES_2000 0u
#define ANGSENS_5047D_ABI_RES_1600 1u
#define ANGSENS_5047D_ABI_RES_1200 2u
#define ANGSENS_5047D_ABI_RES_800 3u
#define ANGSENS_5047D_ABI_RES_400 4u
#define ANGSENS_5047D_ABI_RES_200 5u
#define ANGSENS_5047D_ABI_RES_100 6u
#define ANGSENS_5047D_ABI_RES_32 7u
#define ANGSENS_5047D_ABI_RES_2048 0u
#define ANGSENS_5047D_ABI_RES_1024 1u

// Minimum serial timings of the sensor, ns, and the timer arithmetic.
#define ANGSENS_T_L_NS 400u           // chip select low to the first clock
#define ANGSENS_T_H_NS 50u            // last clock to chip select high
#define ANGSENS_T_CSN_NS 400u         // chip select high between two frames
#define ANGSENS_TIMER_PRESCALER 8u    // TIMER_CLOCK2
#define ANGSENS_COUNTER_MASK 0xFFFFu  // the waits use 16 bits of the counter on every chip

// --- Operations ----------------------------------------------------------------------
// Character transfer: waits (bounded) for the transmitter / a received character.
angsens_status angsens_usart_spi_putchar(Usart* p_usart, uint32_t data);
angsens_status angsens_usart_spi_getchar(Usart* p_usart, uint32_t* data);
// Sets bit 15 to the XOR of bits 14..0.
uint16_t angsens_add_parity_to_cmd_frame(uint16_t Data);
// One framed 16-bit exchange; *rxData receives the answer unless the result is a
// time-out.
angsens_status angsens_txrx_single_word(uint16_t txData, uint16_t* rxData);
// A NOP read frame; *data receives the answer's data bits.
angsens_status angsens_read_data_frame(uint16_t* data);
angsens_status angsens_read_register(uint16_t regID, uint16_t* regData);
angsens_status angsens_write_register(uint16_t regID, uint16_t regData);
angsens_status angsens_read_error_flag(uint16_t* regData);
// The compensated angle ANGLECOM, 0..16383, relative to the zero position.
angsens_status angsens_read_angle_data(uint16_t* Angle);
// Programs ABIBIN and ABIRES for the steps per turn; BAD_DATA, without bus traffic, for
// a resolution the sensor does not have.
angsens_status angsens_set_abi_resolution(uint16_t Resolution);

#if ANGSENS_FULL_OPERATION_SET
// Writes an absolute zero position (ZPOSL, then ZPOSM).
angsens_status angsens_write_zero_position(uint16_t Angle);
// Moves the zero position by ZeroAngle counts (modulo 16384).
angsens_status angsens_set_zero_position(uint16_t ZeroAngle);
// Reads the zero position (ZPOSM:ZPOSL) into *ZeroAngle.
angsens_status angsens_read_zero_position(uint16_t* ZeroAngle);
angsens_status angsens_toggle_dir_bit(void);
angsens_status angsens_enable_pwm_on_ABI(void);
angsens_status angsens_enable_pwm_on_UVW(void);
angsens_status angsens_disable_pwm(void);
angsens_status angsens_enable_UVW(void);
angsens_status angsens_set_num_poles(int numPoles);
#endif
