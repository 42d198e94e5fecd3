// The motor model against its equations.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "motor.h"

namespace {

using vparts::Motor;
using vparts::MotorParameters;
using vparts::TerminalDrive;

TerminalDrive all_driven(double a, double b, double c, double supply = 20.0) {
  TerminalDrive drive;
  drive.driven = {true, true, true};
  drive.volts = {a, b, c};
  drive.supply_V = supply;
  return drive;
}

TerminalDrive all_floating(double supply = 20.0) {
  TerminalDrive drive;
  drive.supply_V = supply;
  return drive;
}

TEST(Motor, LockedRotorWindingChargesWithItsTimeConstant) {
  Motor motor;
  motor.hold_speed(0.0);
  const MotorParameters& p = motor.parameters();
  const double tau = p.phase_inductance_H / p.phase_resistance_ohm;
  // A at 0.3 V, B and C at 0: the star point sits at 0.1 V, A sees 0.2 V.
  const double final_A = 0.2 / p.phase_resistance_ohm;
  motor.advance(tau, all_driven(0.3, 0.0, 0.0));
  const auto& i = motor.phase_currents_A();
  EXPECT_NEAR(i[0], final_A * (1 - std::exp(-1.0)), 0.005 * final_A);
  EXPECT_NEAR(i[1], -i[0] / 2, 1e-9);
  EXPECT_NEAR(i[2], -i[0] / 2, 1e-9);
  motor.advance(10 * tau, all_driven(0.3, 0.0, 0.0));
  EXPECT_NEAR(motor.phase_currents_A()[0], final_A, 0.001 * final_A);
}

TEST(Motor, TorqueTimesSpeedIsThePowerIntoTheBackEmf) {
  MotorParameters parameters;
  parameters.initial_rotor_angle_rad = 0.123;
  Motor motor(parameters);
  motor.hold_speed(40.0);
  for (int k = 0; k < 200; ++k) motor.advance(10e-6, all_driven(11.0, 9.0, 10.0));
  double emf_power = 0;
  for (unsigned x = 0; x < 3; ++x) emf_power += motor.back_emf_V(x) * motor.phase_currents_A()[x];
  EXPECT_GT(std::fabs(emf_power), 1.0);
  EXPECT_NEAR(motor.electromagnetic_torque_Nm() * motor.rotor_speed_rad_s(), emf_power,
              1e-9 * std::fabs(emf_power));
}

TEST(Motor, CurrentOnTheQAxisTurnsTheRotorForward) {
  // Voltage on the q axis of a rotor at angle 0 (d on phase A, q at +90 degrees: the
  // direction of phase B minus phase C) drives a positive q current.
  Motor motor;
  motor.advance(0.3e-3, all_driven(10.0, 10.5, 9.5));
  EXPECT_GT(motor.iq_A(), 0.5);
  EXPECT_NEAR(motor.id_A(), 0.0, 0.05 * motor.iq_A());
  EXPECT_GT(motor.electromagnetic_torque_Nm(), 0.0);
  EXPECT_GT(motor.rotor_speed_rad_s(), 0.0);
  EXPECT_GT(motor.rotor_angle_rad(), 0.0);
}

TEST(Motor, FloatingWindingsEmptyThroughTheDiodesAndStayEmpty) {
  Motor motor;
  motor.hold_speed(0.0);
  motor.advance(5e-3, all_driven(0.5, 0.0, 0.0));
  const double start = motor.phase_currents_A()[0];
  ASSERT_GT(start, 3.0);
  // Into the motor through A's low-side diode (0 V), out through B's and C's high-side
  // diodes (20 V): the current falls at about 20 V / 1.5 L and never reverses.
  double previous = start;
  double t = 0;
  while (motor.phase_currents_A()[0] > 0 && t < 1e-3) {
    motor.advance(1e-6, all_floating());
    EXPECT_LE(motor.phase_currents_A()[0], previous);
    previous = motor.phase_currents_A()[0];
    t += 1e-6;
  }
  const auto& p = motor.parameters();
  EXPECT_NEAR(t, start * 1.5 * p.phase_inductance_H / 20.0, 3e-6);
  motor.advance(1e-3, all_floating());
  for (double i : motor.phase_currents_A()) EXPECT_EQ(i, 0.0);
}

TEST(Motor, AllLowSidesOnShortTheWindingsAndBrake) {
  Motor motor;
  const double electrical = 500.0;
  motor.hold_speed(electrical / motor.parameters().pole_pairs);
  motor.advance(30e-3, all_driven(0.0, 0.0, 0.0));
  const auto& p = motor.parameters();
  const double reactance = electrical * p.phase_inductance_H;
  const double expected_A =
      p.flux_linkage_Wb * electrical / std::hypot(p.phase_resistance_ohm, reactance);
  EXPECT_NEAR(std::hypot(motor.id_A(), motor.iq_A()), expected_A, 0.01 * expected_A);
  EXPECT_LT(motor.electromagnetic_torque_Nm(), 0.0);  // against the rotation
}

TEST(Motor, FloatingRotorRectifiesOnlyAboveTheSupply) {
  const MotorParameters p;
  // Line-to-line back-EMF peak sqrt(3) psi w_e against the 20 V supply.
  const double threshold = 20.0 / (std::sqrt(3.0) * p.flux_linkage_Wb);
  for (double factor : {0.9, 1.3}) {
    Motor motor;
    motor.hold_speed(factor * threshold / p.pole_pairs);
    double largest = 0;
    for (int k = 0; k < 2000; ++k) {
      motor.advance(2e-6, all_floating());
      for (double i : motor.phase_currents_A()) largest = std::max(largest, std::fabs(i));
    }
    if (factor < 1) {
      EXPECT_EQ(largest, 0.0);
    } else {
      EXPECT_GT(largest, 1.0);
    }
  }
}

TEST(Motor, CoulombFrictionHoldsTheRotorUntilTheLoadOvercomesIt) {
  MotorParameters parameters;
  parameters.joint_load_torque_Nm = 0.9 * parameters.coulomb_friction_Nm * parameters.gear_ratio;
  Motor held(parameters);
  held.advance(10e-3, all_floating());
  EXPECT_EQ(held.rotor_speed_rad_s(), 0.0);

  parameters.joint_load_torque_Nm = 3.0 * parameters.coulomb_friction_Nm * parameters.gear_ratio;
  Motor turning(parameters);
  turning.advance(10e-3, all_floating());
  const double net = 2.0 * parameters.coulomb_friction_Nm;
  EXPECT_NEAR(turning.rotor_speed_rad_s(), net / turning.total_inertia_kg_m2() * 10e-3,
              0.01 * net / turning.total_inertia_kg_m2() * 10e-3);
  EXPECT_NEAR(turning.joint_angle_rad(), turning.rotor_angle_rad() / 115.0, 1e-12);
}

// A reference for the all-driven motor: the same equations (alpha-beta currents, rotor
// angle and speed) by fourth-order Runge-Kutta in 10 ns steps.  The rotor turns fast
// enough throughout that the Coulomb friction is a constant against it.
struct Reference {
  MotorParameters p;
  bool held;
  double i_alpha = 0, i_beta = 0, angle, speed;

