#include "bench_scenario.h"

namespace pelorin_scenario {

void BenchScenario::start_bench(vboards::PelorinSettings settings, ControlMethod method) {
  settings.host_link_baud = kLinkBaud;
  start(settings, method);
}

double BenchScenario::press_to_start(double hold_s) {
  const double pressed = now_s();
  board().schedule_switch(pressed, true);
  board().schedule_switch(pressed + hold_s, false);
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
  std::string all;
  std::vector<double> time_of_char;
  for (const ConsoleText& piece : console()) {
    all += piece.text;
    time_of_char.insert(time_of_char.end(), piece.text.size(), piece.time_s);
  }
  std::vector<double> times;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
    times.push_back(time_of_char[at]);
  return times;
}

std::vector<vparts::LedSample> BenchScenario::led_changes_since(double from_s) {
  std::vector<vparts::LedSample> changes;
  for (const vparts::LedSample& sample : board().led().history())
    if (chip().seconds_from_cycles(sample.time_cycles) >= from_s) changes.push_back(sample);
  return changes;
}

}  // namespace pelorin_scenario
