#include "pelorin_board.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace vboards {

namespace {

// Pins, by port.
constexpr unsigned kTioa0Line = 0;           // PA0: conversion pulse out of TC0 ch0
constexpr unsigned kPwml0Line = 1;           // PA1: PWML0, also TIOB0
constexpr unsigned kDacTriggerLine = 2;      // PA2: DATRG
constexpr unsigned kErrorLine = 5;           // PA5
constexpr unsigned kFaultPositiveLine = 8;   // PA8
constexpr unsigned kChannelSelectLine = 13;  // PA13
constexpr unsigned kCaptureALine = 15;       // PA15: TIOA1
constexpr unsigned kCaptureBLine = 26;       // PA26: TIOA2
constexpr unsigned kEnableLines = 0xEu;      // PC1..PC3
constexpr unsigned kQuadratureALine = 5;     // PC5: TIOA6
constexpr unsigned kQuadratureBLine = 6;     // PC6: TIOB6
constexpr unsigned kFaultNegativeLine = 7;   // PC7
constexpr unsigned kIndexLine = 9;           // PC9: TIOB7
constexpr unsigned kSwitchLine = 13;         // PC13
constexpr unsigned kRearmLine = 19;          // PD19
constexpr unsigned kFirstPwmhLine = 21;      // PD21..PD23: PWMH1..PWMH3
constexpr unsigned kFaultPhaseLine = 25;     // PD25
constexpr uint32_t kLimitLines = 0x3Fu;      // PE0..PE5
constexpr unsigned kRedLedLine = 1;          // PD1: PWMH0 of PWM1, or a port output
constexpr unsigned kGreenLedLine = 3;        // PD3: PWMH1
constexpr unsigned kBlueLedLine = 5;         // PD5: PWMH2 (PD6, PWML3, is blue too)
constexpr uint32_t kLedLines = 0x6Au;        // PD1, PD3, PD5, PD6

constexpr unsigned kPeripheralA = 0;
constexpr unsigned kPeripheralB = 1;

constexpr unsigned kDacTripChannel = 1;
constexpr unsigned kBatteryVoltageChannel = 6;
constexpr unsigned kBatteryCurrentChannel = 7;
constexpr unsigned kBoardTemperatureChannel = 8;
constexpr unsigned kMotorTemperatureChannel = 9;

// The battery-voltage sense network: 0.03799 V per volt above -3.644 V, the transfer the
// firmware's calibration (-3.64363217 + 0.0013255775 x 16-bit code) inverts.
constexpr double kBatterySenseVoltsPerVolt = 3.3 / 65536.0 / 0.0013255775;
constexpr double kBatterySenseOffsetV = 3.64363217;
// Temperature sensors of the board and motor: 0.5 V at 0 degC, 10 mV per degC.
constexpr double kTemperatureSenseVoltsAtZero = 0.5;
constexpr double kTemperatureSenseVoltsPerDegree = 0.01;
constexpr double kCurrentSenseMidVolts = 1.65;

// The longest the motor goes without being brought up to date.
constexpr double kMotorBackstopSeconds = 50e-6;

// A pin given to a peripheral function (not under PIO control).
bool given_to(const vchip::Pio& pio, unsigned line, unsigned function) {
  return !pio.pio_controlled(line) && pio.peripheral_function(line) == function;
}

vparts::As5047pSettings sensor_settings(const PelorinSettings& settings) {
  vparts::As5047pSettings sensor = settings.angle_sensor;
  sensor.initial_rotor_turns = settings.motor.initial_rotor_angle_rad / (2.0 * std::numbers::pi) +
                               settings.sensor_turns_at_d_axis_on_phase_a;
  return sensor;
}

vparts::CurrentAdcSettings converter_settings(const PelorinSettings& settings) {
  vparts::CurrentAdcSettings converter = settings.current_adc;
  converter.seed = settings.seed;
  return converter;
}

// Smallest t > 0 with 0.5 a t^2 + v t = dq, or a negative value if there is none.
double time_to_travel(double dq, double v, double a) {
  const double disc = v * v + 2.0 * a * dq;
  if (disc < 0) return -1.0;
  const double root = std::sqrt(disc);
  double best = -1.0;
  auto consider = [&](double denominator) {
    if (denominator == 0) return;
    const double t = 2.0 * dq / denominator;
    if (t >= 0 && (best < 0 || t < best)) best = t;
  };
  consider(v + root);
  consider(v - root);
  return best;
}

// ceil(x) as a cycle count, for 0 <= x < 2^63: the truncation, one more if it fell short
// (what std::ceil gives there, without the library call).
vchip::Cycles ceil_cycles(double x) {
  const auto truncated = static_cast<vchip::Cycles>(x);
  return static_cast<double>(truncated) < x ? truncated + 1 : truncated;
}

}  // namespace

