// The virtual pelorin board: a SAM E70 wired to the motor controller's parts.
//
// Parts and wiring (conventions in sim/boards/README.md):
// - motor and joint (vparts::Motor) behind the power stage (vparts::PowerStage): enable
//   inputs PC1..PC3, PWM inputs PWMH1..PWMH3 of PWM0 (PD21..PD23), fault lines PA8, PC7,
//   PD25, error line PA5, re-arm and watchdog line PD19, battery limit lines PE0..PE5,
//   phase trip level from DAC channel 1;
// - the current converter (vparts::CurrentAdc): CONV from TIOA0 (PA0), itself the pulse
//   of TC0 ch0 restarted by PWML0 (PA1 = TIOB0) and clocked by the 12.5 MHz conversion
//   clock on TCLK1 (PA28); read over QSPI; channel select PA13;
// - the AS5047P on USART2, its A/B/index into the quadrature decoder (TC2: PC5, PC6,
//   PC9), A and B also into the edge-capture channels TC0 ch1/ch2 (PA15, PA26);
// - the on-chip ADC inputs: battery voltage (ch 6), battery current (7), board and motor
//   temperature (8, 9), the chip's temperature (11);
// - the user switch on PC13, the DAC trigger line PA2, the RGB LED on PWM1, the host
//   link on UART0 (in-process by default; a pseudo-terminal or TCP port instead).
// Scenario injections (faults, load torque, switch) are scheduled in board time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "as5047p.h"
#include "current_adc.h"
#include "host_link.h"
#include "led.h"
#include "motor.h"
#include "power_stage.h"
#include "same70.h"

namespace vboards {

struct PelorinSettings {
  uint64_t seed = 1;  // the converter's noise (and any other random source)
  vparts::MotorParameters motor;
  vparts::PowerStageSettings power_stage;
  vparts::CurrentAdcSettings current_adc;
  vparts::As5047pSettings angle_sensor;
  // How the sensor's magnet sits on the rotor: the sensor's reading, in turns, while the
  // rotor's d axis lies on phase A's axis.  9471 (COMMUTATION_ZERO_ANGLE) plus a quarter
  // electrical turn (16384 / 4 / 10 = 409.6 counts): at the reading 9471 the d axis is 90
  // electrical degrees behind phase A, where the firmware's Park transform puts it at
  // its commutation angle 0.
  double sensor_turns_at_d_axis_on_phase_a = (9471.0 + 409.6) / 16384.0;
  double conversion_clock_hz = 12.5e6;  // TCLK1
  // Analogue inputs of the on-chip ADC.
  double board_temperature_C = 32.0;
  double motor_temperature_C = 36.0;
  double chip_temperature_C = 27.0;
  double battery_current_sense_V_per_A = 0.05;  // centred on 1.65 V
  double host_link_baud = 468750.0;
  // What one register access at thread level costs, MCK cycles.  The chip's default (40)
  // would let the main level's polling (four accesses a pass, about a million passes a
  // second) dominate a run; at 200 a pass takes 5.3 us of board time, which the image
  // allows: its main level only toggles PD19 and polls the switch.
  vchip::Cycles thread_access_cycles = 200;
  bool in_process_host = true;  // false: no host until attach_link()
};

enum class InjectionKind {
  kPhaseOvercurrent,
  kBatteryOvercurrent,
  kStuckFaultLine,
  kDeadWatchdog,
  kNegativeBatteryPulse,  // a short negative battery-current pulse
  kRearmWaitRunsOut,      // a re-arm line that does not follow: wait `count` (1..3) runs out
  kFramingErrors,         // the next `count` host bytes arrive with a bad stop bit
  kOverruns,              // the next `count` host bytes are overwritten before being read
  kHostBaud,              // the host sends at `baud` (until `until_s`)
  kReadoutLate,           // the current read-out's DMA held until `until_s`
  kTickLost,              // the scheduler's next timestamp comparison raises nothing
  kTickLate,              // ... raises its interrupt `until_s - at_s` late
  kAngleSensor,           // the angle sensor's `sensor_fault` (until `until_s`)
  kAngleUsartStalled,     // the angle sensor's USART shifter stalled (until `until_s`)
  kHostReceiveDmaHeld,    // the host link's receive DMA channels held until `until_s`
  kReadoutDmaError,       // the current read-out's receive DMA meets a bus error (`on_write`)
};

struct Injection {
  InjectionKind kind = InjectionKind::kPhaseOvercurrent;
  double at_s = 0.0;
  // Stuck line: which one, and when it is freed again (never when negative).  Also the
  // end of a re-arm line that does not follow and of a wrong host baud rate.
  vparts::FaultLine line = vparts::FaultLine::kBatteryNegative;
  double until_s = -1.0;
  unsigned count = 1;
  double baud = 0.0;
  vparts::As5047pFault sensor_fault = vparts::As5047pFault::kDead;
  bool on_write = false;  // a DMA bus error on the write to memory, else on the read
};

// One row of a trace: what the board's parts are doing at an instant.
struct PelorinSample {
  double time_s;
  std::array<double, 3> phase_current_A;
  double id_A, iq_A;
  std::array<double, 3> pwm_high_fraction;  // PWM_x input of each half bridge
  std::array<bool, 3> enabled;
  bool stage_latched;
  double rotor_angle_rad, rotor_speed_rad_s;  // mechanical
  double electrical_angle_rad, electrical_speed_rad_s;
  double joint_angle_rad;
  double supply_current_A;
  vparts::LedColour led;
};

class PelorinBoard {
 public:
  explicit PelorinBoard(const PelorinSettings& settings = {});
  ~PelorinBoard();
  PelorinBoard(const PelorinBoard&) = delete;
  PelorinBoard& operator=(const PelorinBoard&) = delete;

