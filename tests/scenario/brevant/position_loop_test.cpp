// Position loop: the soft gain set holds 0; a debounced press (six low readings 40 ms
// apart) takes the stiff set, lights the blue LED and moves the motor shaft to 87.27 rad;
// a second press brings it back and darkens the blue LED.  The frames' position, speed
// and Iq agree with the board's motor.
#include <cmath>
#include <numbers>

#include "brevant_scenario.h"

namespace brevant_scenario {
namespace {

using vboards::Led;

constexpr double kStiffSetPointRad = 5000.0 * std::numbers::pi / 180.0;  // 87.26646
constexpr double kRadPerCount = 2.0 * std::numbers::pi / 4096.0;

TEST_F(BrevantScenario, TheSoftSetHoldsZeroAgainstALoad) {
  start_engaged();
  board().set_joint_load_torque_Nm(5.0);  // 0.043 N m at the shaft
  run_for_ms(1500);
  EXPECT_FALSE(g_isStiffControllerActive);
  EXPECT_FLOAT_EQ(g_positionSetPoint, 0.0f);
  // Held where 0.05 x 5 x error balances the load: 0.043 / 0.066 = 0.66 A -> 2.6 rad.
  const double angle = board().sample().rotor_angle_rad;
  EXPECT_GT(angle, 0.5);
  EXPECT_LT(angle, 4.0);
  EXPECT_LT(std::fabs(board().sample().rotor_speed_rad_s), 0.5);
  board().set_joint_load_torque_Nm(0.0);
  run_for_ms(1500);
  EXPECT_LT(std::fabs(board().sample().rotor_angle_rad), 0.3) << "back near 0 without the load";
}

TEST_F(BrevantScenario, APressSwapsToTheStiffSetAndTheMotorMovesTo87RadThenBack) {
  start_engaged();
  run_for_ms(100);
  EXPECT_FALSE(board().led_lit(Led::kBlue));
  debounced_press();
  EXPECT_TRUE(g_isStiffControllerActive);
  EXPECT_FLOAT_EQ(g_positionSetPoint, static_cast<float>(kStiffSetPointRad));
  EXPECT_FLOAT_EQ(g_kp_position, 12.0f);
  EXPECT_FLOAT_EQ(g_kp_speedLoop, 0.5f);
  EXPECT_TRUE(board().led_lit(Led::kBlue));
  ASSERT_TRUE(run_until(
      [&] {
        const auto s = board().sample();
        return std::fabs(s.rotor_angle_rad - kStiffSetPointRad) < 0.05 &&
               std::fabs(s.rotor_speed_rad_s) < 0.1;
      },
      2.0, 1e-3))
      << "at " << board().sample().rotor_angle_rad << " rad";
  EXPECT_TRUE(g_isControllerEngaged) << "87.27 rad is well inside the joint limits";

  debounced_press();
  EXPECT_FALSE(g_isStiffControllerActive);
  EXPECT_FALSE(board().led_lit(Led::kBlue));
  EXPECT_FLOAT_EQ(g_kp_position, 5.0f);
  EXPECT_FLOAT_EQ(g_kp_speedLoop, 0.05f);
  ASSERT_TRUE(
      run_until([&] { return std::fabs(board().sample().rotor_angle_rad) < 0.5; }, 4.0, 1e-3))
      << "at " << board().sample().rotor_angle_rad << " rad";
}

TEST_F(BrevantScenario, APressShorterThanTheDebounceChangesNothing) {
  start_engaged();
  run_for_ms(100);
  press_switch(150);  // four readings 40 ms apart at most
  run_for_ms(500);
  EXPECT_FALSE(g_isStiffControllerActive);
  EXPECT_FALSE(board().led_lit(Led::kBlue));
  EXPECT_FALSE(DebouncingInEffect);
}

// The speed the image reports for a true shaft speed: a count change of more than 18.2
// per 5 kHz pass is taken one count larger.
double reported_speed(double true_rad_s) {
  const double counts_per_pass = std::fabs(true_rad_s) / kRadPerCount / 5000.0;
  const double whole = std::floor(counts_per_pass);
  return counts_per_pass > 18.204444 && whole > 0 ? true_rad_s * (whole + 1.0) / whole : true_rad_s;
}

TEST_F(BrevantScenario, FramesCarryTheMotorsPositionSpeedAndIq) {
  start_engaged();
  debounced_press();
  // The board's state as each 5 kHz pass begins.
  struct Truth {
    double time_s, angle_rad, speed_rad_s, iq_A;
  };
  std::vector<Truth> truth;
  on_exception_entry([&](unsigned exception) {
    if (exception != 16 + kTc4Irq) return;
    const auto s = board().sample();
    truth.push_back({s.time_s, s.rotor_angle_rad, s.rotor_speed_rad_s, s.iq_A});
  });
  const size_t first_frame = frames().size();
  run_for_ms(600);
  on_exception_entry(nullptr);
  ASSERT_GT(frames().size() - first_frame, 500u);
  // Frame timestamps count TC3 (937500 Hz) from its start; its start in board time:
  const double tc3_start_s = now_s() - board().chip().tc(1).counter_value(0) / 937500.0;
  unsigned compared = 0, moving = 0;
  for (size_t i = first_frame; i < frames().size(); ++i) {
    const jointlink::Frame& frame = frames()[i].frame;
    const double built_s = tc3_start_s + frame[0].timestamp / 937500.0;
    // The timestamp resolves 1.07 us (and the image's handler runs within a microsecond of
    // its entry on the host build): the pass is the last one that began by then.
    auto it = std::upper_bound(truth.begin(), truth.end(), built_s + 1.5e-6,
                               [](double t, const Truth& x) { return t < x.time_s; });
    if (it == truth.begin()) continue;
    const Truth& at = *(it - 1);  // the entry of the pass that built the frame
    ++compared;
    const double position = frame[0].value.as_float();
    const double speed = frame[1].value.as_float();
    const double iq = frame[2].value.as_float();
    // Position: the decoder's count, 4096 per turn, from where the rotor started; read
    // early in the pass, a few microseconds after its entry.
    EXPECT_NEAR(position, at.angle_rad, 2.5 * kRadPerCount + std::fabs(at.speed_rad_s) * 20e-6)
        << "frame " << i;
    if (std::fabs(at.speed_rad_s) > 20.0) {
      ++moving;
      const double resolution =
          std::fabs(at.speed_rad_s) / std::floor(std::fabs(at.speed_rad_s) / kRadPerCount / 5000.0);
      EXPECT_NEAR(speed, reported_speed(at.speed_rad_s),
                  resolution + 0.01 * std::fabs(at.speed_rad_s))
          << "frame " << i;
    }
    // Iq: the motor core's value from the previous read-out; the converter adds noise.
    EXPECT_NEAR(iq, at.iq_A, 0.6) << "frame " << i;
  }
  EXPECT_GT(compared, 500u);
  EXPECT_GT(moving, 100u) << "the stiff move runs at speed for a good part of the window";
}

}  // namespace
}  // namespace brevant_scenario
