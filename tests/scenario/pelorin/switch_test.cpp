// The user switch held low: the debounce trace ("A", then six "9" lines 40 ms apart),
// the end of the main-level loop, the log dump between "SOT\r\n" and "\r\nEOT\r\n" in its
// format, and the interrupts running on.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "pelorin_scenario.h"

namespace pelorin_scenario {
namespace {

constexpr size_t kLogRows = 8191;

class Switch : public PelorinScenario {
 protected:
  // The board times at which each occurrence of `text` was written to the console.
  std::vector<double> times_of(const std::string& text) const {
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
};

std::vector<long> integers_of_row(const std::string& row) {
  std::vector<long> values;
  std::istringstream in(row);
  std::string field;
  while (std::getline(in, field, '\t')) values.push_back(std::stol(field));
  return values;
}

TEST_F(Switch, HeldLowTheDebounceTracesTheLoopEndsTheLogIsDumpedAndInterruptsRunOn) {
  start();
  // The log's time column counts PWM periods from the first current-loop interrupt.
  ASSERT_TRUE(run_until([&] { return handler_entries(kPwm0Irq) > 0; }, 0.2, 2e-6));
  const double first_pwm_s = now_s();
  run_until_engaged();
  send_gains(kScenarioKi, kScenarioKp);
  command_current(1.0f);
  // The rotor turns at 30 rad/s (the dynamometer holds it), so the log shows a moving
  // position; after 0.4 s every row of the 8192-period ring is a recorded one.
  ramp_rotor_speed(30.0);
  run_for_ms(400);
  // The loop's own test reads the raw pin: a press that lands between check_user_switch
  // and that test ends the loop without a debounce.  So the switch goes down at the start
  // of a main-level pass, at its watchdog toggle (a main-level write to PD19).
  bool armed = true;
  double pressed_s = 0;
  chip().pio('D').on_change([&](uint32_t changed, uint32_t) {
    if (!armed || (changed & (1u << 19)) == 0 || chip().in_handler()) return;
    armed = false;
    pressed_s = now_s();
    board().set_switch_pressed(true);
  });
  ASSERT_TRUE(run_until([&] { return !armed; }, 1e-3, 10e-6));
  run_for_ms(300);

  // "A" when the main loop finds the switch low, then a "9" at each of the six
  // re-checks 40 ms apart; the sixth finds it still low and ends the debounce.
  const std::vector<double> a = times_of("A\n");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_NEAR(a[0], pressed_s, 50e-6);
  const std::vector<double> nines = times_of("9\n");
  ASSERT_EQ(nines.size(), 6u);
  for (size_t k = 0; k < nines.size(); ++k)
    EXPECT_NEAR(nines[k] - a[0], 0.040 * (k + 1), 0.1e-3) << "line " << k + 1;
  EXPECT_TRUE(g_isKeyPressed);
  EXPECT_EQ(times_of("1\n").size(), 0u);  // no 32-bit deadline was armed

  // The loop ended at once: the dump follows the "A" in the same instant.
  const std::string text = console_text();
  const size_t sot = text.find("SOT\r\n");
  const size_t eot = text.find("\r\nEOT\r\n");
  ASSERT_NE(sot, std::string::npos);
  ASSERT_NE(eot, std::string::npos);
  EXPECT_EQ(text.substr(0, sot), "A\n");
  EXPECT_EQ(text.substr(eot + 7), "9\n9\n9\n9\n9\n9\n");
  EXPECT_FALSE(g_recordingData);

  const std::string dump = text.substr(sot + 5, eot - sot - 5);
  const std::string header = "time  |  position | Ia Ib Ic | Iq | Id | w";
  ASSERT_EQ(dump.substr(0, header.size()), header);
  // Rows follow the header on its line; each ends in "\r\n", then the offsets block.
  std::vector<std::string> rows;
  size_t at = header.size();
  const std::string offsets_block = "\r\nAverage Offset:  ";
  while (dump.compare(at, offsets_block.size(), offsets_block) != 0) {
    const size_t end = dump.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "row " << rows.size() << " has no end";
    rows.push_back(dump.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(rows.size(), kLogRows);
  long previous_time = -1;
  long position_min = 4096, position_max = -1;
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::vector<long> v = integers_of_row(rows[r]);
    ASSERT_EQ(v.size(), 8u) << "row " << r << ": '" << rows[r] << "'";
    if (previous_time >= 0) {
      ASSERT_EQ(v[0], previous_time + 40) << "row " << r;  // one sample per 40 us period
    }
    previous_time = v[0];
    position_min = std::min(position_min, v[1]);
    position_max = std::max(position_max, v[1]);
    ASSERT_GE(v[1], 0);
    ASSERT_LE(v[1], 4095);
    for (int k = 2; k <= 4; ++k) ASSERT_LT(std::labs(v[k]), 1600) << "row " << r;  // mA
  }
  // The newest row is the last period before the dump.
  EXPECT_NEAR(previous_time * 1e-6, pressed_s - first_pwm_s, 80e-6);
  EXPECT_GT(position_max - position_min, 100);  // the rotor moved during the logged span
  const std::vector<long> newest = integers_of_row(rows.back());
  EXPECT_NEAR(newest[5], 1000, 150) << "Iq of the newest row, mA";

  // The offsets in thousandths of a count.
  const std::string offsets = dump.substr(at + offsets_block.size());
  const std::vector<long> learned = integers_of_row(offsets);
  ASSERT_EQ(learned.size(), 3u) << offsets;
  ASSERT_EQ(offsets.back(), '\t');
  for (unsigned k = 0; k < 3; ++k)
    EXPECT_EQ(learned[k], static_cast<long>(static_cast<int32_t>(g_a2dOffset[k] * 1000.0f)));

  // Only the main level stopped: the loops and the telemetry run on.
  const uint64_t pwm = handler_entries(kPwm0Irq), tc4 = handler_entries(kTc4Irq);
  const uint64_t dma = handler_entries(kXdmacIrq), gmac = handler_entries(kGmacIrq);
  const size_t frames_before = frames().size();
  run_for_ms(20);
  EXPECT_NEAR(static_cast<double>(handler_entries(kPwm0Irq) - pwm), 500, 1);
  EXPECT_NEAR(static_cast<double>(handler_entries(kXdmacIrq) - dma), 500, 1);
  EXPECT_NEAR(static_cast<double>(handler_entries(kTc4Irq) - tc4), 100, 1);
  EXPECT_NEAR(static_cast<double>(handler_entries(kGmacIrq) - gmac), 20, 1);
  EXPECT_NEAR(static_cast<double>(frames().size() - frames_before), 10, 1);
  EXPECT_NEAR(board().sample().iq_A, 1.0, 0.3);
}

}  // namespace
}  // namespace pelorin_scenario
