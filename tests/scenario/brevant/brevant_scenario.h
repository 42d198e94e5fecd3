// Fixture of the brevant scenarios: a fresh virtual board per test case (each case runs
// in a process of its own), the image on its firmware thread, the in-process host
// decoding the telemetry frames as they arrive, the console recorded with board times,
// and a watch on the exception core that records any handler entered inside another.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brevant_board.h"
#include "firmware_runner.h"
#include "firmware_symbols.h"
#include "jointlink/frame_decoder.h"

namespace brevant_scenario {

struct ReceivedFrame {
  double time_s;        // the last byte's stop bit
  double first_byte_s;  // the first byte's stop bit
  jointlink::Frame frame;
};

struct ConsoleText {
  double time_s;
  std::string text;
};

class BrevantScenario : public ::testing::Test {
 protected:
  BrevantScenario();
  ~BrevantScenario() override;

  void start(const vboards::BrevantSettings& settings = {});
  // Runs the image; a run the chip stops fails the test with its message.
  void run_until_s(double time_s);
  void run_for_ms(double milliseconds) { run_until_s(now_s() + milliseconds * 1e-3); }
  // Runs in steps until `done` holds; false if `limit_s` of board time came first.
  bool run_until(const std::function<bool()>& done, double limit_s, double step_s = 100e-6);
  double now_s() const;

  // The switch pressed for `hold_ms` from now.
  void press_switch(double hold_ms);
  // Started, the first press given, and running until the controller is engaged.
  void start_engaged(const vboards::BrevantSettings& settings = {});
  // A debounced press (held 400 ms) and the time for the main level to take it.
  void debounced_press();
  // The dynamometer takes the rotor to the image's count `target` (g_encoderCnt) and
  // holds it there.
  void move_rotor_to_count(int32_t target);

  vboards::BrevantBoard& board() { return *board_; }
  vchip::Sam4e& chip() { return board_->chip(); }
  const std::vector<ReceivedFrame>& frames() const { return frames_; }
  const jointlink::FrameDecoder& decoder() const { return decoder_; }
  std::string console_text() const { return board_->chip().console_text(); }
  uint64_t handler_entries(unsigned irq) { return chip().exception_count(16 + irq); }
  // Called at each exception entry, before the handler runs.
  void on_exception_entry(std::function<void(unsigned exception)> hook) {
    entry_hook_ = std::move(hook);
  }
  // Handlers entered while another handler was running.
  const std::vector<std::string>& nested_entries() const { return nested_; }

  static constexpr unsigned kSpiIrq = 19;
  static constexpr unsigned kTc3Irq = 24;
  static constexpr unsigned kTc4Irq = 25;
  static constexpr unsigned kPwmIrq = 36;

 private:
  class WatchedCore;
  std::unique_ptr<vboards::BrevantBoard> board_;
  std::unique_ptr<WatchedCore> watch_;
  std::unique_ptr<vchip::FirmwareRunner> runner_;
  jointlink::FrameDecoder decoder_;
  // Two frames of byte times: the decoder hands over two frames at once when it locks.
  std::array<double, 2 * jointlink::kFrameBytes> byte_times_{};
  size_t bytes_seen_ = 0;
  std::vector<ReceivedFrame> frames_;
  std::vector<std::string> nested_;
  std::function<void(unsigned)> entry_hook_;
};

// Flashes of the red LED per blink cycle: lit intervals grouped by the dark gaps of more
// than 0.6 s between them (within a cycle the LED is dark 250 ms between flashes, between
// cycles 1 s).  Only whole cycles (a long gap on both sides) are counted.
std::vector<unsigned> flashes_per_cycle(const std::vector<vboards::LedChange>& red, double from_s,
                                        double to_s);

}  // namespace brevant_scenario
