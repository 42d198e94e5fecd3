#include "motor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace vparts {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfSqrt3 = 0.8660254037844386;

// sin(theta_e - phi_x) for the winding axes phi = 0, +120, -120 degrees, from the sine
// and cosine of theta_e.
std::array<double, 3> winding_sines(double sin_e, double cos_e) {
  return {sin_e, -0.5 * sin_e - kHalfSqrt3 * cos_e, -0.5 * sin_e + kHalfSqrt3 * cos_e};
}

std::array<double, 3> winding_cosines(double sin_e, double cos_e) {
  return {cos_e, -0.5 * cos_e + kHalfSqrt3 * sin_e, -0.5 * cos_e - kHalfSqrt3 * sin_e};
}

}  // namespace

Motor::Motor(MotorParameters parameters)
    : parameters_(std::move(parameters)), rotor_angle_rad_(parameters_.initial_rotor_angle_rad) {
  const double n = parameters_.gear_ratio;
  pole_pairs_ = parameters_.pole_pairs;
  torque_constant_Nm_per_A_ = 1.5 * parameters_.pole_pairs * parameters_.flux_linkage_Wb;
  total_inertia_kg_m2_ =
      parameters_.rotor_inertia_kg_m2 + parameters_.joint_inertia_kg_m2 / (n * n);
  decay_rate_per_s_ = -parameters_.phase_resistance_ohm / parameters_.phase_inductance_H;
  exact_solution_applies_ =
      parameters_.phase_resistance_ohm > 0 && parameters_.phase_inductance_H > 0;
  set_joint_load_torque_Nm(parameters_.joint_load_torque_Nm);
}

void Motor::set_joint_load_torque_Nm(double torque) {
  parameters_.joint_load_torque_Nm = torque;
  load_torque_at_shaft_Nm_ = torque / parameters_.gear_ratio;
}

// One place per length, chosen by bits of the length's representation that differ
// between nearby lengths: a lookup is a load and a comparison.
double Motor::winding_decay(double dt) {
  const uint64_t bits = std::bit_cast<uint64_t>(dt);
  Decay& entry = decays_[(bits ^ (bits >> 32)) % kKeptDecays];
  if (entry.dt_s != dt) entry = {dt, std::exp(decay_rate_per_s_ * dt)};
  return entry.decay;
}

double Motor::electrical_angle_rad() const {
  const double angle = std::fmod(rotor_angle_rad_ * parameters_.pole_pairs, kTwoPi);
  return angle < 0 ? angle + kTwoPi : angle;
}

double Motor::id_A() const {
  const double theta = rotor_angle_rad_ * parameters_.pole_pairs;
  const auto cosines = winding_cosines(std::sin(theta), std::cos(theta));
  double sum = 0;
  for (unsigned x = 0; x < 3; ++x) sum += current_A_[x] * cosines[x];
  return sum * (2.0 / 3.0);
}

double Motor::iq_A() const {
  const double theta = rotor_angle_rad_ * parameters_.pole_pairs;
  const auto sines = winding_sines(std::sin(theta), std::cos(theta));
  double sum = 0;
  for (unsigned x = 0; x < 3; ++x) sum += current_A_[x] * sines[x];
  return -sum * (2.0 / 3.0);
}

double Motor::back_emf_V(unsigned phase) const {
  const double theta = rotor_angle_rad_ * parameters_.pole_pairs;
  const auto sines = winding_sines(std::sin(theta), std::cos(theta));
  return -parameters_.flux_linkage_Wb * electrical_speed_rad_s() * sines[phase];
}

double Motor::electromagnetic_torque_Nm() const { return torque_constant_Nm_per_A() * iq_A(); }

void Motor::restore(const State& state) {
  current_A_ = state.current_A;
  conducting_ = state.conducting;
  rotor_angle_rad_ = state.rotor_angle_rad;
  rotor_speed_rad_s_ = state.rotor_speed_rad_s;
  rotor_acceleration_rad_s2_ = state.rotor_acceleration_rad_s2;
}

void Motor::advance(double seconds, const TerminalDrive& drive) {
  if (!(seconds > 0)) return;
  const bool exact = all_driven(drive) && exact_solution_applies_;
  const double max_step = exact ? parameters_.max_exact_step_s : parameters_.max_substep_s;
  unsigned count = 1;
  double dt = seconds;
  if (seconds > max_step) {
    const double steps = std::ceil(seconds / max_step - 1e-9);
    count = steps < 1 ? 1u : static_cast<unsigned>(steps);
    dt = seconds / count;
  }
  for (unsigned k = 0; k < count; ++k) {
    if (exact)
      step_exact(dt, drive);
    else
      step(dt, drive);
  }
}

void Motor::electrical_sincos(double& sin_e, double& cos_e) {
  if (rotor_angle_rad_ != sincos_angle_rad_) {
    const double theta = rotor_angle_rad_ * pole_pairs_;
    sin_e_ = std::sin(theta);
    cos_e_ = std::cos(theta);
    sincos_angle_rad_ = rotor_angle_rad_;
  }
  sin_e = sin_e_;
  cos_e = cos_e_;
}

