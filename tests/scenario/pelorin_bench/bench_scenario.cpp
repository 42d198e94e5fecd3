/*
 * Taps the host link byte by byte and sorts what the drive sends into two records, frames and
 * loose text, which the query helpers search later. Starting a bench attaches the tap right after
 * the board is started, so that call must come before a press or a query. The press helpers
 * schedule both switch edges first and then run the board.
 */
#include "bench_scenario.h"

namespace pelorin_scenario {

void BenchScenario::start_bench(vboards::PelorinSettings settings, ControlMethod method) {
  settings.host_link_baud = kLinkBaud;
  start(settings, method);
  watch_line();
}

void BenchScenario::watch_line() {
  splitter_ = std::make_unique<jointlink::LineSplitter>(
      std::array<uint16_t, 9>{100, 101, 102, 103, 104, 105, 106, 107, 108},
      [this](const jointlink::Frame& frame, uint64_t first, uint64_t last) {
        // The end time goes first and the start time last, the reverse of the callback's
        // parameters.
        line_frames_.push_back(
            {chip().seconds_from_cycles(last), frame, chip().seconds_from_cycles(first)});
      },
      [this](uint8_t byte, uint64_t at) {
        // Text and times grow together, so one index serves both; console_times_of relies on this.
        line_text_.push_back(static_cast<char>(byte));
        line_text_times_.push_back(chip().seconds_from_cycles(at));
      });
  board().host()->on_byte([this](uint8_t byte, vchip::Cycles at) { splitter_->push(byte, at); });
}

double BenchScenario::press_to_start(double hold_s) {
  const double pressed = now_s();
  board().schedule_switch(pressed, true);
  board().schedule_switch(pressed + hold_s, false);
  // A timeout only records a failure; the press time is still returned.
  EXPECT_TRUE(run_until([&] { return handler_entries(kPwm0Irq) > 0; }, 2.0, 1e-3))
      << "the drive did not start within 2 s of the press";
  return pressed;
}

void BenchScenario::start_engaged(vboards::PelorinSettings settings) {
  start_bench(settings);
  run_for_ms(10);
  press_to_start();
  run_until_engaged();
}

void BenchScenario::press_for(double hold_s, double after_s) {
  board().schedule_switch(now_s(), true);
  board().schedule_switch(now_s() + hold_s, false);
  run_until_s(now_s() + hold_s + after_s);
}

std::vector<double> BenchScenario::console_times_of(const std::string& text) const {
  std::vector<double> times;
  // Stepping by one character also finds overlapping matches.
  for (size_t at = line_text_.find(text); at != std::string::npos;
       at = line_text_.find(text, at + 1))
    times.push_back(line_text_times_[at]);
  return times;
}

size_t BenchScenario::line_damage() const {
  size_t damage = 0;
  for (char c : line_text_) {
    const auto byte = static_cast<unsigned char>(c);
    // 0x7E still counts as text, while 0x7F and everything from 0x80 up counts as damage.
    const bool text = (byte >= 0x20 && byte < 0x7F) || c == '\t' || c == '\r' || c == '\n';
    damage += text ? 0 : 1;
  }
  return damage;
}

std::vector<vparts::LedSample> BenchScenario::led_changes_since(double from_s) {
  std::vector<vparts::LedSample> changes;
  for (const vparts::LedSample& sample : board().led().history())
    if (chip().seconds_from_cycles(sample.time_cycles) >= from_s) changes.push_back(sample);
  return changes;
}

}  // namespace pelorin_scenario