struct PelorinBoard::TimedAction {
  TimedAction(std::string name, std::function<void()> action)
      : event(std::move(name), std::move(action)) {}
  vchip::Event event;
};

PelorinBoard::PelorinBoard(const PelorinSettings& settings)
    : settings_(settings),
      motor_(settings.motor),
      stage_(chip_, motor_, settings.power_stage),
      sensor_(chip_, sensor_settings(settings)),
      led_(chip_.pwm(1)),
      backstop_cycles_(chip_.cycles_from_seconds(kMotorBackstopSeconds)),
      mck_hz_(static_cast<double>(chip_.mck_hz())),
      encoder_step_event_("motor and encoder step", [this] {
        stage_.advance_to_now();
        if (!encoder_step_event_.scheduled()) motion_changed();
      }) {
  chip_.costs().thread_access_cycles = settings_.thread_access_cycles;
  // The switch has a pull-up on the board: released reads high whatever the firmware's
  // pull configuration.
  chip_.pio('C').drive(kSwitchLine, true);
  wire_power_stage();
  wire_converter();
  wire_angle_sensor();
  wire_analogue_inputs();
  wire_led_port_lines();
  if (settings_.in_process_host) attach_link(std::make_unique<vchip::InProcessHost>());
  motion_changed();
}

PelorinBoard::~PelorinBoard() = default;

void PelorinBoard::attach_link(std::unique_ptr<vchip::HostLink> link) {
  vchip::replace_link(link_, host_, std::move(link), chip_, chip_.uart0(),
                      settings_.host_link_baud);
}

// --- Power stage ------------------------------------------------------------------------

