#include "brevant_board.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vboards {

namespace {

// Pins, by port.
constexpr unsigned kTioa0Line = 0;            // PA0: conversion pulse out of TC0 ch0
constexpr unsigned kTiob0Line = 1;            // PA1: TIOB0, wired to PD20
constexpr unsigned kErrorLine = 5;            // PA5
constexpr unsigned kFaultPositiveLine = 8;    // PA8
constexpr unsigned kChannelSelectLine = 13;   // PA13
constexpr unsigned kCaptureALine = 15;        // PA15: TIOA1
constexpr unsigned kCaptureBLine = 26;        // PA26: TIOA2
constexpr unsigned kTclk1Line = 28;           // PA28: TCLK1
constexpr unsigned kEnableLines = 0xEu;       // PC1..PC3
constexpr unsigned kQuadratureALine = 5;      // PC5: TIOA6
constexpr unsigned kQuadratureBLine = 6;      // PC6: TIOB6
constexpr unsigned kFaultNegativeLine = 7;    // PC7
constexpr unsigned kIndexLine = 9;            // PC9: TIOB7
constexpr unsigned kSwitchLine = 13;          // PC13
constexpr unsigned kLedLines[3] = {1, 3, 6};  // PD1 red, PD3 green, PD6 blue
constexpr unsigned kRearmLine = 19;           // PD19
constexpr unsigned kConversionPwmLine = 20;   // PD20: PWMH0
constexpr unsigned kFirstPwmhLine = 21;       // PD21..PD23: PWMH1..PWMH3
constexpr unsigned kFaultPhaseLine = 25;      // PD25
constexpr uint32_t kLimitLines = 0x3Fu;       // PE0..PE5

constexpr unsigned kPeripheralA = 0;
constexpr unsigned kPeripheralB = 1;
constexpr unsigned kDacTripChannel = 1;

// The longest the motor goes without being brought up to date.
constexpr double kMotorBackstopSeconds = 50e-6;

bool given_to(const vchip::Pio& pio, unsigned line, unsigned function) {
  return !pio.pio_controlled(line) && pio.peripheral_function(line) == function;
}

// Smallest t > 0 with 0.5 a t^2 + v t = dq, or a negative value if there is none.
double time_to_travel(double dq, double v, double a) {
  const double disc = v * v + 2.0 * a * dq;
  if (disc < 0) return -1.0;
  const double root = std::sqrt(disc);
  double best = -1.0;
  for (double denominator : {v + root, v - root}) {
    if (denominator == 0) continue;
    const double t = 2.0 * dq / denominator;
    if (t >= 0 && (best < 0 || t < best)) best = t;
  }
  return best;
}

}  // namespace

vparts::MotorParameters brevant_motor() {
  vparts::MotorParameters m;
  m.model = "brevant joint motor: 6 pole pairs, 0.218 ohm, 0.148 mH, 0.044 V s/rad";
  m.pole_pairs = 6;
  m.phase_resistance_ohm = 0.218;
  m.phase_inductance_H = 0.148e-3;
  // Motor_Kemf 0.044 is taken as the peak phase back-EMF per mechanical rad/s, so the
  // magnet links 0.044 / 6 Wb per winding (torque constant 1.5 x 0.044 = 0.066 N m/A).
  m.flux_linkage_Wb = 0.044 / 6.0;
  m.rotor_inertia_kg_m2 = 5.0e-5;
  m.viscous_friction_Nm_per_rad_s = 2.0e-5;
  m.coulomb_friction_Nm = 3.0e-3;
  m.gear_ratio = 115.0;
  m.joint_inertia_kg_m2 = 0.02;
  return m;
}

vparts::PowerStageSettings brevant_power_stage() {
  vparts::PowerStageSettings s;
  s.supply_voltage_V = 13.0;
  s.phase_trip_mid_code = 2048;
  s.phase_trip_amperes_per_code = 1.0 / 24.82;
  return s;
}

vparts::CurrentAdcSettings brevant_converter() {
  vparts::CurrentAdcSettings c;
  c.offset_counts = {8192.0 + 17.3, 8192.0 - 29.6, 8192.0 + 8.9};
  c.amperes_per_count = 0.00762939453125;  // 2.5 V / 16384 / (20 x 1 mohm)
  return c;
}

