// The virtual brevant board: a SAM4E wired to the older motor controller's parts.
//
// Parts and wiring (conventions in sim/boards/README.md):
// - motor and joint (vparts::Motor with the brevant motor's parameters: 6 pole pairs,
//   0.218 ohm, 0.148 mH, 0.044 V s/rad) behind the power stage (vparts::PowerStage, 13 V):
//   enables PC1..PC3, PWM inputs PWMH1..PWMH3 (PD21..PD23), fault lines PA8, PC7, PD25,
//   error line PA5, re-arm and external watchdog line PD19, battery limit lines PE0..PE5,
//   phase trip level from DAC channel 1 (PB14);
// - the current converter (vparts::CurrentAdc, 2.5 V reference): CONV from TIOA0 (PA0),
//   the pulse of TC0 ch0 restarted by PWMH0 (PD20, wired to PA1 = TIOB0) and clocked on
//   TCLK1 (PA28); read over the SPI port (PA11, PA12, PA14); channel select PA13;
// - the AS5047P on USART1, its A/B/index into the quadrature decoder (TC2: PC5, PC6, PC9)
//   and A, B into the edge-capture channels TC0 ch1/ch2 (PA15, PA26);
// - the switch on PC13, the red, green and blue LEDs on PD1, PD3, PD6 (active low), the
//   host link on UART0 at 921600 baud.
// Scenario inputs (switch, load torque, error-line pulls, stage faults) are scheduled in
// board time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "as5047p.h"
#include "current_adc.h"
#include "host_link.h"
#include "motor.h"
#include "power_stage.h"
#include "sam4e.h"

namespace vboards {

// The brevant motor, from the image's motor constants; what the constants leave open is
// a plausible small joint motor (inertia, friction).
vparts::MotorParameters brevant_motor();
// 13 V supply; the phase trip level from the DAC: 24.82 codes per ampere above mid-scale,
// so the image's code 3040 trips at 40 A, four times its 10 A command limit.
vparts::PowerStageSettings brevant_power_stage();
// 14 bits on a 2.5 V reference behind x20 amplifiers and 1 mohm shunts.
vparts::CurrentAdcSettings brevant_converter();

struct BrevantSettings {
  uint64_t seed = 1;  // the converter's noise
  vparts::MotorParameters motor = brevant_motor();
  vparts::PowerStageSettings power_stage = brevant_power_stage();
  vparts::CurrentAdcSettings current_adc = brevant_converter();
  vparts::As5047pSettings angle_sensor;
  // The sensor's reading, in turns, while the rotor's d axis lies on phase A's axis: 4700
  // (COMMUTATION_ZERO_ANGLE) plus a quarter electrical turn (16384 / 4 / 6 counts), so
  // at the reading 4700 the d axis is 90 electrical degrees behind phase A, where the
  // motor core puts it at its commutation angle 0.
  double sensor_turns_at_d_axis_on_phase_a = (4700.0 + 16384.0 / 4.0 / 6.0) / 16384.0;
  double conversion_clock_hz = 12.5e6;  // TCLK1
  double host_link_baud = 921600.0;
  // Thread-level register access cost, MCK cycles (the main level polls the error line
  // and the switch and toggles PD19 in a tight loop; see the pelorin board).
  vchip::Cycles thread_access_cycles = 200;
  bool in_process_host = true;
  // A dead angle sensor: its serial output is not driven (MISO reads the pull-up) and its
  // incremental outputs stay low.
  bool angle_sensor_dead = false;
};

// The LEDs on PD1 (red), PD3 (green), PD6 (blue): lit while their pin reads low.
enum class Led : unsigned { kRed = 0, kGreen = 1, kBlue = 2 };

struct LedChange {
  double time_s;
  bool lit;
};

struct BrevantSample {
  double time_s;
  std::array<double, 3> phase_current_A;
  double id_A, iq_A;
  std::array<double, 3> pwm_high_fraction;
  std::array<bool, 3> enabled;
  bool stage_latched;
  double rotor_angle_rad, rotor_speed_rad_s;  // mechanical, motor shaft
  double electrical_angle_rad;
  double joint_angle_rad;
  double supply_current_A;
  std::array<bool, 3> led_lit;  // red, green, blue
};

class BrevantBoard {
 public:
  explicit BrevantBoard(const BrevantSettings& settings = {});
  ~BrevantBoard();
  BrevantBoard(const BrevantBoard&) = delete;
  BrevantBoard& operator=(const BrevantBoard&) = delete;

  vchip::Sam4e& chip() { return chip_; }
  const BrevantSettings& settings() const { return settings_; }
  vparts::Motor& motor() { return motor_; }
  vparts::PowerStage& power_stage() { return stage_; }
  vparts::CurrentAdc& current_adc() { return *adc_; }
  vparts::As5047p& angle_sensor() { return sensor_; }
  vchip::InProcessHost* host() { return host_; }
  void attach_link(std::unique_ptr<vchip::HostLink> link);

  // The user switch: pressed pulls PC13 low.
  void set_switch_pressed(bool pressed);
  bool switch_pressed() const { return switch_pressed_; }
  void schedule_switch(double at_s, bool pressed);
  void set_joint_load_torque_Nm(double torque);
  void schedule_load_torque(double at_s, double torque_Nm);
  // Something else on the error line pulls it low (open drain) while `low`.
  void set_error_line_pulled_low(bool low);
  void schedule_error_line(double at_s, bool low);
  // A phase over-current pulse at the stage's comparator: the stage latches for good
  // (the image never re-arms it).
  void schedule_phase_overcurrent(double at_s);
  void hold_rotor_speed(std::optional<double> rad_s);

  bool led_lit(Led led) const;
  const std::vector<LedChange>& led_history(Led led) const {
    return led_history_[static_cast<unsigned>(led)];
  }
  BrevantSample sample();
  // The sensor reading (turns) that goes with the rotor's present angle.
  double sensor_turns() const;
  // The quadrature count the image should see for the rotor's present angle (4096 per
  // motor turn, 0 at start-up).
  double expected_encoder_count() const;

 private:
  struct TimedAction;
  void wire_power_stage();
  void wire_converter();
  void wire_angle_sensor();
  void wire_leds();
  void motion_changed();
  void predict_encoder_step();
  void start_conversion_clock();
  void conversion_clock_edge();
  void update_error_line();
  void at(double at_s, std::string name, std::function<void()> action);

  BrevantSettings settings_;
  vchip::Sam4e chip_;
  vparts::Motor motor_;
  vparts::PowerStage stage_;
  std::unique_ptr<vparts::CurrentAdc> adc_;
  vparts::As5047p sensor_;
  bool switch_pressed_ = false;
  bool error_line_pulled_low_ = false;
  bool stage_pulls_error_line_ = false;
  double initial_sensor_turns_ = 0.0;
  std::array<bool, 3> led_lit_{};
  std::array<std::vector<LedChange>, 3> led_history_;

  vchip::Cycles conversion_clock_half_cycles_;
  uint64_t conversion_clock_next_edge_ = 0;
  vchip::Event conversion_clock_event_;
  vchip::Event encoder_step_event_;

  std::vector<std::unique_ptr<TimedAction>> actions_;
  std::unique_ptr<vchip::HostLink> link_;
  vchip::InProcessHost* host_ = nullptr;
};

}  // namespace vboards
