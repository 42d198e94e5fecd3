// Three-phase permanent-magnet synchronous motor behind a reduction gear, with the
// joint it drives.
//
// Electrical model (double precision): three star-connected windings A, B, C with their
// axes at 0, +120 and -120 electrical degrees, each with resistance R and inductance L
// (MOTOR_L is the synchronous inductance, round rotor, Ld = Lq), and a sinusoidal
// back-EMF e_x = -psi * w_e * sin(theta_e - phi_x), where theta_e is the electrical angle
// of the magnet's d axis from phase A's axis.  A current is positive when it flows from
// the half bridge into the winding.
//
// Integration.  While all three terminals are driven the windings are a linear system
// with a rotating back-EMF, solved exactly over each step (in the stationary alpha-beta
// frame: L dI/dt = V - R I - j psi w_e e^(j theta_e)) with the speed taken as constant
// over the step, so a step may be as long as the span between two input changes (up to
// max_exact_step_s).  With the rotor held at a speed this is exact to rounding; a free
// rotor's angle is off by a / 2 * dt^2 over a step of length dt at acceleration a (under
// a microradian for the motor's torque and inertia over 50 us).  The mechanics take the
// mean of the torque at the step's ends.  With a terminal floating the diode clamps make
// the system piecewise: sub-steps of at most max_substep_s, semi-implicit.
//
// Each phase terminal is, for a step, either driven (an average voltage from its half
// bridge) or floating (both switches off).  A floating terminal whose winding still
// carries current is clamped by the bridge's freewheeling diodes: to 0 V while current
// flows into the motor, to the supply while it flows out; once its current reaches zero
// the terminal is open and follows the motor, until the back-EMF pushes it beyond the
// supply or below 0 V, where a diode starts to conduct again.  With all three enabled
// and no on-time the terminals are all at 0 V: the windings are shorted (braking).
//
// Mechanics: torque 1.5 * p * psi * iq, viscous and Coulomb friction (with sticking at
// rest), a joint load torque seen through the gear, rotor plus reflected joint inertia;
// or a dynamometer that holds the speed.
#pragma once

#include <array>
#include <limits>
#include <optional>
#include <string>

namespace vparts {

// Defaults: an 80 mm-class 20-pole outrunner of about 82 rpm/V (torque constant
// 1.5 * 10 * 6.7 mWb = 0.10 N m/A), with the winding values of the pelorin firmware's
// configuration: L = MOTOR_L = 0.1125 mH and R = 0.0546 ohm, the resistance its
// block-commutation gains assume (KI_GAIN = R / L * KP_GAIN = 136.5 with KP_GAIN 0.28125).
struct MotorParameters {
  std::string model = "80 mm 20-pole outrunner, 82 rpm/V";
  unsigned pole_pairs = 10;
  double phase_resistance_ohm = 0.0546;
  double phase_inductance_H = 0.1125e-3;
  double flux_linkage_Wb = 6.7e-3;  // magnet flux linked by one winding, peak
  double rotor_inertia_kg_m2 = 1.2e-4;
  double viscous_friction_Nm_per_rad_s = 2.0e-5;  // at the motor shaft
  double coulomb_friction_Nm = 3.0e-3;            // at the motor shaft
  double gear_ratio = 115.0;                      // motor turns per joint turn
  double joint_inertia_kg_m2 = 0.02;              // the joint's link, at the joint
  // An external torque on the joint (gravity, a spring, a hand), positive in the joint's
  // positive direction; the motor sees it divided by the gear ratio.
  double joint_load_torque_Nm = 0.0;
  // Mechanical angle of the rotor at the start: the magnet's d axis is this far (divided
  // by the pole pairs, in electrical terms) from phase A's axis.
  double initial_rotor_angle_rad = 0.0;
  double max_substep_s = 5e-6;      // longest step with a terminal floating
  double max_exact_step_s = 50e-6;  // longest step of the exact solution (all driven)
};

// How the half bridges leave the three terminals for a span of time.
struct TerminalDrive {
  std::array<bool, 3> driven{};   // false: both switches off
  std::array<double, 3> volts{};  // average terminal voltage of a driven phase
  double supply_V = 0.0;          // where the high-side diodes clamp a floating phase
};

class Motor {
 public:
  explicit Motor(MotorParameters parameters = {});

