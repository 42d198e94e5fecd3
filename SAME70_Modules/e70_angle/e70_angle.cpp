#include "e70_angle.h"

#include <math.h>

#include "chip.h"

// Written only by the calculations (one context); read whole by the getters.
static volatile float32_t s_e70_angle_theta = 0.0f;
static volatile float32_t s_e70_angle_omega_analog = 0.0f;
static volatile float32_t s_e70_angle_omega_digital = 0.0f;
// The angle of the previous digital-rate calculation; 0 before the first.
static float32_t s_previous_angle = 0.0f;

static_assert(E70_ANGLE_PI == pi, "the region offsets are built on the module's pi");
static_assert(E70_ANGLE_OUTPUT_PINS == (PIO_PD16 | PIO_PD17 | PIO_PD18 | PIO_PD19), "PD16..PD19");
static_assert(E70_ANGLE_INPUT_PIN == PIO_PD25, "PD25");

void e70_angle_sensor_init(void) {
  PIOD->PIO_WPMR = PIO_WPMR_WPKEY_PASSWD;
  PIOD->PIO_PER = E70_ANGLE_OUTPUT_PINS | E70_ANGLE_INPUT_PIN;
  PIOD->PIO_OER = E70_ANGLE_OUTPUT_PINS;
  PIOD->PIO_SODR = PIO_PD16;
  PIOD->PIO_CODR = PIO_PD17;
  PIOD->PIO_CODR = PIO_PD18;
  PIOD->PIO_CODR = PIO_PD19;
  PIOD->PIO_PPDDR = E70_ANGLE_INPUT_PIN;
  PIOD->PIO_PUER = E70_ANGLE_INPUT_PIN;
  PIOD->PIO_WPMR = PIO_WPMR_WPKEY_PASSWD | PIO_WPMR_WPEN;
}

void e70_angle_update(float32_t input_sin, float32_t input_cos, float32_t input_dsin,
                      float32_t input_dcos, float32_t update_freq) {
  e70_angle_calc_theta(input_sin, input_cos);
  e70_angle_calc_omega_analog(input_sin, input_cos, input_dsin, input_dcos);
  e70_angle_calc_omega_digital(s_e70_angle_theta, update_freq);
}

// The larger square picks the better-conditioned quotient; a tie goes to the cosine side.
void e70_angle_calc_theta(float input_sin, float input_cos) {
  const float s = input_sin;
  const float c = input_cos;
  double angle;
  if (c * c >= s * s) {
    const double atan_q = atan(static_cast<double>(s / c));
    if (c >= 0.0f) {
      angle = s >= 0.0f ? atan_q : atan_q + E70_ANGLE_TWO_PI;
    } else {
      angle = atan_q + E70_ANGLE_PI;
    }
  } else {
    const double atan_q = atan(static_cast<double>(c / s));
    angle = s >= 0.0f ? E70_ANGLE_HALF_PI - atan_q : E70_ANGLE_THREE_HALF_PI - atan_q;
  }
  s_e70_angle_theta = static_cast<float>(angle);
}

// The length of the derivative vector is |d theta / dt|; its sign comes from the derivative
// of the signal that changes fastest in the angle's region.
void e70_angle_calc_omega_analog(float input_sin, float input_cos, float input_dsin,
                                 float input_dcos) {
  const float s = input_sin;
  const float c = input_cos;
  const float ds = input_dsin;
  const float dc = input_dcos;
  const float squares = ds * ds + dc * dc;
  const float m =
      static_cast<float>(sqrt(static_cast<double>(squares)) * E70_ANGLE_OMEGA_ANALOG_SCALE);
  bool positive;
  if (c * c >= s * s) {
    positive = c >= 0.0f ? ds >= 0.0f : ds < 0.0f;
  } else {
    positive = s >= 0.0f ? dc < 0.0f : dc >= 0.0f;
  }
  s_e70_angle_omega_analog = positive ? m : -m;
}

void e70_angle_calc_omega_digital(float32_t angle, float32_t update_freq) {
  s_e70_angle_omega_digital = (angle - s_previous_angle) * update_freq;
  s_previous_angle = angle;
}

float32_t e70_angle_get_theta(void) { return s_e70_angle_theta; }
float32_t e70_angle_get_omega_analog(void) { return s_e70_angle_omega_analog; }
float32_t e70_angle_get_omega_digital(void) { return s_e70_angle_omega_digital; }
