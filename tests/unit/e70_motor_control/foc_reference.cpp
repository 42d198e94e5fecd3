/*
 * Computes in double precision the currents and phase on-times expected from one control step.
 * Each step turns the phase currents into d and q values, runs one PI controller per axis, turns
 * the two voltages back into a stationary vector and modulates that into on-counts. The two
 * integrators carry over between steps, so a caller must feed the same inputs in the same order as
 * the code being compared.
 */
#include "foc_reference.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mc_test {

// The largest PI output per axis: for pelorin_drive 800 * 20 / 1000 / sqrt(3) = 9.24 V.
double DriveConstants::saturation_V() const {
  return max_on_counts * battery_V / period_counts / std::numbers::sqrt3;
}

DriveConstants pelorin_drive() {
  return {.period_counts = 1000,
          .battery_V = 20,
          .max_on_counts = 800,
          .sampling_time_s = 1.0 / 25000,
          .inductance_H = 0.0001125,
          .pole_pairs = 10,
          .reset_integrators_when_disengaged = true};
}

DriveConstants brevant_drive() {
  return {.period_counts = 1000,
          .battery_V = 13,
          .max_on_counts = 900,
          .sampling_time_s = 1.0 / 30000,
          .inductance_H = 0.148e-3,
          .pole_pairs = 6,
          .reset_integrators_when_disengaged = false};
}

// On saturation the integrator may move towards the limit but is never pulled back by the clamp.
// With a limit of 9.24, a previous value of 5 and a proportional part of 5, limit - proportional
// is 4.24, so 5 is kept.
double FocReference::pi_step(double error, double feedforward, double Ki, double Kp,
                             double* integrator, bool* saturated) const {
  const double limit = drive_.saturation_V();
  const double previous = *integrator;
  const double proportional = Kp * error + feedforward;
  const double unclamped_integrator = previous + Ki * error * drive_.sampling_time_s;
  const double output = unclamped_integrator + proportional;
  *saturated = std::abs(output) > limit;
  if (output > limit) {
    *integrator = std::max(previous, limit - proportional);
    return limit;
  }
  if (output < -limit) {
    *integrator = std::min(previous, -limit - proportional);
    return -limit;
  }
  *integrator = unclamped_integrator;
  return output;
}

ReferenceStep FocReference::step(const ReferenceInput& in) {
  ReferenceStep out{};
  const double angle = 2.0 * std::numbers::pi * drive_.pole_pairs * in.encoderCnt / 4096.0;
  const double s = std::sin(angle);
  const double c = std::cos(angle);
  const double a = in.Iabc[0], b = in.Iabc[1], cc = in.Iabc[2];
  const double alpha = (2.0 * a - b - cc) / 3.0;
  const double beta = (b - cc) / std::numbers::sqrt3;
  out.Id = alpha * s - beta * c;
  out.Iq = alpha * c + beta * s;

  // Clearing comes before the PI steps, so a disengaged step still yields one period's
  // integration.
  if (drive_.reset_integrators_when_disengaged && !in.engaged) {
    Id_integrator_ = 0.0;
    Iq_integrator_ = 0.0;
  }
  const double L = drive_.inductance_H, w = in.rotorElectricSpeed;
  // The d current is steered to zero, hence the error -Id.
  const double Vd = pi_step(-out.Id, -L * out.Iq * w * gains_.Kff_d, gains_.Ki_d, gains_.Kp_d,
                            &Id_integrator_, &out.d_saturated);
  const double Vq = pi_step(in.Iqref - out.Iq, L * out.Id * w * gains_.Kff_q, gains_.Ki_q,
                            gains_.Kp_q, &Iq_integrator_, &out.q_saturated);
  const double Valpha = Vd * s + Vq * c;
  const double Vbeta = -Vd * c + Vq * s;

  double voltage_angle = std::atan2(Vbeta, Valpha);
  if (voltage_angle < 0) voltage_angle += 2.0 * std::numbers::pi;
  // Adding 2 pi to a tiny negative angle can round to 2 pi itself, which would give sector 6.
  out.sector = std::min(5, static_cast<int>(voltage_angle / (std::numbers::pi / 3.0)));

  const std::array<double, 3> v = {Valpha, -0.5 * Valpha + 0.5 * std::numbers::sqrt3 * Vbeta,
                                   -0.5 * Valpha - 0.5 * std::numbers::sqrt3 * Vbeta};
  const double vmin = std::min({v[0], v[1], v[2]});
  const double vmax = std::max({v[0], v[1], v[2]});
  const double P = drive_.period_counts, Vdc = drive_.battery_V, k = P / Vdc;
  out.writes_duties = true;
  switch (in.method) {
    case 1:
    case 2:
      // A zero vector has no span to scale, and on_counts stays at 0 with writes_duties false.
      if (Valpha == 0.0 && Vbeta == 0.0) {
        out.writes_duties = false;
        break;
      }
      // Compares the line voltage span in counts with the period: at 20 V and 1000 counts, a 22.6
      // V span needs 1130, so all phases shrink by the same ratio.
      out.overmodulated = (vmax - vmin) * k > P;
      for (int phase = 0; phase < 3; ++phase) {
        if (out.overmodulated)
          out.on_counts[phase] = (v[phase] - vmin) * P / (vmax - vmin);
        else if (in.method == 1)
          out.on_counts[phase] = P / 2 + (v[phase] - (vmax + vmin) / 2) * k;
        else
          out.on_counts[phase] = (v[phase] - vmin) * k;
      }
      break;
    case 3:
      for (int phase = 0; phase < 3; ++phase)
        out.on_counts[phase] = std::clamp(v[phase] - vmin, 0.0, Vdc) * k;
      break;
    // Phase voltages 4, -2, -2 V on a 20 V supply are shifted by 9 V to 13, 7, 7 V, or 650, 350,
    // 350 counts.
    case 4:
      for (int phase = 0; phase < 3; ++phase)
        out.on_counts[phase] = std::clamp(v[phase] - (vmin + vmax) / 2 + Vdc / 2, 0.0, Vdc) * k;
      break;
    default: out.on_counts = {0.0, 0.0, 0.0}; break;
  }
  return out;
}

}  // namespace mc_test
