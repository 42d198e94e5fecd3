// The motor model against its equations.
#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