void PelorinBoard::wire_power_stage() {
  vchip::Pio& port_a = chip_.pio('A');
  vchip::Pio& port_c = chip_.pio('C');
  vchip::Pio& port_d = chip_.pio('D');
  vchip::Pio& port_e = chip_.pio('E');

  // The gate driver's enable inputs have pull-downs: a bridge is off until the firmware
  // drives its line high.
  for (unsigned phase = 0; phase < 3; ++phase) port_c.drive(1 + phase, false);
  port_c.on_change(kEnableLines, [this](uint32_t, uint32_t levels) {
    for (unsigned phase = 0; phase < 3; ++phase)
      stage_.set_enable(phase, ((levels >> (1 + phase)) & 1u) != 0);
  });

  // PWMH1..3 of PWM0, one period at a time, as the pins carry them.
  for (unsigned channel = 1; channel <= 3; ++channel) {
    chip_.pwm(0).on_period(channel, [this, channel](const vchip::Pwm::Period& period) {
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

  // Fault lines are open drain, pulled up by the chip's own pull-ups.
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
  // The error line has a pull-up on the board; the latch pulls it low.
  port_a.drive(kErrorLine, !stage_.latched());
  stage_.on_error_line([this](bool low) { chip_.pio('A').drive(kErrorLine, !low); });

  port_d.on_change(1u << kRearmLine, [this](uint32_t, uint32_t levels) {
    stage_.rearm_line_changed(((levels >> kRearmLine) & 1u) != 0, chip_.pio('A').level(kErrorLine));
  });
  stage_.set_battery_limit_lines(port_e.levels());
  port_e.on_change(kLimitLines,
                   [this](uint32_t, uint32_t levels) { stage_.set_battery_limit_lines(levels); });

  chip_.dacc().on_output_change([this](unsigned channel, uint16_t code, vchip::Cycles) {
    if (channel == kDacTripChannel) stage_.set_phase_trip_code(code);
  });
  // PA2 stays a port output; its rising edges reach the DAC's trigger input.
  port_a.on_change(1u << kDacTriggerLine, [this](uint32_t, uint32_t levels) {
    if ((levels & (1u << kDacTriggerLine)) != 0) chip_.dacc().trigger_edge();
  });

  stage_.on_advanced([this] { motion_changed(); });
}

// --- Current converter ------------------------------------------------------------------

void PelorinBoard::wire_converter() {
  adc_ = std::make_unique<vparts::CurrentAdc>(
      chip_, converter_settings(settings_),
      [this] {
        stage_.advance_to_now();
        return motor_.phase_currents_A();
      },
      [this] { return chip_.pio('A').level(kChannelSelectLine); });

  // The conversion clock on TCLK1 runs all the time; TC0 counts it from time.
  chip_.tc(0).clock_tclk(1, std::max<vchip::Cycles>(
                                1, chip_.cycles_from_seconds(0.5 / settings_.conversion_clock_hz)));
  // PWML0 -> TIOB0: each rising edge restarts TC0 ch0, which counts the conversion clock.
  chip_.pwm(0).on_output_change(0, [this](vchip::Cycles, bool, bool pwml) {
    if (!given_to(chip_.pio('A'), kPwml0Line, kPeripheralA)) return;
    chip_.tc(0).drive_tiob(0, pwml);
  });
  // TIOA0 -> CONV.
  chip_.tc(0).on_tioa_change(0, [this](vchip::Cycles, bool level) {
    if (given_to(chip_.pio('A'), kTioa0Line, kPeripheralB)) adc_->conversion_input(level);
  });
  chip_.qspi().connect_spi_slave(
      [this](const vchip::SpiCharacter& character) { return adc_->transfer(character); });
}

// --- Angle sensor -----------------------------------------------------------------------

void PelorinBoard::wire_angle_sensor() {
  sensor_.connect(chip_.usart(2));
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
}

double PelorinBoard::sensor_turns() const {
  return motor_.rotor_angle_rad() / (2.0 * std::numbers::pi) +
         settings_.sensor_turns_at_d_axis_on_phase_a;
}

void PelorinBoard::motion_changed() {
  sensor_.set_rotor_angle_turns(sensor_turns());
  predict_encoder_step();
}

// Schedules the motor's next update at the instant the rotor reaches the sensor's next
// incremental step (so every A/B edge comes at its own time), or after the backstop.
void PelorinBoard::predict_encoder_step() {
  const vchip::Cycles now = chip_.now();
  vchip::Cycles next = now + backstop_cycles_;
  const unsigned steps = sensor_.abi_steps_per_turn();
  if (sensor_.abi_enabled() && steps != 0) {
    const double sign = sensor_.direction_reversed() ? -1.0 : 1.0;
    if (steps != to_steps_of_) {
      to_steps_of_ = steps;
      to_steps_ = steps / (2.0 * std::numbers::pi);
    }
    // The sensor has just been set to the rotor's angle (motion_changed), so its step
    // position and step are the rotor's.
    const double position = sensor_.abi_step_position();
    const double speed = sign * motor_.rotor_speed_rad_s() * to_steps_;
    const double acceleration = sign * motor_.rotor_acceleration_rad_s2() * to_steps_;
    const bool up = speed > 0 || (speed == 0 && acceleration > 0);
    const bool down = speed < 0 || (speed == 0 && acceleration < 0);
    if (up || down) {
      const double step = static_cast<double>(sensor_.abi_position());  // floor(position)
      const double target = up ? step + 1.0 : step;
      const double t = time_to_travel(target - position, speed, acceleration);
      if (t >= 0 && t < kMotorBackstopSeconds) {
        const vchip::Cycles cycles = ceil_cycles(t * mck_hz_);
        next = now + std::max<vchip::Cycles>(cycles, 1);
      }
    }
  }
  chip_.events().schedule_at(encoder_step_event_, next);
}

// --- Analogue inputs --------------------------------------------------------------------

void PelorinBoard::wire_analogue_inputs() {
  vchip::Afec& afec = chip_.afec0();
  afec.set_input_provider(kBatteryVoltageChannel, [this] {
    return (stage_.supply_voltage_V() + kBatterySenseOffsetV) * kBatterySenseVoltsPerVolt;
  });
  afec.set_input_provider(kBatteryCurrentChannel, [this] {
    stage_.advance_to_now();
    return kCurrentSenseMidVolts +
           settings_.battery_current_sense_V_per_A * stage_.supply_current_A();
  });
  afec.set_input_volts(kBoardTemperatureChannel,
                       kTemperatureSenseVoltsAtZero +
                           kTemperatureSenseVoltsPerDegree * settings_.board_temperature_C);
  afec.set_input_volts(kMotorTemperatureChannel,
                       kTemperatureSenseVoltsAtZero +
                           kTemperatureSenseVoltsPerDegree * settings_.motor_temperature_C);
  afec.set_chip_temperature_celsius(settings_.chip_temperature_C);
}

// --- LED lines as port outputs ---------------------------------------------------------

// Firmware without the LED module (the bench build) drives the LED's lines as port
// outputs; each is lit while it is an output driven low, as the PWM polarities make it.
void PelorinBoard::wire_led_port_lines() {
  chip_.pio('D').on_change(kLedLines, [this](uint32_t, uint32_t) {
    const vchip::Pio& port_d = chip_.pio('D');
    auto lit = [&](unsigned line) -> uint8_t {
      const bool port_output = port_d.pio_controlled(line) && port_d.output_enabled(line);
      return port_output && !port_d.level(line) ? 255 : 0;
    };
    if (!port_d.pio_controlled(kRedLedLine) && !port_d.pio_controlled(kGreenLedLine) &&
        !port_d.pio_controlled(kBlueLedLine))
      return;  // PWM1 drives the LED
    led_.show_port_colour(chip_.now(), {lit(kRedLedLine), lit(kGreenLedLine), lit(kBlueLedLine)});
  });
}

// --- Scenario inputs --------------------------------------------------------------------

void PelorinBoard::set_switch_pressed(bool pressed) {
  switch_pressed_ = pressed;
  chip_.pio('C').drive(kSwitchLine, !pressed);
}

void PelorinBoard::set_joint_load_torque_Nm(double torque) {
  stage_.advance_to_now();
  motor_.set_joint_load_torque_Nm(torque);
}

void PelorinBoard::hold_rotor_speed(std::optional<double> rad_s) {
  stage_.advance_to_now();
  motor_.hold_speed(rad_s);
  motion_changed();
}

void PelorinBoard::at(double at_s, std::string name, std::function<void()> action) {
  auto timed = std::make_unique<TimedAction>(std::move(name), std::move(action));
  chip_.events().schedule_at(timed->event, std::max(chip_.now(), chip_.cycles_from_seconds(at_s)));
  actions_.push_back(std::move(timed));
}

void PelorinBoard::schedule_switch(double at_s, bool pressed) {
  at(at_s, pressed ? "switch pressed" : "switch released",
     [this, pressed] { set_switch_pressed(pressed); });
}

void PelorinBoard::schedule(const Injection& injection) {
  switch (injection.kind) {
    case InjectionKind::kPhaseOvercurrent:
      at(injection.at_s, "injected phase over-current",
         [this] { stage_.inject_phase_overcurrent(); });
      break;
    case InjectionKind::kBatteryOvercurrent:
      at(injection.at_s, "injected battery over-current",
         [this] { stage_.inject_battery_overcurrent(); });
      break;
    case InjectionKind::kStuckFaultLine: {
      const vparts::FaultLine line = injection.line;
      at(injection.at_s, "fault line stuck",
         [this, line] { stage_.set_fault_line_stuck(line, true); });
      if (injection.until_s >= 0) {
        at(injection.until_s, "fault line freed",
           [this, line] { stage_.set_fault_line_stuck(line, false); });
      }
      break;
    }
    case InjectionKind::kDeadWatchdog:
      at(injection.at_s, "external watchdog dies", [this] { stage_.set_watchdog_dead(true); });
      break;
    case InjectionKind::kNegativeBatteryPulse:
      at(injection.at_s, "injected negative battery current",
         [this] { stage_.inject_negative_battery_pulse(); });
      break;
    case InjectionKind::kRearmWaitRunsOut: {
      // The waits of the re-arm sequence: 1 PA5 reading high once driven high, 2 PD19
      // reading low, 3 PD19 reading high.  A line shorted to the other level makes it
      // run out.
      const char port = injection.count == 1 ? 'A' : 'D';
      const unsigned pin = injection.count == 1 ? kErrorLine : kRearmLine;
      const bool level = injection.count == 2;
      at(injection.at_s, "re-arm line shorted",
         [this, port, pin, level] { chip_.pio(port).force(pin, level); });
      if (injection.until_s >= 0) {
        at(injection.until_s, "re-arm line freed",
           [this, port, pin] { chip_.pio(port).unforce(pin); });
      }
      break;
    }
    case InjectionKind::kFramingErrors: {
      const unsigned count = injection.count;
      at(injection.at_s, "host bytes with framing errors",
         [this, count] { chip_.uart0().inject_framing_errors(count); });
      break;
    }
    case InjectionKind::kOverruns: {
      const unsigned count = injection.count;
      at(injection.at_s, "host bytes overrun",
         [this, count] { chip_.uart0().inject_overruns(count); });
      break;
    }
    case InjectionKind::kReadoutLate: {
      // XDMAC channels 0 and 1 carry the converter's read-out (QSPI transmit, receive).
      const double until_s = injection.until_s >= 0 ? injection.until_s : injection.at_s + 60e-6;
      at(injection.at_s, "current read-out held", [this, until_s] {
        chip_.xdmac().hold_channels_until(0x3u, chip_.cycles_from_seconds(until_s));
      });
      break;
    }
    case InjectionKind::kTickLost:
      at(injection.at_s, "scheduler tick lost", [this] { chip_.gmac().lose_next_match(); });
      break;
    case InjectionKind::kTickLate: {
      const double late_s = injection.until_s >= 0 ? injection.until_s - injection.at_s : 2.5e-3;
      at(injection.at_s, "scheduler tick late",
         [this, late_s] { chip_.gmac().delay_next_match(chip_.cycles_from_seconds(late_s)); });
      break;
    }
    case InjectionKind::kAngleSensor: {
      const vparts::As5047pFault fault = injection.sensor_fault;
      at(injection.at_s, "angle sensor fault", [this, fault] { sensor_.set_fault(fault); });
      if (injection.until_s >= 0) {
        at(injection.until_s, "angle sensor healthy",
           [this] { sensor_.set_fault(vparts::As5047pFault::kNone); });
      }
      break;
    }
    case InjectionKind::kHostReceiveDmaHeld: {
      // XDMAC channels 3 and 4 take the host link's bytes into the two receive buffers.
      // Held, a channel disabled meanwhile stops only when the hold ends, so the timed
      // group that exchanges them waits for it and overruns its period.
      const double until_s = injection.until_s >= 0 ? injection.until_s : injection.at_s + 2.5e-3;
      at(injection.at_s, "host receive DMA held", [this, until_s] {
        chip_.xdmac().hold_channels_until(0x18u, chip_.cycles_from_seconds(until_s));
      });
      break;
    }
    case InjectionKind::kReadoutDmaError: {
      // XDMAC channel 1 takes the converter's words from the QSPI: its next transfer
      // fails, so the read-out ends in an interrupt without its end-of-block flag.
      const bool on_write = injection.on_write;
      at(injection.at_s, "current read-out DMA bus error",
         [this, on_write] { chip_.xdmac().inject_bus_error(1, on_write); });
      break;
    }
    case InjectionKind::kAngleUsartStalled:
      at(injection.at_s, "angle sensor USART stalled",
         [this] { chip_.usart(2).set_shifter_stalled(true); });
      if (injection.until_s >= 0) {
        at(injection.until_s, "angle sensor USART running",
           [this] { chip_.usart(2).set_shifter_stalled(false); });
      }
      break;
    case InjectionKind::kHostBaud: {
      const double baud = injection.baud;
      at(injection.at_s, "host at another baud rate",
         [this, baud] { chip_.uart0().set_line_baud(baud); });
      if (injection.until_s >= 0) {
        at(injection.until_s, "host back at its baud rate",
           [this] { chip_.uart0().set_line_baud(settings_.host_link_baud); });
      }
      break;
    }
  }
}

PelorinSample PelorinBoard::sample() const {
  // A preview on a copy: sampling must not split the motor's integration (observing a
  // board never changes it).
  const vparts::PowerStage::Preview preview = stage_.preview_to_now();
  const vparts::Motor& motor = preview.motor;
  PelorinSample s{};
  s.time_s = chip_.seconds_from_cycles(chip_.now());
  s.phase_current_A = motor.phase_currents_A();
  s.id_A = motor.id_A();
  s.iq_A = motor.iq_A();
  for (unsigned x = 0; x < 3; ++x) {
    s.pwm_high_fraction[x] = stage_.pwm_high_fraction(x);
    s.enabled[x] = stage_.enabled(x);
  }
  s.stage_latched = stage_.latched();
  s.rotor_angle_rad = motor.rotor_angle_rad();
  s.rotor_speed_rad_s = motor.rotor_speed_rad_s();
  s.electrical_angle_rad = motor.electrical_angle_rad();
  s.electrical_speed_rad_s = motor.electrical_speed_rad_s();
  s.joint_angle_rad = motor.joint_angle_rad();
  s.supply_current_A = preview.supply_current_A;
  s.led = led_.colour();
  return s;
}

}  // namespace vboards
