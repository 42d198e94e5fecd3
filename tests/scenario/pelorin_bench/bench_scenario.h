// Fixture of the bench-build scenarios: the pelorin scenario fixture (a fresh board, the
// image on its firmware thread) with the host link at the bench build's 57600 baud, and
// the bench build's own globals.  The bench build's UART0 carries both its frames and its
// console text, so this fixture reads the line as a bench terminal would: it splits it
// into frames (ids 100..108) and text, each with its board time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jointlink/line_splitter.h"
#include "led.h"
#include "pelorin_scenario.h"

// Globals of the bench build, by symbol (Bool and fault_status_t are one byte).
extern uint8_t g_faultStatus;
extern uint8_t g_isStiffControllerActive;
extern float g_positionSetPoint;
extern float g_kp_position;
extern float g_kp_speedLoop;
extern float g_ki_speedLoop;
float e70_mc_get_Id(void);

namespace pelorin_scenario {

class BenchScenario : public PelorinScenario {
 protected:
  static constexpr double kLinkBaud = 57600.0;
  // The bench build's 125/16384 A per count against the board converter's 165/16384: the
  // true current is 165/125 of what the firmware measures.
  static constexpr double kTrueAmperesPerMeasured = 165.0 / 125.0;
  static constexpr double kFreeRunningTicksPerSecond = 1171875.0;

  vboards::PelorinSettings bench_settings() const {
    vboards::PelorinSettings settings;
    settings.host_link_baud = kLinkBaud;
    return settings;
  }
  void start_bench(vboards::PelorinSettings settings,
                   ControlMethod method = kSvpwmMinimumHarmonicDistortion);
  void start_bench() { start_bench(bench_settings()); }
  // Presses the switch for `hold_s` now; runs until the drive's PWM interrupt runs (the
  // alignment takes about a second); returns the press time.
  double press_to_start(double hold_s = 0.05);
  // Start, press, offsets learned and the first TC4 pass engaged the controller.
  void start_engaged(vboards::PelorinSettings settings);
  void start_engaged() { start_engaged(bench_settings()); }
  // A press of `hold_s` from now; then runs `after_s` more.
  void press_for(double hold_s, double after_s);

  // What the line carried: the frames, and the text between them.  (These hide the
  // pelorin fixture's, which read the chip's console channel; the bench build writes
  // nothing there: chip_console_text() must stay empty.)
  const std::vector<ReceivedFrame>& frames() const { return line_frames_; }
  const std::string& console_text() const { return line_text_; }
  std::string chip_console_text() const { return PelorinScenario::console_text(); }
  // The board time at which the stop bit of each text character ended on the line.
  const std::vector<double>& console_char_times() const { return line_text_times_; }
  // The board times at which each occurrence of `text` started on the line.
  std::vector<double> console_times_of(const std::string& text) const;
  // Text characters that are not printable ASCII, tab, CR or LF: what a damaged frame
  // (or a damaged line) leaves behind, since the firmware prints nothing else.
  size_t line_damage() const;
  // The LED's changes from `from_s` on, as (time, colour).
  std::vector<vparts::LedSample> led_changes_since(double from_s);

 private:
  void watch_line();

  std::unique_ptr<jointlink::LineSplitter> splitter_;
  std::vector<ReceivedFrame> line_frames_;
  std::string line_text_;
  std::vector<double> line_text_times_;
};

}  // namespace pelorin_scenario
