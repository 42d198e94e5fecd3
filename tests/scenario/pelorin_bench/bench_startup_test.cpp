// Start-up of the bench build: its text, the wait for the switch with the drive left
// alone, and the commutation zero it finds by pulling the rotor into alignment.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "bench_scenario.h"

namespace pelorin_scenario {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
const std::string kStartText = "\n-- Test Code --\r\nPress SW0 button to start.\n\n\n";
const std::string kZeroLine = "\nCommutation zero angle offset is: ";

class BenchStartUp : public BenchScenario {
 protected:
  // The offset the firmware printed, or -1 if it has not.
  long printed_offset() const {
    const std::string text = console_text();
    const size_t at = text.find(kZeroLine);
    if (at == std::string::npos || text.find('\n', at + kZeroLine.size()) == std::string::npos)
      return -1;
    return std::stol(text.substr(at + kZeroLine.size()));
  }
};

TEST_F(BenchStartUp, PrintsItsTextLightsTheLedAndLeavesTheDriveAloneUntilTheSwitch) {
  start_bench();
  run_for_ms(500);
  // The text comes on UART0, the frames' line, at 57600 baud (150 MHz / (16 x 163)), one
  // character after the other; nothing goes anywhere else.
  EXPECT_EQ(console_text(), kStartText);
  EXPECT_EQ(chip_console_text(), "");
  EXPECT_NEAR(chip().uart0().programmed_baud(), 57600.0, 0.005 * 57600.0);
  const double char_s = 10.0 / chip().uart0().programmed_baud();
  const std::vector<double>& times = console_char_times();
  for (size_t k = 1; k < times.size(); ++k) EXPECT_NEAR(times[k] - times[k - 1], char_s, 1e-6);
  EXPECT_EQ(board().led().colour(), (vparts::LedColour{255, 255, 255}));
  EXPECT_EQ(handler_entries(kPwm0Irq), 0u);
  EXPECT_EQ(handler_entries(kTc4Irq), 0u);
  EXPECT_TRUE(frames().empty());
  EXPECT_TRUE(board().power_stage().latched());  // nothing re-armed it yet
  for (unsigned line = 1; line <= 3; ++line) EXPECT_FALSE(chip().pio('C').level(line));

  // The press: LEDs off, the stage re-armed, then the alignment and its 1 s wait before
  // the drive's interrupts start.
  const double pressed = press_to_start();
  const double drive_started = now_s();
  EXPECT_GT(drive_started - pressed, 1.0);
  EXPECT_LT(drive_started - pressed, 1.05);
  EXPECT_EQ(board().led().colour(), (vparts::LedColour{0, 0, 0}));
  EXPECT_FALSE(board().power_stage().latched());
  EXPECT_EQ(board().power_stage().counts().rearms, 1u);
  // The offset line goes out at the line's pace, before the first frame.
  ASSERT_TRUE(run_until([&] { return printed_offset() != -1; }, 0.02, 100e-6)) << console_text();
  const std::string text = console_text();
  ASSERT_EQ(text.substr(0, kStartText.size()), kStartText);
  run_for_ms(40);
  ASSERT_FALSE(frames().empty());
  EXPECT_GT(frames().front().first_byte_s, console_char_times().back());
  EXPECT_EQ(console_text(), text);
  EXPECT_EQ(line_damage(), 0u);
}

// The rotor starts at several angles; the alignment (current from A to C) pulls its d axis
// onto the stator field at +30 electrical degrees from phase A, and the printed offset is
// the mean sensor reading there in encoder counts (14-bit reading / 4, truncated).
class BenchCommutationZero : public BenchStartUp, public ::testing::WithParamInterface<double> {};

TEST_P(BenchCommutationZero, IsTheSensorReadingOfTheAlignedRotorInEncoderCounts) {
  vboards::PelorinSettings settings = bench_settings();
  settings.motor.initial_rotor_angle_rad = GetParam();
  start_bench(settings);
  run_for_ms(10);
  // The rotor as the firmware left it after its readings: the drive has just started,
  // and the current loop is not engaged yet.
  press_to_start();
  const double electrical = std::remainder(board().motor().electrical_angle_rad(), kTwoPi);
  const double mechanical = board().motor().rotor_angle_rad();
  const double reading = std::fmod(board().sensor_turns() * 16384.0 + 16384.0 * 8, 16384.0);
  // The printed line follows at the line's pace.
  ASSERT_TRUE(run_until([&] { return printed_offset() != -1; }, 0.02, 100e-6)) << console_text();
  const long offset = printed_offset();

  // Where the board's magnet puts an aligned rotor: d axis at +30 electrical degrees.
  EXPECT_NEAR(electrical, kTwoPi / 12.0, 0.05) << "rotor not aligned";
  const double pole_pairs = settings.motor.pole_pairs;
  const double aligned_turns =
      settings.sensor_turns_at_d_axis_on_phase_a +
      std::round((mechanical - electrical / pole_pairs) / kTwoPi * pole_pairs) / pole_pairs +
      1.0 / 12.0 / pole_pairs;
  const double aligned_reading = std::fmod(aligned_turns * 16384.0 + 16384.0 * 8, 16384.0);
  EXPECT_NEAR(static_cast<double>(offset), aligned_reading / 4.0, 2.0);
  // And the firmware's own arithmetic on what the sensor read.
  EXPECT_NEAR(static_cast<double>(offset), std::floor(reading) / 4.0, 1.0);
  EXPECT_EQ(g_commutationZeroAngleOffset, offset);
}

INSTANTIATE_TEST_SUITE_P(InitialRotorAngles, BenchCommutationZero,
                         ::testing::Values(0.0, 0.21, -0.4, 2.5));

// An angle-sensor error stops this build: one line that names the status, the angle
// sensor's fault bit, and an endless loop; the drive never starts.  The sensor is first
// used after the press (error register, resolution), then for the ten readings after
// the alignment's one-second wait.
struct BenchSensorFault {
  const char* name;
  vboards::Injection injection;  // at_s: after the press
  const char* message;
};

void PrintTo(const BenchSensorFault& fault, std::ostream* out) { *out << fault.name; }

vboards::Injection bench_sensor_fault(vparts::As5047pFault fault, double after_press_s) {
  vboards::Injection injection{vboards::InjectionKind::kAngleSensor, after_press_s};
  injection.sensor_fault = fault;
  return injection;
}

const char kCommunicationFailed[] =
    "Communication with angle sensor failed! No progress can be made.\n";
const char kFramingError[] = "Framing error detected by angle sensor! No progress can be made.\n";
const char kVerificationFailed[] =
    "Verification of the data written in angle sensor register failed! No progress can be "
    "made.\n";

const BenchSensorFault kBenchSensorFaults[] = {
    {"Dead", bench_sensor_fault(vparts::As5047pFault::kDead, 0.0), kFramingError},
    {"ErrorFlag", bench_sensor_fault(vparts::As5047pFault::kErrorFlag, 0.0), kFramingError},
    {"WritesLost", bench_sensor_fault(vparts::As5047pFault::kWritesLost, 0.0), kVerificationFailed},
    {"UsartStalled", {vboards::InjectionKind::kAngleUsartStalled, 0.0}, kCommunicationFailed},
    // Set up fine; the USART stalls during the alignment, so a zero-angle reading fails.
    {"UsartStalledAtTheReadings",
     {vboards::InjectionKind::kAngleUsartStalled, 0.5},
     kCommunicationFailed},
    {"DeadAtTheReadings", bench_sensor_fault(vparts::As5047pFault::kDead, 0.5), kFramingError},
};

class BenchSensorError : public BenchStartUp,
                         public ::testing::WithParamInterface<BenchSensorFault> {};

TEST_P(BenchSensorError, PrintsTheStatusSetsTheFaultAndStops) {
  const BenchSensorFault& fault = GetParam();
  start_bench();
  run_for_ms(10);
  vboards::Injection injection = fault.injection;
  injection.at_s += now_s();
  board().schedule(injection);
  press_for(0.05, 0.0);
  const std::string message = fault.message;
  ASSERT_TRUE(
      run_until([&] { return console_text().find(message) != std::string::npos; }, 2.0, 1e-3))
      << console_text();
  const std::string stopped_text = console_text();
  run_for_ms(300);
  EXPECT_EQ(console_text(), stopped_text) << "it went on after the message";
  EXPECT_EQ(stopped_text.substr(stopped_text.size() - message.size()), message);
  EXPECT_EQ(stopped_text.find("Commutation zero"), std::string::npos);
  EXPECT_EQ(g_faultStatus & 2u, 2u);  // ANGLE_SENSOR_FAULT
  EXPECT_EQ(handler_entries(kPwm0Irq), 0u);
  EXPECT_TRUE(frames().empty());
  for (unsigned phase = 0; phase < 3; ++phase)
    EXPECT_NEAR(board().sample().phase_current_A[phase], 0.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(EachFault, BenchSensorError, ::testing::ValuesIn(kBenchSensorFaults),
                         [](const ::testing::TestParamInfo<BenchSensorFault>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace pelorin_scenario
