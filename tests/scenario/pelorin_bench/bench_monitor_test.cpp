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
// changes nothing.
TEST_F(BenchMonitor, ADebouncedPressSwapsTheGainSetsWithTheBlueLed) {
  start_engaged();
  ASSERT_EQ(g_isStiffControllerActive, 0);
  const double first_press = now_s();
  press_for(0.26, 0.05);
  // "A" at the press, "9" at each re-check; the sixth finds the switch still low and swaps
  // the set.  The switch is still down, so the main loop starts a second debounce at once,
  // whose next re-check finds it released: no second swap.
  const std::vector<double> a = console_times_of("A\n");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_NEAR(a[0], first_press, 50e-6);
  const std::vector<double> nines = console_times_of("9\n");
  ASSERT_EQ(nines.size(), 7u);
  for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(nines[k] - a[0], 0.040 * (k + 1), 1e-4);
  EXPECT_NEAR(a[1], nines[5], 1e-4);
  EXPECT_NEAR(nines[6] - a[1], 0.040, 1e-4);
  EXPECT_EQ(g_isStiffControllerActive, 1);
  EXPECT_EQ(board().led().colour(), kBlue);
  EXPECT_FLOAT_EQ(g_positionSetPoint, std::numbers::pi_v<float> / 2);
  EXPECT_EQ(g_kp_position, 12.0f);
  EXPECT_EQ(g_kp_speedLoop, 0.5f);
  EXPECT_EQ(g_ki_speedLoop, 0.0f);
  // The blue LED turned on at the sixth re-check and stayed on through the healthy passes.
  const std::vector<vparts::LedSample> lit = led_changes_since(first_press);
  ASSERT_EQ(lit.size(), 1u);
  EXPECT_NEAR(chip().seconds_from_cycles(lit[0].time_cycles), nines[5], 1e-4);

  press_for(0.26, 0.05);
  EXPECT_EQ(g_isStiffControllerActive, 0);
  EXPECT_EQ(board().led().colour(), kDark);
  EXPECT_EQ(g_positionSetPoint, 0.0f);
  EXPECT_EQ(g_kp_position, 5.0f);
  EXPECT_EQ(g_kp_speedLoop, 0.05f);
  EXPECT_EQ(g_ki_speedLoop, 0.0f);

  press_for(0.1, 0.3);
  EXPECT_EQ(console_times_of("A\n").size(), 5u);
  EXPECT_EQ(g_isStiffControllerActive, 0);
  EXPECT_EQ(g_isKeyPressed, 0);
}

std::vector<long> fields_of(const std::string& row) {
  std::vector<long> values;
  std::istringstream in(row);
  long value;
  while (in >> value) values.push_back(value);
  return values;
}

// The press prints the log: 7000 entries that nothing recorded (zeros; the currents are
// the learned offsets against zero samples), a piece per main-loop pass, while the monitor
// keeps polling: a fault that comes during the dump is reported before the dump ends.
TEST_F(BenchMonitor, APressPrintsTheLogAPieceAtATimeWhileTheFaultLinesArePolled) {
  start_engaged();
  // (The watchdog expired once at power-up, while nothing drove its line before the press.)
  const uint64_t expiries_before = board().power_stage().counts().watchdog_expiries;
  const size_t console_before = console_text().size();
  board().schedule_switch(now_s(), true);
  board().schedule_switch(now_s() + 0.3, false);
  ASSERT_TRUE(
      run_until([&] { return console_text().find("SOT\r\n", console_before) != std::string::npos; },
                0.5, 100e-6));
  const double dump_start = now_s();
  vboards::Injection stuck;
  stuck.kind = vboards::InjectionKind::kStuckFaultLine;
  stuck.line = vparts::FaultLine::kPhaseCurrent;
  stuck.at_s = now_s() + 1e-3;
  board().schedule(stuck);
  double fault_seen = -1, dump_end = -1;
  ASSERT_TRUE(run_until(
      [&] {
        if (fault_seen < 0 && g_faultStatus != 0) fault_seen = now_s();
        if (console_text().find("\r\nEOT\r\n", console_before) != std::string::npos)
          dump_end = now_s();
        return dump_end >= 0;
      },
      1.0, 20e-6));
  ASSERT_GE(fault_seen, 0) << "no fault reported during the dump";
  EXPECT_LT(fault_seen, dump_end);
  EXPECT_LT(fault_seen - (dump_start + 1e-3), 0.2e-3);
  EXPECT_EQ(g_faultStatus, 4);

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