struct BrevantBoard::TimedAction {
  TimedAction(std::string name, std::function<void()> action)
      : event(std::move(name), std::move(action)) {}
  vchip::Event event;
};

BrevantBoard::BrevantBoard(const BrevantSettings& settings)
    : settings_(settings),
      motor_(settings.motor),
      stage_(chip_, motor_, settings.power_stage),
      sensor_(chip_,
              [&settings] {
                vparts::As5047pSettings sensor = settings.angle_sensor;
                sensor.initial_rotor_turns =
                    settings.motor.initial_rotor_angle_rad / (2.0 * std::numbers::pi) +
                    settings.sensor_turns_at_d_axis_on_phase_a;
                return sensor;
              }()),
      conversion_clock_half_cycles_(std::max<vchip::Cycles>(
          1, chip_.cycles_from_seconds(0.5 / settings.conversion_clock_hz))),
      conversion_clock_event_("conversion clock TCLK1", [this] { conversion_clock_edge(); }),
      encoder_step_event_("motor and encoder step", [this] {
        stage_.advance_to_now();
        if (!encoder_step_event_.scheduled()) motion_changed();
      }) {
  initial_sensor_turns_ = sensor_turns();
  chip_.costs().thread_access_cycles = settings_.thread_access_cycles;
  chip_.pio('C').drive(kSwitchLine, true);  // pull-up on the board: released reads high
  wire_power_stage();
  wire_converter();
  wire_angle_sensor();
  wire_leds();
  if (settings_.in_process_host) attach_link(std::make_unique<vchip::InProcessHost>());
  motion_changed();
}

BrevantBoard::~BrevantBoard() = default;

void BrevantBoard::attach_link(std::unique_ptr<vchip::HostLink> link) {
  vchip::replace_link(link_, host_, std::move(link), chip_, chip_.uart0(),
                      settings_.host_link_baud);
}

// --- Power stage ------------------------------------------------------------------------

void BrevantBoard::wire_power_stage() {
  vchip::Pio& port_c = chip_.pio('C');
  vchip::Pio& port_d = chip_.pio('D');
  vchip::Pio& port_e = chip_.pio('E');

  // The enables have pull-downs on the board: a bridge is off until its line is driven high.
  for (unsigned phase = 0; phase < 3; ++phase) port_c.drive(1 + phase, false);
  port_c.on_change([this](uint32_t changed, uint32_t levels) {
    if ((changed & kEnableLines) == 0) return;
    for (unsigned phase = 0; phase < 3; ++phase)
      stage_.set_enable(phase, ((levels >> (1 + phase)) & 1u) != 0);
  });
  for (unsigned channel = 1; channel <= 3; ++channel) {
    chip_.pwm().on_period(channel, [this, channel](const vchip::Pwm::Period& period) {
      if (channel == 1) stage_.advance_to_now();
      const vchip::Pio& pins = chip_.pio('D');
      const unsigned line = kFirstPwmhLine + channel - 1;
      double fraction;
      if (given_to(pins, line, kPeripheralA)) {
        fraction = period.period_cycles == 0 ? 0.0
                                             : static_cast<double>(period.pwmh_high_cycles) /
                                                   static_cast<double>(period.period_cycles);
      } else {
        fraction = pins.level(line) ? 1.0 : 0.0;
      }
      stage_.set_pwm_high_fraction(channel - 1, fraction);
    });
  }
  auto fault_line = [this](vparts::FaultLine line, char port, unsigned pin) {
    stage_.on_fault_line(line, [this, port, pin](bool low) {
      if (low)
        chip_.pio(port).drive(pin, false);
      else
        chip_.pio(port).release(pin);
    });
  };
  fault_line(vparts::FaultLine::kBatteryPositive, 'A', kFaultPositiveLine);
  fault_line(vparts::FaultLine::kBatteryNegative, 'C', kFaultNegativeLine);
  fault_line(vparts::FaultLine::kPhaseCurrent, 'D', kFaultPhaseLine);
  // The error line: open drain with a pull-up on the board, pulled low by the stage's
  // latch (and by whatever a scenario hangs on it).
  stage_pulls_error_line_ = stage_.latched();
  update_error_line();
  stage_.on_error_line([this](bool low) {
    stage_pulls_error_line_ = low;
    update_error_line();
  });
  port_d.on_change([this](uint32_t changed, uint32_t levels) {
    if ((changed & (1u << kRearmLine)) == 0) return;
    stage_.rearm_line_changed(((levels >> kRearmLine) & 1u) != 0, chip_.pio('A').level(kErrorLine));
  });
  stage_.set_battery_limit_lines(port_e.levels());
  port_e.on_change([this](uint32_t changed, uint32_t levels) {
    if ((changed & kLimitLines) != 0) stage_.set_battery_limit_lines(levels);
  });
  chip_.dacc().on_output_change([this](unsigned channel, uint16_t code, vchip::Cycles) {
    if (channel == kDacTripChannel) stage_.set_phase_trip_code(code);
  });
  stage_.on_advanced([this] { motion_changed(); });
}

