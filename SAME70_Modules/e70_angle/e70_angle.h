// e70_angle: joint angle and angular rate from the two signals of a sine/cosine angle
// sensor and their time derivatives.
//
// Owns: port D pins PD16..PD19 (outputs driven 1, 0, 0, 0) and PD25 (input with pull-up),
// set up by e70_angle_sensor_init; the three results and the previous angle below.  It
// reads no other hardware: the caller passes signals it has already read and scaled.
//
// Contexts: e70_angle_sensor_init at start-up (port D clock already on); every calculation
// of one sensor in one context (one scheduler task, say).  Readers at other levels see each
// result whole (one aligned 32-bit float).
//
// Units: angle in radians, 0 to just below 6.2832 (pi taken as 3.1416); rates in radians
// per second; update_freq in Hz, the rate at which e70_angle_update is called.
//
// Failure: nothing is checked.  Sine and cosine both 0 give a NaN angle, and a NaN digital
// rate for that update and the next.  The digital rate is not unwrapped: a step across the
// 0/2 pi border gives about +-6.2832 * update_freq.
#pragma once

#include <stdint.h>

typedef float float32_t;

// The module's pi and the region offsets built on it (doubles, as the angle adds them).
constexpr double pi = 3.1416;
#define E70_ANGLE_HALF_PI 1.5708
#define E70_ANGLE_PI 3.1416
#define E70_ANGLE_THREE_HALF_PI 4.7124
#define E70_ANGLE_TWO_PI 6.2832
// Analog rate per unit length of the derivative vector.
#define E70_ANGLE_OMEGA_ANALOG_SCALE 0.0029089

// PD16..PD19 and PD25.
#define E70_ANGLE_OUTPUT_PINS 0x000F0000u
#define E70_ANGLE_INPUT_PIN 0x02000000u

void e70_angle_sensor_init(void);
// All three results from one set of inputs: angle, then analog rate, then digital rate.
void e70_angle_update(float32_t input_sin, float32_t input_cos, float32_t input_dsin,
                      float32_t input_dcos, float32_t update_freq);
void e70_angle_calc_theta(float input_sin, float input_cos);
void e70_angle_calc_omega_analog(float input_sin, float input_cos, float input_dsin,
                                 float input_dcos);
void e70_angle_calc_omega_digital(float32_t angle, float32_t update_freq);

// Read access to the latest results.
float32_t e70_angle_get_theta(void);
float32_t e70_angle_get_omega_analog(void);
float32_t e70_angle_get_omega_digital(void);
