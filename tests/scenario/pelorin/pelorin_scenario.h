// Fixture of the pelorin scenarios: a fresh virtual board per test case (each case runs
// in a process of its own), the image started on its firmware thread, the in-process
// host decoding the telemetry frames as they arrive, and the console recorded with the
// board time of every piece of text.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware_runner.h"
#include "firmware_symbols.h"
#include "jointlink/frame_decoder.h"
#include "pelorin_board.h"

namespace pelorin_scenario {

struct ReceivedFrame {
  double time_s;  // the last byte's stop bit
  jointlink::Frame frame;
  double first_byte_s;  // the first byte's stop bit
};

struct ConsoleText {
  double time_s;
  std::string text;
};

class PelorinScenario : public ::testing::Test {
 protected:
  ~PelorinScenario() override;

  // Builds the board, sets the image's control method and starts the image.
  void start(const vboards::PelorinSettings& settings = {},
             ControlMethod method = kSvpwmMinimumHarmonicDistortion);
  // Runs the image; a run the chip stops fails the test with its message.
  void run_until_s(double time_s);
  void run_for_ms(double milliseconds) { run_until_s(now_s() + milliseconds * 1e-3); }
  // Runs in steps until `done` holds; false if `limit_s` of board time came first.
  bool run_until(const std::function<bool()>& done, double limit_s, double step_s = 40e-6);
  double now_s() const;

  // One command packet from the host.
  void send(uint16_t id, float value);
  // The current-loop gains and feed-forward weights (ids 9..14).
  void send_gains(float ki, float kp, float kffd = 0.0f, float kffq = 0.0f);
  // Runs until the offsets are learned and the controller engaged (fails otherwise).
  void run_until_engaged();
  // Sends a current command and runs until the motor core holds it (or its clamp);
  // returns the board time it took effect.
  double command_current(float amperes);
  // Runs until the interrupt's handler has been entered once more; returns that time.
  double run_until_next_entry(unsigned irq, double limit_s = 0.01);
  // Engaged, with the scenario gains and `amperes` commanded.
  void start_driving(float amperes, ControlMethod method = kSvpwmMinimumHarmonicDistortion,
                     const vboards::PelorinSettings& settings = {});

  // The dynamometer brings the rotor to `rad_s` (mechanical) over `ramp_s` and holds it
  // there (a sudden jump would meet the current loop with no voltage against the
  // back-EMF and trip the stage).
  void ramp_rotor_speed(double rad_s, double ramp_s = 20e-3);

  vboards::PelorinBoard& board() { return *board_; }
  vchip::Same70& chip() { return board_->chip(); }
  const std::vector<ReceivedFrame>& frames() const { return frames_; }
  const std::vector<ConsoleText>& console() const { return console_; }
  std::string console_text() const { return chip().console_text(); }
  uint64_t handler_entries(unsigned irq) { return chip().exception_count(16 + irq); }

  static constexpr unsigned kPwm0Irq = 31;
  static constexpr unsigned kTc4Irq = 27;
  static constexpr unsigned kXdmacIrq = 58;
  static constexpr unsigned kGmacIrq = 39;

 private:
  vchip::Same70& chip() const { return board_->chip(); }

  std::unique_ptr<vboards::PelorinBoard> board_;
  std::unique_ptr<vchip::FirmwareRunner> runner_;
  jointlink::FrameDecoder decoder_;
  std::array<double, 2 * jointlink::kFrameBytes> byte_times_{};  // the last 184 bytes, a ring
  size_t bytes_seen_ = 0;
  std::vector<ReceivedFrame> frames_;
  std::vector<ConsoleText> console_;
};

// Current-loop gains the scenarios send (the telemetry table replaces the motor core's
// initial gains by zeros until a host writes them).  Ki / Kp = R / L cancels the
// winding's pole: a first-order loop with time constant L / Kp = 0.19 ms, well clear of
// the 1.5-period delay of sampling and PWM.  (The core's initial 1800 / 0.5 overshoots
// by about half on this motor.)
constexpr float kScenarioKp = 0.6f;
constexpr float kScenarioKi = 300.0f;

}  // namespace pelorin_scenario