void BrevantBoard::update_error_line() {
  chip_.pio('A').drive(kErrorLine, !(stage_pulls_error_line_ || error_line_pulled_low_));
}

// --- Current converter ------------------------------------------------------------------

void BrevantBoard::wire_converter() {
  vparts::CurrentAdcSettings converter = settings_.current_adc;
  converter.seed = settings_.seed;
  adc_ = std::make_unique<vparts::CurrentAdc>(
      chip_, converter,
      [this] {
        stage_.advance_to_now();
        return motor_.phase_currents_A();
      },
      [this] { return chip_.pio('A').level(kChannelSelectLine); });

  // PWMH0 (PD20) -> TIOB0 (PA1): each rising edge restarts TC0 ch0, which counts TCLK1.
  chip_.pwm().on_output_change(0, [this](vchip::Cycles, bool pwmh, bool) {
    if (!given_to(chip_.pio('D'), kConversionPwmLine, kPeripheralA)) return;
    if (!given_to(chip_.pio('A'), kTiob0Line, kPeripheralB)) return;
    chip_.tc(0).drive_tiob(0, pwmh);
    if (pwmh && chip_.tc(0).counting(0)) start_conversion_clock();
  });
  chip_.tc(0).on_tioa_change(0, [this](vchip::Cycles, bool level) {
    if (given_to(chip_.pio('A'), kTioa0Line, kPeripheralB)) adc_->conversion_input(level);
  });
  chip_.spi().connect_spi_slave(
      [this](const vchip::SpiCharacter& character) { return adc_->transfer(character); });
}

// The conversion clock runs all the time; its edges are delivered only from a TIOB0
// trigger until TC0 ch0 stops at RC (the stopped channel ignores them, and nothing else
// listens to TCLK1).  The channel counts rising edges (CLKI clear), so each clock period
// is delivered at the instant of its rising edge, the falling edge just before it.
void BrevantBoard::start_conversion_clock() {
  if (conversion_clock_event_.scheduled()) return;
  if (!given_to(chip_.pio('A'), kTclk1Line, kPeripheralB)) return;
  const vchip::Cycles half = conversion_clock_half_cycles_;
  uint64_t edge = chip_.now() / half + 1;
  if (edge % 2 != 1) ++edge;  // rising edges on the odd half periods
  conversion_clock_next_edge_ = edge;
  chip_.events().schedule_at(conversion_clock_event_, edge * half);
}

void BrevantBoard::conversion_clock_edge() {
  constexpr uint32_t kClki = 1u << 3;
  const bool falling = (chip_.tc(0).mode(0) & kClki) != 0;
  chip_.tc(0).drive_tclk(1, falling);
  chip_.tc(0).drive_tclk(1, !falling);
  conversion_clock_next_edge_ += 2;
  if (chip_.tc(0).counting(0)) {
    chip_.events().schedule_at(conversion_clock_event_,
                               conversion_clock_next_edge_ * conversion_clock_half_cycles_);
  }
}

// --- Angle sensor -----------------------------------------------------------------------