  std::array<double, 4> rates(const std::array<double, 4>& x, double v_alpha, double v_beta) const {
    const double theta = x[2] * p.pole_pairs;
    const double w = x[3] * p.pole_pairs;
    const double e_alpha = -p.flux_linkage_Wb * w * std::sin(theta);
    const double e_beta = p.flux_linkage_Wb * w * std::cos(theta);
    const double l = p.phase_inductance_H, r = p.phase_resistance_ohm;
    const double iq = -x[0] * std::sin(theta) + x[1] * std::cos(theta);
    const double inertia =
        p.rotor_inertia_kg_m2 + p.joint_inertia_kg_m2 / (p.gear_ratio * p.gear_ratio);
    const double torque = 1.5 * p.pole_pairs * p.flux_linkage_Wb * iq -
                          p.viscous_friction_Nm_per_rad_s * x[3] - p.coulomb_friction_Nm;
    return {(v_alpha - r * x[0] - e_alpha) / l, (v_beta - r * x[1] - e_beta) / l, x[3],
            held ? 0.0 : torque / inertia};
  }

  void advance(double seconds, const std::array<double, 3>& v) {
    const double v_alpha = (2.0 / 3.0) * (v[0] - 0.5 * (v[1] + v[2]));
    const double v_beta = (v[1] - v[2]) / std::sqrt(3.0);
    const int steps = static_cast<int>(std::lround(seconds / 10e-9));
    const double h = seconds / steps;
    std::array<double, 4> x{i_alpha, i_beta, angle, speed};
    auto plus = [](const std::array<double, 4>& a, const std::array<double, 4>& b, double k) {
      return std::array<double, 4>{a[0] + k * b[0], a[1] + k * b[1], a[2] + k * b[2],
                                   a[3] + k * b[3]};
    };
    for (int n = 0; n < steps; ++n) {
      const auto k1 = rates(x, v_alpha, v_beta);
      const auto k2 = rates(plus(x, k1, h / 2), v_alpha, v_beta);
      const auto k3 = rates(plus(x, k2, h / 2), v_alpha, v_beta);
      const auto k4 = rates(plus(x, k3, h), v_alpha, v_beta);
      for (int j = 0; j < 4; ++j) x[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
    }
    i_alpha = x[0];
    i_beta = x[1];
    angle = x[2];
    speed = x[3];
  }
  double phase_a() const { return i_alpha; }
  double phase_b() const { return -0.5 * i_alpha + std::sqrt(3.0) / 2 * i_beta; }
};

// Twenty PWM periods of 40 us with a different voltage vector each (a q-axis drive of the
// turning rotor with some ripple), each period split where events would split it: the
// exact steps stay on the reference, held rotor or free.
TEST(Motor, AllDrivenStepsFollowTheEquationsOverUnevenSpans) {
  struct Case {
    const char* name;
    bool held;
    double current_tolerance_A;
    double speed_tolerance;  // relative
  };
  for (const Case& c :
       {Case{"held at 60 rad/s", true, 1e-9, 0.0}, Case{"free from 60 rad/s", false, 3e-4, 2e-7}}) {
    SCOPED_TRACE(c.name);
    MotorParameters parameters;
    parameters.initial_rotor_angle_rad = 0.05;
    Motor motor(parameters);
    // A held rotor turns at its speed from the first step on: one short step sets it going.
    motor.hold_speed(60.0);
    motor.advance(1e-9, all_driven(10, 10, 10));
    if (!c.held) motor.hold_speed(std::nullopt);
    const auto& i = motor.phase_currents_A();
    Reference reference{parameters,
                        c.held,
                        i[0],
                        (i[1] - i[2]) / std::sqrt(3.0),
                        motor.rotor_angle_rad(),
                        motor.rotor_speed_rad_s()};
    for (int period = 0; period < 20; ++period) {
      const double theta = motor.rotor_angle_rad() * parameters.pole_pairs;
      std::array<double, 3> v{};
      for (int x = 0; x < 3; ++x) {
        const double axis = theta + std::numbers::pi / 2 - x * 2 * std::numbers::pi / 3;
        v[x] = 10.0 + (3.0 + 0.4 * (period % 3)) * std::cos(axis);
      }
      const auto drive = all_driven(v[0], v[1], v[2]);
      for (double span : {13e-6, 20e-6, 7e-6}) {
        motor.advance(span, drive);
        reference.advance(span, v);
      }
      EXPECT_NEAR(motor.phase_currents_A()[0], reference.phase_a(), c.current_tolerance_A);
      EXPECT_NEAR(motor.phase_currents_A()[1], reference.phase_b(), c.current_tolerance_A);
    }
    EXPECT_GT(std::fabs(motor.iq_A()), 1.0);  // the drive did move a current
    EXPECT_NEAR(motor.rotor_speed_rad_s(), reference.speed, c.speed_tolerance * 60.0);
  }
}

// The motor keeps the windings' decay for the span lengths it met last: whatever the
// order of the lengths, more of them than there are places, each step gives to the bit
// what a motor that has seen no span before gives from the same state.
TEST(Motor, KeptDecaysGiveWhatAFreshMotorWorksOut) {
  MotorParameters parameters;
  parameters.initial_rotor_angle_rad = 0.05;
  Motor motor(parameters);
  motor.hold_speed(60.0);
  motor.advance(1e-9, all_driven(10, 10, 10));
  motor.hold_speed(std::nullopt);
  // 24 lengths from 0.24 us to 39.3 us, met in a scrambled order with repeats.
  const auto drive = all_driven(12.0, 9.0, 9.5);
  for (int n = 0; n < 150; ++n) {
    const double span = 0.24e-6 + 1.7e-6 * ((n * 7 + n * n / 5) % 24);
    Motor fresh(parameters);
    fresh.restore(motor.state());
    motor.advance(span, drive);
    fresh.advance(span, drive);
    SCOPED_TRACE(n);
    ASSERT_EQ(motor.phase_currents_A(), fresh.phase_currents_A());
    ASSERT_EQ(motor.rotor_angle_rad(), fresh.rotor_angle_rad());
    ASSERT_EQ(motor.rotor_speed_rad_s(), fresh.rotor_speed_rad_s());
  }
  EXPECT_GT(std::fabs(motor.iq_A()), 1.0);  // the drive did move a current
}

}  // namespace
