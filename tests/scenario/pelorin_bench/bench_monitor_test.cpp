// The bench build's main loop: the fault-line monitor and its red-LED blink code, the
// debounced press that swaps the gain sets (blue LED), and the log it prints a piece at a
// time while the monitor keeps polling.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "bench_scenario.h"

namespace pelorin_scenario {
namespace {

constexpr vparts::LedColour kDark{0, 0, 0};
constexpr vparts::LedColour kRed{255, 0, 0};
constexpr vparts::LedColour kBlue{0, 0, 255};

struct BlinkCase {
  const char* line;
  vparts::FaultLine fault_line;
  uint8_t fault_bit;  // g_faultStatus
  unsigned flashes;   // bit number + 1
};

std::ostream& operator<<(std::ostream& out, const BlinkCase& c) { return out << c.line; }

class BenchBlinkCode : public BenchScenario, public ::testing::WithParamInterface<BlinkCase> {};

// A fault line held low trips the stage (PA5 low): the monitor reports the line's fault,
// and the red LED flashes bit number + 1 times, 250 ms on and 250 ms off, then rests 1 s.
TEST_P(BenchBlinkCode, AFaultLineHeldLowFlashesTheRedLedItsBitNumberPlusOneTimes) {
  const BlinkCase& c = GetParam();
  start_engaged();
  const double fault_s = now_s();
  vboards::Injection stuck;
  stuck.kind = vboards::InjectionKind::kStuckFaultLine;
  stuck.line = c.fault_line;
  stuck.at_s = fault_s;
  board().schedule(stuck);
  ASSERT_TRUE(run_until([] { return g_faultStatus != 0; }, 1e-3, 5e-6));
  EXPECT_EQ(g_faultStatus, c.fault_bit);
  EXPECT_FALSE(chip().pio('A').level(5));
  run_for_ms(1000 + 2 * (1000 + 250.0 * (2 * c.flashes + 1)));

  // Red on-intervals after the fault, as (start, length) from the LED's history.
  const std::vector<vparts::LedSample> changes = led_changes_since(fault_s);
  std::vector<std::pair<double, double>> flashes;
  for (size_t k = 0; k + 1 < changes.size(); ++k) {
    ASSERT_TRUE(changes[k].colour == kRed || changes[k].colour == kDark)
        << "only the red LED lights";
    if (changes[k].colour != kRed) continue;
    const double start = chip().seconds_from_cycles(changes[k].time_cycles);
    flashes.push_back({start, chip().seconds_from_cycles(changes[k + 1].time_cycles) - start});
  }
  ASSERT_GE(flashes.size(), 2 * c.flashes) << "two groups of flashes";
  // The first flash comes 1 s after the report (the first compare loads the count and
  // rests); flashes of one group are 500 ms apart, groups 1 s apart.
  EXPECT_NEAR(flashes[0].first - fault_s, 1.0, 2e-3);
  for (size_t k = 0; k < 2 * c.flashes; ++k) {
    SCOPED_TRACE("flash " + std::to_string(k));
    EXPECT_NEAR(flashes[k].second, 0.25, 1e-3);
    if (k == 0) continue;
    const double gap = flashes[k].first - (flashes[k - 1].first + flashes[k - 1].second);
    EXPECT_NEAR(gap, k % c.flashes == 0 ? 1.0 : 0.25, 2e-3);
  }
  EXPECT_EQ(g_faultStatus, c.fault_bit);
}

INSTANTIATE_TEST_SUITE_P(
    FaultLines, BenchBlinkCode,
    ::testing::Values(BlinkCase{"PD25", vparts::FaultLine::kPhaseCurrent, 4, 3},
                      BlinkCase{"PC7", vparts::FaultLine::kBatteryNegative, 8, 4},
                      BlinkCase{"PA8", vparts::FaultLine::kBatteryPositive, 16, 5}),
    [](const ::testing::TestParamInfo<BlinkCase>& info) { return std::string(info.param.line); });

class BenchMonitor : public BenchScenario {};

// A fault that ends clears its bit and the red LED, and the blinking stops.
TEST_F(BenchMonitor, AFaultThatEndsTurnsTheRedLedOffAndTheBlinkingStops) {
  start_engaged();
  vboards::Injection stuck;
  stuck.kind = vboards::InjectionKind::kStuckFaultLine;
  stuck.line = vparts::FaultLine::kBatteryNegative;
  stuck.at_s = now_s();
  stuck.until_s = now_s() + 1.1;  // during the first flash
  board().schedule(stuck);
  run_for_ms(1050);
  ASSERT_EQ(board().led().colour(), kRed);
  run_for_ms(100);
  EXPECT_EQ(g_faultStatus, 0);
  EXPECT_EQ(board().led().colour(), kDark);
  const double ended_s = now_s();
  run_for_ms(3000);
  EXPECT_TRUE(led_changes_since(ended_s).empty());
}

// A debounced press (low at six re-checks 40 ms apart) swaps the gain set: the stiff set
// with the blue LED on, then back with it off; a press released before the sixth re-check
// changes nothing.  The trace lines ("A" at the press, "9" at each re-check) go out on
// UART0 between frames: each within one frame's time of its instant.
TEST_F(BenchMonitor, ADebouncedPressSwapsTheGainSetsWithTheBlueLed) {
  start_engaged();
  ASSERT_EQ(g_isStiffControllerActive, 0);
  const double char_s = 10.0 / chip().uart0().programmed_baud();
  const double frame_s = 92 * char_s;
  // From the instant a line is printed to its first character's stop bit: the frame on
  // the line finishes (at most all of it), then its first character (after up to two
  // characters printed just before it).
  auto expect_sent_after = [&](double sent_s, double printed_s, const std::string& what) {
    EXPECT_GE(sent_s - printed_s, char_s - 1e-6) << what;
    EXPECT_LE(sent_s - printed_s, frame_s + 3 * char_s + 50e-6) << what;
  };
  const double first_press = now_s();
  press_for(0.26, 0.05);
  // The sixth re-check finds the switch still low and swaps the set.  The switch is still
  // down, so the main loop starts a second debounce at once ("A" again), whose next
  // re-check finds it released: no second swap.  (That re-check's "9" queues behind the
  // log's first rows, which the swap started to print.)
  const std::vector<double> a = console_times_of("A\n");
  ASSERT_EQ(a.size(), 2u);
  expect_sent_after(a[0], first_press, "first A");
  const std::vector<double> nines = console_times_of("9\n");
  ASSERT_GE(nines.size(), 6u);
  for (size_t k = 0; k < 6; ++k)
    expect_sent_after(nines[k], first_press + 0.040 * (k + 1), "9 number " + std::to_string(k));
  // The second "A" is printed just after the sixth "9": the two lines follow each other.
  EXPECT_NEAR(a[1] - nines[5], 2 * char_s, 1e-6);
  EXPECT_EQ(g_isStiffControllerActive, 1);
  EXPECT_EQ(board().led().colour(), kBlue);
  EXPECT_FLOAT_EQ(g_positionSetPoint, std::numbers::pi_v<float> / 2);
  EXPECT_EQ(g_kp_position, 12.0f);
  EXPECT_EQ(g_kp_speedLoop, 0.5f);
  EXPECT_EQ(g_ki_speedLoop, 0.0f);
  // The blue LED turned on at the sixth re-check and stayed on through the healthy passes.
  const std::vector<vparts::LedSample> lit = led_changes_since(first_press);
  ASSERT_EQ(lit.size(), 1u);
  EXPECT_NEAR(chip().seconds_from_cycles(lit[0].time_cycles), first_press + 0.240, 1e-4);

  // The swap started the log's dump; the next presses work while it goes out, and their
  // trace lines queue behind the rows printed so far.
  press_for(0.26, 0.05);
  EXPECT_EQ(g_isStiffControllerActive, 0);
  EXPECT_EQ(board().led().colour(), kDark);
  EXPECT_EQ(g_positionSetPoint, 0.0f);
  EXPECT_EQ(g_kp_position, 5.0f);
  EXPECT_EQ(g_kp_speedLoop, 0.05f);
  EXPECT_EQ(g_ki_speedLoop, 0.0f);

  press_for(0.1, 0.3);
  EXPECT_TRUE(run_until([&] { return console_times_of("A\n").size() >= 5; }, 1.0, 10e-3));
  EXPECT_EQ(console_times_of("A\n").size(), 5u);
  EXPECT_EQ(g_isStiffControllerActive, 0);
  EXPECT_EQ(g_isKeyPressed, 0);
  EXPECT_EQ(line_damage(), 0u);
}

std::vector<long> fields_of(const std::string& row) {
  std::vector<long> values;
  std::istringstream in(row);
  long value;
  while (in >> value) values.push_back(value);
  return values;
}

// The press prints the log on UART0: 7000 entries that nothing recorded (zeros; the
// currents are the learned offsets against zero samples), a piece per main-loop pass as
// the line drains (about 36 s at 57600 baud), while the monitor keeps polling: a fault
// that comes during the dump is reported at once and blinks its code while the rows go
// out.  The frames pause during the dump and come back after it; the line never carries a
// damaged frame.
TEST_F(BenchMonitor, APressPrintsTheLogOnTheLineWhileTheMonitorKeepsBlinking) {
  start_engaged();
  run_for_ms(50);
  ASSERT_FALSE(frames().empty());
  // (The watchdog expired once at power-up, while nothing drove its line before the press.)
  const uint64_t expiries_before = board().power_stage().counts().watchdog_expiries;
  const size_t console_before = console_text().size();
  board().schedule_switch(now_s(), true);
  board().schedule_switch(now_s() + 0.3, false);
  ASSERT_TRUE(
      run_until([&] { return console_text().find("SOT\r\n", console_before) != std::string::npos; },
                0.5, 100e-6));
  const double dump_start = console_times_of("SOT\r\n").back();
  // The fault comes once the switch is released and its debounce is over (a debounce
  // shares the timer with the blink code).
  vboards::Injection stuck;
  stuck.kind = vboards::InjectionKind::kStuckFaultLine;
  stuck.line = vparts::FaultLine::kPhaseCurrent;
  stuck.at_s = now_s() + 0.2;
  board().schedule(stuck);
  run_until_s(stuck.at_s - 1e-3);
  ASSERT_EQ(g_faultStatus, 0);
  ASSERT_TRUE(run_until([] { return g_faultStatus != 0; }, 2e-3, 5e-6));
  EXPECT_LT(now_s() - stuck.at_s, 0.2e-3);
  EXPECT_EQ(g_faultStatus, 4);
  // On to the end of the log, searching only the text that came since the last look.
  size_t searched = console_before;
  size_t eot_at = std::string::npos;
  ASSERT_TRUE(run_until(
      [&] {
        eot_at = console_text().find("\r\nEOT\r\n", searched);
        searched = console_text().size() > 8 ? console_text().size() - 8 : 0;
        return eot_at != std::string::npos;
      },
      45.0, 10e-3));
  const double dump_end = console_char_times()[eot_at + 6];
  EXPECT_GT(dump_end - dump_start, 30.0);
  run_for_ms(50);

  // The red LED kept its code (PD25: three flashes, then a rest) while the rows went out.
  size_t flashes = 0;
  const std::vector<vparts::LedSample> changes = led_changes_since(stuck.at_s);
  for (size_t k = 0; k + 1 < changes.size(); ++k) {
    const double on_s = chip().seconds_from_cycles(changes[k].time_cycles);
    if (changes[k].colour != kRed || on_s > dump_end) continue;
    ++flashes;
    EXPECT_NEAR(chip().seconds_from_cycles(changes[k + 1].time_cycles) - on_s, 0.25, 1e-3);
  }
  EXPECT_GE(flashes, 3u * 10);  // more than ten groups of 3 in the 36 s

  // No frame inside the dump; frames again after it, all of them whole.
  for (const ReceivedFrame& frame : frames())
    EXPECT_FALSE(frame.first_byte_s > dump_start && frame.first_byte_s < dump_end)
        << "frame at " << frame.first_byte_s << " s";
  ASSERT_FALSE(frames().empty());
  ASSERT_GT(frames().back().first_byte_s, dump_end);
  double first_after = 0;
  for (const ReceivedFrame& frame : frames()) {
    if (frame.first_byte_s < dump_end) continue;
    first_after = frame.first_byte_s;
    break;
  }
  // Within a TC4 period and a character (or after a trace line that came first).
  EXPECT_LT(first_after - dump_end, 2e-3);
  EXPECT_EQ(line_damage(), 0u);
  EXPECT_EQ(chip().uart0().transmit_overwrites(), 0u);

  const std::string text = console_text().substr(console_before);
  const size_t sot = text.find("SOT\r\n");
  const std::string header =
      "time  |  position  | Current (mA) | Current (mA) | Current (mA) | speed\n\r";
  ASSERT_EQ(text.compare(sot + 5, header.size(), header), 0) << text.substr(sot, 120);
  std::vector<std::string> expected_currents;
  std::string expected_row = "0\t    0\t\t";
  for (unsigned k = 0; k < 3; ++k) {
    const float x = g_a2dOffset[k] * 1000.0f;
    const auto mA =
        static_cast<int16_t>(static_cast<int32_t>(static_cast<double>(x) * 0.00762939453125));
    expected_row += std::to_string(mA) + "\t";
  }
  expected_row += "0\r\n";
  // The timer interrupts' trace lines ("9" of the blink code) come between pieces.
  size_t at = sot + 5 + header.size();
  auto skip_trace_lines = [&] {
    while (text.compare(at, 2, "9\n") == 0 || text.compare(at, 2, "1\n") == 0) at += 2;
  };
  for (int row = 0; row < 7000; ++row) {
    skip_trace_lines();
    ASSERT_EQ(text.compare(at, expected_row.size(), expected_row), 0)
        << "row " << row << ": '" << text.substr(at, expected_row.size()) << "'";
    at += expected_row.size();
  }
  const std::string offsets_block = "\r\nAverage Offset:  ";
  skip_trace_lines();
  ASSERT_EQ(text.compare(at, offsets_block.size(), offsets_block), 0);
  at += offsets_block.size();
  const size_t eot = text.find("\r\nEOT\r\n", at);
  ASSERT_NE(eot, std::string::npos);
  const std::vector<long> offsets = fields_of(text.substr(at, eot - at));
  ASSERT_EQ(offsets.size(), 3u);
  for (unsigned k = 0; k < 3; ++k)
    EXPECT_EQ(offsets[k], static_cast<long>(static_cast<int32_t>(g_a2dOffset[k] * 1000.0f)));
  EXPECT_EQ(text.substr(eot - 1, 1), "\t");
  // The main loop ran on through the dump: the watchdog line kept changing.
  EXPECT_EQ(board().power_stage().counts().watchdog_expiries, expiries_before);
}

}  // namespace
}  // namespace pelorin_scenario