  const MotorParameters& parameters() const { return parameters_; }
  void set_joint_load_torque_Nm(double torque);
  // A dynamometer on the shaft: while it holds a speed the rotor turns at exactly that
  // speed whatever the motor's torque; nullopt lets it go (it keeps the speed it had).
  void hold_speed(std::optional<double> rad_s) { held_speed_rad_s_ = rad_s; }
  std::optional<double> held_speed_rad_s() const { return held_speed_rad_s_; }

  // Integrates `seconds` with the terminals as `drive` says: exactly in steps of at most
  // max_exact_step_s while all three are driven, else in sub-steps of max_substep_s.
  void advance(double seconds, const TerminalDrive& drive);

  // Whether the exact solution applies: all three terminals driven.
  static bool all_driven(const TerminalDrive& drive) {
    return drive.driven[0] && drive.driven[1] && drive.driven[2];
  }

  // The moving state, to be put back when an integration is to be redone (the power
  // stage redoes a span in short steps when its protection acts inside it).
  struct State {
    std::array<double, 3> current_A;
    std::array<bool, 3> conducting;
    double rotor_angle_rad;
    double rotor_speed_rad_s;
    double rotor_acceleration_rad_s2;
  };
  State state() const {
    return {current_A_, conducting_, rotor_angle_rad_, rotor_speed_rad_s_,
            rotor_acceleration_rad_s2_};
  }
  void restore(const State& state);

  // Phase currents A, B, C, amperes (positive into the winding).
  const std::array<double, 3>& phase_currents_A() const { return current_A_; }
  // d and q components in the rotor frame (amplitude-invariant), amperes.
  double id_A() const;
  double iq_A() const;
  // Whether a phase conducted during the last step (driven, or through a diode).
  bool conducting(unsigned phase) const { return conducting_[phase]; }
  double back_emf_V(unsigned phase) const;
  double electromagnetic_torque_Nm() const;

  double rotor_angle_rad() const { return rotor_angle_rad_; }  // mechanical, unbounded
  double rotor_speed_rad_s() const { return rotor_speed_rad_s_; }
  double electrical_angle_rad() const;  // d axis from phase A, reduced to [0, 2 pi)
  double electrical_speed_rad_s() const { return rotor_speed_rad_s_ * parameters_.pole_pairs; }
  double rotor_acceleration_rad_s2() const { return rotor_acceleration_rad_s2_; }
  double joint_angle_rad() const { return rotor_angle_rad_ / parameters_.gear_ratio; }
  double joint_speed_rad_s() const { return rotor_speed_rad_s_ / parameters_.gear_ratio; }
  double total_inertia_kg_m2() const { return total_inertia_kg_m2_; }
  double torque_constant_Nm_per_A() const { return torque_constant_Nm_per_A_; }

 private:
  // exp(-R / L * dt), the decay of the windings' free response over a step of dt.  About
  // half the spans between the stage's inputs have one of a few lengths (a PWM period
  // start and the conversion after it split most periods the same way), so the decays
  // are kept, one place per length in a small table.
  double winding_decay(double dt);
  void step_exact(double dt, const TerminalDrive& drive);
  // sin and cos of the electrical angle at the rotor's present angle (kept from the end
  // of the last exact step when the rotor got there as that step assumed).
  void electrical_sincos(double& sin_e, double& cos_e);
  void step(double dt, const TerminalDrive& drive);
  void step_electrical(double dt, const TerminalDrive& drive, double sin_e, double cos_e);
  void step_mechanical(double dt, double torque_Nm);

  MotorParameters parameters_;
  // Worked out from the parameters once (the load torque when it is set).
  double pole_pairs_;
  double torque_constant_Nm_per_A_;
  double total_inertia_kg_m2_;
  double load_torque_at_shaft_Nm_;  // the joint's load through the gear
  double decay_rate_per_s_;         // -R / L
  bool exact_solution_applies_;     // R and L both positive
  static constexpr unsigned kKeptDecays = 16;
  struct Decay {
    double dt_s = std::numeric_limits<double>::quiet_NaN();  // NaN: an empty entry
    double decay = 0.0;
  };
  std::array<Decay, kKeptDecays> decays_{};
  std::array<double, 3> current_A_{};
  std::array<bool, 3> conducting_{};
  double rotor_angle_rad_;
  double rotor_speed_rad_s_ = 0.0;
  double rotor_acceleration_rad_s2_ = 0.0;
  std::optional<double> held_speed_rad_s_;
  // The last electrical sine and cosine worked out, and the rotor angle they belong to.
  double sincos_angle_rad_ = std::numeric_limits<double>::quiet_NaN();
  double sin_e_ = 0.0;
  double cos_e_ = 1.0;
};

}  // namespace vparts