  vchip::Same70& chip() { return chip_; }
  const PelorinSettings& settings() const { return settings_; }
  vparts::Motor& motor() { return motor_; }
  vparts::PowerStage& power_stage() { return stage_; }
  vparts::CurrentAdc& current_adc() { return *adc_; }
  vparts::As5047p& angle_sensor() { return sensor_; }
  vparts::RgbLed& led() { return led_; }
  // The in-process host, or null when the link is another kind.
  vchip::InProcessHost* host() { return host_; }
  // The UART0 link, whatever its kind (null only after attach_link(nullptr)).
  vchip::HostLink* link() { return link_.get(); }
  // Replaces the host link (a pseudo-terminal or TCP link for a person or jointctl).
  void attach_link(std::unique_ptr<vchip::HostLink> link);

  // The user switch: pressed pulls PC13 low.
  void set_switch_pressed(bool pressed);
  bool switch_pressed() const { return switch_pressed_; }
  void set_joint_load_torque_Nm(double torque);
  // A dynamometer on the motor shaft holds this speed (rad/s, mechanical); nullopt frees it.
  void hold_rotor_speed(std::optional<double> rad_s);
  // Schedules an injection at its board time (now if that has passed).
  void schedule(const Injection& injection);
  void schedule_switch(double at_s, bool pressed);

  // The motor and power stage at the present time, worked out on a copy (the board is
  // left exactly as it was).
  PelorinSample sample() const;
  // The sensor reading (turns) that goes with the rotor's present angle.
  double sensor_turns() const;

 private:
  struct TimedAction;
  void wire_power_stage();
  void wire_converter();
  void wire_angle_sensor();
  void wire_analogue_inputs();
  void wire_led_port_lines();
  void motion_changed();
  void predict_encoder_step();
  void at(double at_s, std::string name, std::function<void()> action);

  PelorinSettings settings_;
  vchip::Same70 chip_;
  vparts::Motor motor_;
  vparts::PowerStage stage_;
  std::unique_ptr<vparts::CurrentAdc> adc_;
  vparts::As5047p sensor_;
  vparts::RgbLed led_;
  bool switch_pressed_ = false;

  // The motor's longest wait between updates, in cycles, and the clock as a double (the
  // clock does not change).
  vchip::Cycles backstop_cycles_;
  double mck_hz_;
  // Steps per radian for the resolution `to_steps_of_` (steps per turn).
  unsigned to_steps_of_ = 0;
  double to_steps_ = 0.0;
  // The next encoder step the rotor will reach.
  vchip::Event encoder_step_event_;

  std::vector<std::unique_ptr<TimedAction>> actions_;
  std::unique_ptr<vchip::HostLink> link_;
  vchip::InProcessHost* host_ = nullptr;
};

}  // namespace vboards