// All three terminals driven: in the alpha-beta frame (amplitude-invariant; the common
// mode of the terminals drives no current) L dI/dt = V - R I - j psi w e^(j theta) with
// theta = theta0 + w t, w the step's mean speed.  Its solution over the step is the forced response
// F(t) = V / R + K e^(j theta(t)), K = -j psi w / (R + j w L), plus the start's deviation
// from it decaying with L / R.
void Motor::step_exact(double dt, const TerminalDrive& drive) {
  const double r = parameters_.phase_resistance_ohm;
  const double l = parameters_.phase_inductance_H;
  // The speed over the step: the mean the last acceleration predicts (a held rotor has
  // none, so it turns exactly as the step assumes and gets to the end angle exactly; its
  // next step finds the sine and cosine already worked out).
  const double speed = rotor_speed_rad_s_ + 0.5 * rotor_acceleration_rad_s2_ * dt;
  const double w = speed * pole_pairs_;
  double sin0, cos0;
  electrical_sincos(sin0, cos0);
  const double end_angle = rotor_angle_rad_ + speed * dt;
  const double theta1 = end_angle * pole_pairs_;
  const double sin1 = std::sin(theta1);
  const double cos1 = std::cos(theta1);

  const auto& v = drive.volts;
  const double v_alpha = (2.0 / 3.0) * (v[0] - 0.5 * (v[1] + v[2]));
  const double v_beta = (v[1] - v[2]) / (2.0 * kHalfSqrt3);
  const auto& i = current_A_;
  const double i_alpha = (2.0 / 3.0) * (i[0] - 0.5 * (i[1] + i[2]));
  const double i_beta = (i[1] - i[2]) / (2.0 * kHalfSqrt3);

  const double psi = parameters_.flux_linkage_Wb;
  const double denominator = r * r + w * w * l * l;
  const double k_re = -psi * w * w * l / denominator;
  const double k_im = -psi * w * r / denominator;
  const double dc_alpha = v_alpha / r;
  const double dc_beta = v_beta / r;
  const double forced0_alpha = dc_alpha + k_re * cos0 - k_im * sin0;
  const double forced0_beta = dc_beta + k_re * sin0 + k_im * cos0;
  const double forced1_alpha = dc_alpha + k_re * cos1 - k_im * sin1;
  const double forced1_beta = dc_beta + k_re * sin1 + k_im * cos1;
  const double decay = winding_decay(dt);
  const double next_alpha = forced1_alpha + (i_alpha - forced0_alpha) * decay;
  const double next_beta = forced1_beta + (i_beta - forced0_beta) * decay;

  const double iq0 = -i_alpha * sin0 + i_beta * cos0;
  const double iq1 = -next_alpha * sin1 + next_beta * cos1;
  current_A_ = {next_alpha, -0.5 * next_alpha + kHalfSqrt3 * next_beta,
                -0.5 * next_alpha - kHalfSqrt3 * next_beta};
  conducting_ = {true, true, true};
  sincos_angle_rad_ = end_angle;
  sin_e_ = sin1;
  cos_e_ = cos1;
  step_mechanical(dt, torque_constant_Nm_per_A_ * 0.5 * (iq0 + iq1));
}

void Motor::step(double dt, const TerminalDrive& drive) {
  // The angle at the middle of the step gives the back-EMF and the torque's frame.
  const double theta_mid = (rotor_angle_rad_ + 0.5 * rotor_speed_rad_s_ * dt) * pole_pairs_;
  const double sin_e = std::sin(theta_mid);
  const double cos_e = std::cos(theta_mid);
  step_electrical(dt, drive, sin_e, cos_e);
  const auto sines = winding_sines(sin_e, cos_e);
  double iq = 0;
  for (unsigned x = 0; x < 3; ++x) iq -= current_A_[x] * sines[x];
  iq *= 2.0 / 3.0;
  step_mechanical(dt, torque_constant_Nm_per_A_ * iq);
}

