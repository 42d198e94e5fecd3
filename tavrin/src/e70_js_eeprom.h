// e70_js_eeprom_t: the joint board's calibration record, 136 bytes.
//
// Stored in the EEPROM from address 0 as the byte image of the record in memory: every
// field least significant byte first, floats as IEEE 754 single precision, then the
// checksum of bytes 0..131 (1 plus their sum, low byte first) and two bytes of padding,
// which are written like the rest.  The four-coefficient sets have the form of the
// converters' calibration polynomials (c0 .. c3); this build applies none of them.
//
// e70_eeprom_write_data is the record this build programs.  Its contents are fixed when
// the image is built (a generated source made from the calibration file, all zero without
// one); start-up computes its checksum before programming starts, so what is written always
// validates.  Written only at start-up; the programming task then reads it.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct {
  uint32_t board_type;      // kind of board
  uint32_t board_instance;  // which board of that kind
  float angle_cal0;
  float analog_vel_cal0;
  float analog_vel_cal1;
  float load_0_cal0;
  float load_0_cal1;
  float load_0_cal2;
  float load_0_cal3;
  float load_1_cal0;
  float load_1_cal1;
  float load_1_cal2;
  float load_1_cal3;
  float temp_cal0;
  float temp_cal1;
  float temp_cal2;
  float temp_cal3;
  float gyro_x_offset;
  float gyro_x_gain;
  float gyro_y_offset;
  float gyro_y_gain;
  float gyro_z_offset;
  float gyro_z_gain;
  float acc_x_offset;
  float acc_x_gain;
  float acc_y_offset;
  float acc_y_gain;
  float acc_z_offset;
  float acc_z_gain;
  float imu_t_offset;  // inertial unit temperature
  float imu_t_gain;
  uint32_t trimdac0;
  uint32_t trimdac1;
  uint16_t checksum;  // of bytes 0..131
  uint8_t padding[2];
} e70_js_eeprom_t;

#define E70_JS_EEPROM_SIZE 136u
#define E70_JS_EEPROM_CHECKSUM_OFFSET 132u

// The byte image is the record in memory, so the layout is fixed field by field.
static_assert(sizeof(float) == 4, "record floats are IEEE 754 single precision");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the record is stored low byte first");
static_assert(sizeof(e70_js_eeprom_t) == E70_JS_EEPROM_SIZE, "record size");
static_assert(offsetof(e70_js_eeprom_t, board_type) == 0, "board_type");
static_assert(offsetof(e70_js_eeprom_t, board_instance) == 4, "board_instance");
static_assert(offsetof(e70_js_eeprom_t, angle_cal0) == 8, "angle_cal0");
static_assert(offsetof(e70_js_eeprom_t, analog_vel_cal0) == 12, "analog_vel_cal0");
static_assert(offsetof(e70_js_eeprom_t, analog_vel_cal1) == 16, "analog_vel_cal1");
static_assert(offsetof(e70_js_eeprom_t, load_0_cal0) == 20, "load_0_cal0");
static_assert(offsetof(e70_js_eeprom_t, load_0_cal1) == 24, "load_0_cal1");
static_assert(offsetof(e70_js_eeprom_t, load_0_cal2) == 28, "load_0_cal2");
static_assert(offsetof(e70_js_eeprom_t, load_0_cal3) == 32, "load_0_cal3");
static_assert(offsetof(e70_js_eeprom_t, load_1_cal0) == 36, "load_1_cal0");
static_assert(offsetof(e70_js_eeprom_t, load_1_cal1) == 40, "load_1_cal1");
static_assert(offsetof(e70_js_eeprom_t, load_1_cal2) == 44, "load_1_cal2");
static_assert(offsetof(e70_js_eeprom_t, load_1_cal3) == 48, "load_1_cal3");
static_assert(offsetof(e70_js_eeprom_t, temp_cal0) == 52, "temp_cal0");
static_assert(offsetof(e70_js_eeprom_t, temp_cal1) == 56, "temp_cal1");
static_assert(offsetof(e70_js_eeprom_t, temp_cal2) == 60, "temp_cal2");
static_assert(offsetof(e70_js_eeprom_t, temp_cal3) == 64, "temp_cal3");
static_assert(offsetof(e70_js_eeprom_t, gyro_x_offset) == 68, "gyro_x_offset");
static_assert(offsetof(e70_js_eeprom_t, gyro_x_gain) == 72, "gyro_x_gain");
static_assert(offsetof(e70_js_eeprom_t, gyro_y_offset) == 76, "gyro_y_offset");
static_assert(offsetof(e70_js_eeprom_t, gyro_y_gain) == 80, "gyro_y_gain");
static_assert(offsetof(e70_js_eeprom_t, gyro_z_offset) == 84, "gyro_z_offset");
static_assert(offsetof(e70_js_eeprom_t, gyro_z_gain) == 88, "gyro_z_gain");
static_assert(offsetof(e70_js_eeprom_t, acc_x_offset) == 92, "acc_x_offset");
static_assert(offsetof(e70_js_eeprom_t, acc_x_gain) == 96, "acc_x_gain");
static_assert(offsetof(e70_js_eeprom_t, acc_y_offset) == 100, "acc_y_offset");
static_assert(offsetof(e70_js_eeprom_t, acc_y_gain) == 104, "acc_y_gain");
static_assert(offsetof(e70_js_eeprom_t, acc_z_offset) == 108, "acc_z_offset");
static_assert(offsetof(e70_js_eeprom_t, acc_z_gain) == 112, "acc_z_gain");
static_assert(offsetof(e70_js_eeprom_t, imu_t_offset) == 116, "imu_t_offset");
static_assert(offsetof(e70_js_eeprom_t, imu_t_gain) == 120, "imu_t_gain");
static_assert(offsetof(e70_js_eeprom_t, trimdac0) == 124, "trimdac0");
static_assert(offsetof(e70_js_eeprom_t, trimdac1) == 128, "trimdac1");
static_assert(offsetof(e70_js_eeprom_t, checksum) == E70_JS_EEPROM_CHECKSUM_OFFSET, "checksum");
static_assert(offsetof(e70_js_eeprom_t, padding) == 134, "padding");

// The record to program (generated source of the image build).
extern e70_js_eeprom_t e70_eeprom_write_data;