void BrevantBoard::wire_angle_sensor() {
  if (settings_.angle_sensor_dead) return;  // MISO undriven, A/B/index low
  sensor_.connect(chip_.usart(1));
  sensor_.on_a([this](bool a) {
    vchip::Pio& port_a = chip_.pio('A');
    vchip::Pio& port_c = chip_.pio('C');
    port_c.drive(kQuadratureALine, a);
    port_a.drive(kCaptureALine, a);
    if (given_to(port_c, kQuadratureALine, kPeripheralB)) chip_.tc(2).drive_tioa(0, a);
    if (given_to(port_a, kCaptureALine, kPeripheralB)) chip_.tc(0).drive_tioa(1, a);
  });
  sensor_.on_b([this](bool b) {
    vchip::Pio& port_a = chip_.pio('A');
    vchip::Pio& port_c = chip_.pio('C');
    port_c.drive(kQuadratureBLine, b);
    port_a.drive(kCaptureBLine, b);
    if (given_to(port_c, kQuadratureBLine, kPeripheralB)) chip_.tc(2).drive_tiob(0, b);
    if (given_to(port_a, kCaptureBLine, kPeripheralB)) chip_.tc(0).drive_tioa(2, b);
  });
  sensor_.on_index([this](bool index) {
    vchip::Pio& port_c = chip_.pio('C');
    port_c.drive(kIndexLine, index);
    if (given_to(port_c, kIndexLine, kPeripheralB)) chip_.tc(2).drive_tiob(1, index);
  });
  chip_.pio('A').drive(kCaptureALine, sensor_.a());
  chip_.pio('A').drive(kCaptureBLine, sensor_.b());
  chip_.pio('C').drive(kQuadratureALine, sensor_.a());
  chip_.pio('C').drive(kQuadratureBLine, sensor_.b());
  chip_.pio('C').drive(kIndexLine, sensor_.index());
  // The timer inputs start at the lines' levels: edges reach them only once the pins are
  // given to the timers, and a line that never changes after that must still read as it
  // is (else the decoder would start from a stale A/B state and lose its first counts).
  chip_.tc(2).drive_tioa(0, sensor_.a());
  chip_.tc(2).drive_tiob(0, sensor_.b());
  chip_.tc(2).drive_tiob(1, sensor_.index());
  chip_.tc(0).drive_tioa(1, sensor_.a());
  chip_.tc(0).drive_tioa(2, sensor_.b());
}

double BrevantBoard::sensor_turns() const {
  return motor_.rotor_angle_rad() / (2.0 * std::numbers::pi) +
         settings_.sensor_turns_at_d_axis_on_phase_a;
}

double BrevantBoard::expected_encoder_count() const {
  return (sensor_turns() - initial_sensor_turns_) * 4096.0;
}

void BrevantBoard::motion_changed() {
  if (!settings_.angle_sensor_dead) sensor_.set_rotor_angle_turns(sensor_turns());
  predict_encoder_step();
}

// Schedules the motor's next update at the instant the rotor reaches the sensor's next
// incremental step (so every A/B edge comes at its own time), or after the backstop.
void BrevantBoard::predict_encoder_step() {
  const vchip::Cycles now = chip_.now();
  vchip::Cycles next = now + chip_.cycles_from_seconds(kMotorBackstopSeconds);
  const unsigned steps = sensor_.abi_steps_per_turn();
  if (!settings_.angle_sensor_dead && sensor_.abi_enabled() && steps != 0) {
    const bool reversed = (sensor_.register_value(vparts::as5047p_reg::kSettings1) & 0x4u) != 0;
    const double sign = reversed ? -1.0 : 1.0;
    const double to_steps = steps / (2.0 * std::numbers::pi);
    const double position = (sign * sensor_turns() - sensor_.zero_position() / 16384.0) * steps;
    const double speed = sign * motor_.rotor_speed_rad_s() * to_steps;
    const double acceleration = sign * motor_.rotor_acceleration_rad_s2() * to_steps;
    const bool up = speed > 0 || (speed == 0 && acceleration > 0);
    const bool down = speed < 0 || (speed == 0 && acceleration < 0);
    if (up || down) {
      const double target = up ? std::floor(position) + 1.0 : std::floor(position);
      const double t = time_to_travel(target - position, speed, acceleration);
      if (t >= 0 && t < kMotorBackstopSeconds) {
        const auto cycles = static_cast<vchip::Cycles>(std::ceil(t * chip_.mck_hz()));
        next = now + std::max<vchip::Cycles>(cycles, 1);
      }
    }
  }
  chip_.events().schedule_at(encoder_step_event_, next);
}

