// A second, independent model of field_oriented_control, in double precision and written
// from the equations rather than from the firmware's steps:
//   - the electrical angle's sine and cosine from std::sin/std::cos, not the tables;
//   - the PI limits as clamps (the integrator kept at least at its previous value and at
//     most at the value that puts the output on the limit, or the mirror image);
//   - the modulation from the three phase voltages, without sectors: the space-vector
//     methods as min/max offset shifts (method 1 centres the voltages in the period,
//     method 2 puts the lowest at zero, both scaled back when the line voltage span
//     exceeds the supply), the reference-shift methods as shifts clamped to the supply.
// Its constants come from the design's tables (DriveConstants), not from the firmware's
// configuration headers.
#pragma once

#include <array>
#include <cstdint>

namespace mc_test {

struct DriveConstants {
  double period_counts;
  double battery_V;
  double max_on_counts;
  double sampling_time_s;
  double inductance_H;
  int pole_pairs;
  bool reset_integrators_when_disengaged;

  double saturation_V() const;
};

DriveConstants pelorin_drive();
DriveConstants brevant_drive();

struct CurrentLoopGains {
  double Ki_d, Kp_d, Ki_q, Kp_q;
  double Kff_d, Kff_q;  // feed-forward weights
};

struct ReferenceInput {
  std::array<float, 3> Iabc;
  float Iqref;
  int16_t encoderCnt;
  float rotorElectricSpeed;
  uint8_t method;
  bool engaged;
};

struct ReferenceStep {
  double Id, Iq;
  bool writes_duties;               // false: the previous duty registers stay
  std::array<double, 3> on_counts;  // phases A, B, C (0 for the methods outside 1..4)
  // What the step went through, for coverage.
  int sector;  // 0..5 by voltage angle (60-degree steps from 0)
  bool d_saturated, q_saturated;
  bool overmodulated;
};

class FocReference {
 public:
  FocReference(DriveConstants drive, CurrentLoopGains gains) : drive_(drive), gains_(gains) {}
  void set_gains(const CurrentLoopGains& gains) { gains_ = gains; }
  ReferenceStep step(const ReferenceInput& in);

 private:
  double pi_step(double error, double feedforward, double Ki, double Kp, double* integrator,
                 bool* saturated) const;

  DriveConstants drive_;
  CurrentLoopGains gains_;
  double Id_integrator_ = 0.0;
  double Iq_integrator_ = 0.0;
};

}  // namespace mc_test