// Which terminals conduct, at what voltage, and where the star point sits; then one
// semi-implicit step of L di/dt = v - v_n - e - R i for the conducting windings.
void Motor::step_electrical(double dt, const TerminalDrive& drive, double sin_e, double cos_e) {
  const auto sines = winding_sines(sin_e, cos_e);
  std::array<double, 3> emf{};
  const double amplitude = -parameters_.flux_linkage_Wb * electrical_speed_rad_s();
  for (unsigned x = 0; x < 3; ++x) emf[x] = amplitude * sines[x];

  const double l = parameters_.phase_inductance_H;
  const double damping = 1.0 + parameters_.phase_resistance_ohm * dt / l;
  if (drive.driven[0] && drive.driven[1] && drive.driven[2]) {
    // All three bridges drive: the common case, no diode can conduct.
    const double vn =
        (drive.volts[0] + drive.volts[1] + drive.volts[2] - emf[0] - emf[1] - emf[2]) / 3.0;
    for (unsigned x = 0; x < 3; ++x)
      current_A_[x] = (current_A_[x] + dt / l * (drive.volts[x] - vn - emf[x])) / damping;
    const double mean = (current_A_[0] + current_A_[1] + current_A_[2]) / 3.0;
    for (double& i : current_A_) i -= mean;  // rounding only
    conducting_ = {true, true, true};
    return;
  }

  std::array<bool, 3> on{};
  std::array<double, 3> volts{};
  std::array<bool, 3> through_diode{};
  for (unsigned x = 0; x < 3; ++x) {
    if (drive.driven[x]) {
      on[x] = true;
      volts[x] = drive.volts[x];
    } else if (current_A_[x] != 0.0) {
      on[x] = through_diode[x] = true;
      volts[x] = current_A_[x] > 0 ? 0.0 : drive.supply_V;
    }
  }

  auto star_point = [&](double& vn) {
    unsigned count = 0;
    double sum = 0;
    for (unsigned x = 0; x < 3; ++x) {
      if (!on[x]) continue;
      sum += volts[x] - emf[x];
      ++count;
    }
    if (count == 0) return 0u;
    vn = sum / count;
    return count;
  };

  // Open terminals follow the star point; one pushed beyond the rails starts a diode.
  double vn = 0;
  unsigned conducting = star_point(vn);
  for (unsigned pass = 0; pass < 3; ++pass) {
    bool added = false;
    if (conducting == 0) {
      const auto [low, high] = std::minmax_element(emf.begin(), emf.end());
      if (*high - *low > drive.supply_V) {
        const unsigned hi = static_cast<unsigned>(high - emf.begin());
        const unsigned lo = static_cast<unsigned>(low - emf.begin());
        on[hi] = on[lo] = through_diode[hi] = through_diode[lo] = true;
        volts[hi] = drive.supply_V;
        volts[lo] = 0.0;
        added = true;
      }
    } else {
      for (unsigned x = 0; x < 3; ++x) {
        if (on[x]) continue;
        const double terminal = emf[x] + vn;
        if (terminal > drive.supply_V || terminal < 0.0) {
          on[x] = through_diode[x] = true;
          volts[x] = terminal > drive.supply_V ? drive.supply_V : 0.0;
          added = true;
        }
      }
    }
    if (!added) break;
    conducting = star_point(vn);
  }

  if (conducting < 2) {
    // No path for a current: one terminal at most is connected.
    current_A_ = {0.0, 0.0, 0.0};
    for (unsigned x = 0; x < 3; ++x) conducting_[x] = drive.driven[x];
    return;
  }

  std::array<double, 3> next = {0.0, 0.0, 0.0};
  for (unsigned x = 0; x < 3; ++x) {
    if (on[x]) next[x] = (current_A_[x] + dt / l * (volts[x] - vn - emf[x])) / damping;
  }
  // A diode passes current one way only: a winding whose diode current would reverse
  // stops at zero, and the others keep the sum of the currents at zero.
  for (unsigned x = 0; x < 3; ++x) {
    if (!through_diode[x]) continue;
    const bool into_motor = volts[x] == 0.0;
    if ((into_motor && next[x] < 0.0) || (!into_motor && next[x] > 0.0)) {
      next[x] = 0.0;
      on[x] = false;
    }
  }
  unsigned remaining = 0;
  double sum = 0;
  for (unsigned x = 0; x < 3; ++x) {
    if (!on[x]) continue;
    ++remaining;
    sum += next[x];
  }
  if (remaining < 2) {
    next = {0.0, 0.0, 0.0};
  } else {
    for (unsigned x = 0; x < 3; ++x)
      if (on[x]) next[x] -= sum / remaining;
  }
  current_A_ = next;
  conducting_ = on;
}

void Motor::step_mechanical(double dt, double torque_Nm) {
  if (held_speed_rad_s_) {
    rotor_acceleration_rad_s2_ = 0.0;
    rotor_speed_rad_s_ = *held_speed_rad_s_;
    rotor_angle_rad_ += rotor_speed_rad_s_ * dt;
    return;
  }
  const double drive_torque = torque_Nm + load_torque_at_shaft_Nm_ -
                              parameters_.viscous_friction_Nm_per_rad_s * rotor_speed_rad_s_;
  const double friction = parameters_.coulomb_friction_Nm;
  const double inertia = total_inertia_kg_m2_;
  const double speed = rotor_speed_rad_s_;
  double next_speed;
  if (speed == 0.0) {
    // Stuck until the drive overcomes the friction.
    if (std::fabs(drive_torque) <= friction) {
      next_speed = 0.0;
    } else {
      const double net = drive_torque - std::copysign(friction, drive_torque);
      next_speed = net / inertia * dt;
    }
  } else {
    const double net = drive_torque - std::copysign(friction, speed);
    next_speed = speed + net / inertia * dt;
    // Friction stops the rotor; it does not turn it round.
    if ((speed > 0) != (next_speed > 0) && std::fabs(drive_torque) <= friction) next_speed = 0.0;
  }
  rotor_acceleration_rad_s2_ = (next_speed - speed) / dt;
  rotor_angle_rad_ += 0.5 * (speed + next_speed) * dt;
  rotor_speed_rad_s_ = next_speed;
}

}  // namespace vparts