// --- LEDs -------------------------------------------------------------------------------

void BrevantBoard::wire_leds() {
  vchip::Pio& port_d = chip_.pio('D');
  // Each LED hangs from the supply through its resistor: the pin reads high unless the
  // port drives it low (push-pull low, or open drain low).
  for (unsigned i = 0; i < 3; ++i) {
    port_d.drive(kLedLines[i], true);
    led_lit_[i] = !port_d.level(kLedLines[i]);
  }
  port_d.on_change([this](uint32_t changed, uint32_t levels) {
    for (unsigned i = 0; i < 3; ++i) {
      if (((changed >> kLedLines[i]) & 1u) == 0) continue;
      const bool lit = ((levels >> kLedLines[i]) & 1u) == 0;
      if (lit == led_lit_[i]) continue;
      led_lit_[i] = lit;
      led_history_[i].push_back({chip_.seconds_from_cycles(chip_.now()), lit});
    }
  });
}

bool BrevantBoard::led_lit(Led led) const { return led_lit_[static_cast<unsigned>(led)]; }

// --- Scenario inputs --------------------------------------------------------------------

void BrevantBoard::set_switch_pressed(bool pressed) {
  switch_pressed_ = pressed;
  chip_.pio('C').drive(kSwitchLine, !pressed);
}

void BrevantBoard::set_joint_load_torque_Nm(double torque) {
  stage_.advance_to_now();
  motor_.set_joint_load_torque_Nm(torque);
  motion_changed();
}

void BrevantBoard::set_error_line_pulled_low(bool low) {
  error_line_pulled_low_ = low;
  update_error_line();
}

void BrevantBoard::hold_rotor_speed(std::optional<double> rad_s) {
  stage_.advance_to_now();
  motor_.hold_speed(rad_s);
  motion_changed();
}

void BrevantBoard::at(double at_s, std::string name, std::function<void()> action) {
  auto timed = std::make_unique<TimedAction>(std::move(name), std::move(action));
  chip_.events().schedule_at(timed->event, std::max(chip_.now(), chip_.cycles_from_seconds(at_s)));
  actions_.push_back(std::move(timed));
}

void BrevantBoard::schedule_switch(double at_s, bool pressed) {
  at(at_s, pressed ? "switch pressed" : "switch released",
     [this, pressed] { set_switch_pressed(pressed); });
}

void BrevantBoard::schedule_load_torque(double at_s, double torque_Nm) {
  at(at_s, "joint load torque", [this, torque_Nm] { set_joint_load_torque_Nm(torque_Nm); });
}

void BrevantBoard::schedule_error_line(double at_s, bool low) {
  at(at_s, low ? "error line pulled low" : "error line released",
     [this, low] { set_error_line_pulled_low(low); });
}

void BrevantBoard::schedule_phase_overcurrent(double at_s) {
  at(at_s, "injected phase over-current", [this] { stage_.inject_phase_overcurrent(); });
}

BrevantSample BrevantBoard::sample() {
  stage_.advance_to_now();
  BrevantSample s{};
  s.time_s = chip_.seconds_from_cycles(chip_.now());
  s.phase_current_A = motor_.phase_currents_A();
  s.id_A = motor_.id_A();
  s.iq_A = motor_.iq_A();
  for (unsigned x = 0; x < 3; ++x) {
    s.pwm_high_fraction[x] = stage_.pwm_high_fraction(x);
    s.enabled[x] = stage_.enabled(x);
    s.led_lit[x] = led_lit_[x];
  }
  s.stage_latched = stage_.latched();
  s.rotor_angle_rad = motor_.rotor_angle_rad();
  s.rotor_speed_rad_s = motor_.rotor_speed_rad_s();
  s.electrical_angle_rad = motor_.electrical_angle_rad();
  s.joint_angle_rad = motor_.joint_angle_rad();
  s.supply_current_A = stage_.supply_current_A();
  return s;
}

}  // namespace vboards
