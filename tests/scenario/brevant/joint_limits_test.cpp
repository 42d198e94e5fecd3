// Joint limits: past +-78506 counts the drive free-runs, the command is 0 and the red
// LED flashes once per cycle; back inside +-71963 counts it re-engages.  The boundary
// counts as a table (the dynamometer sets the rotor on each count), and a load torque
// that pushes the joint out.
#include <cmath>

#include "brevant_scenario.h"

namespace brevant_scenario {
namespace {

struct LimitCase {
  int32_t count;
  bool engaged;
};

void expect_free_running(vboards::BrevantBoard& board) {
  const vboards::BrevantSample s = board.sample();
  for (unsigned x = 0; x < 3; ++x) EXPECT_FALSE(s.enabled[x]) << "phase " << x << " (FREE_RUN)";
  EXPECT_EQ(g_motorCurrentCmd, 0.0f);
  EXPECT_NE(g_faultStatus & kJointLimitFault, 0u);
}

TEST_F(BrevantScenario, BoundaryCountsOfTheLimitsAndTheReEngageBand) {
  start_engaged();
  // In order: out through each limit, then back in through each re-engage bound.
  const LimitCase cases[] = {
      {78506, true},  {78507, false},  {71964, false},  {71963, true},
      {-78506, true}, {-78507, false}, {-71964, false}, {-71963, true},
  };
  for (const LimitCase& c : cases) {
    move_rotor_to_count(c.count);
    if (HasFatalFailure()) return;
    EXPECT_EQ(g_isControllerEngaged != 0, c.engaged) << "at count " << c.count;
    if (c.engaged) {
      const vboards::BrevantSample s = board().sample();
      for (unsigned x = 0; x < 3; ++x) EXPECT_TRUE(s.enabled[x]) << "count " << c.count;
      EXPECT_EQ(g_faultStatus & kJointLimitFault, 0u) << "count " << c.count;
    } else {
      expect_free_running(board());
    }
  }
}

TEST_F(BrevantScenario, AHandPushesTheJointOutTheRedLedFlashesOnceAndItReEngagesInside) {
  start_engaged();
  // A hand (the dynamometer) turns the joint out at 40 rad/s at the shaft against the
  // loops' 10 A, and holds it there.
  board().hold_rotor_speed(40.0);
  ASSERT_TRUE(run_until([] { return g_isControllerEngaged == 0; }, 4.0, 100e-6));
  EXPECT_GT(g_encoderCnt, 78506);
  EXPECT_LE(g_encoderCnt, 78506 + 40 * 4096 / 6283 + 2) << "within one 5 kHz pass";
  const double out_s = now_s();
  board().hold_rotor_speed(0.0);
  run_until_s(out_s + 3.5);
  expect_free_running(board());
  EXPECT_FALSE(board().sample().stage_latched);
  EXPECT_EQ(g_faultStatus, kJointLimitFault);
  EXPECT_EQ(flashes_per_cycle(board().led_history(vboards::Led::kRed), out_s, now_s()),
            (std::vector<unsigned>{1, 1}))
      << "250 ms on, then 1 s dark: two whole cycles in 3.5 s";
  // Back in: the drive takes the joint at the band and the loops bring it home.
  board().hold_rotor_speed(-40.0);
  ASSERT_TRUE(run_until([] { return g_isControllerEngaged != 0; }, 1.0, 100e-6));
  EXPECT_LE(g_encoderCnt, 71963);
  EXPECT_GE(g_encoderCnt, 71963 - 40 * 4096 / 6283 - 2);
  board().hold_rotor_speed(std::nullopt);
  run_for_ms(20);
  EXPECT_EQ(g_faultStatus & kJointLimitFault, 0u);
  EXPECT_LT(g_motorCurrentCmd, 0.0f) << "the soft set pulls back toward 0";
}

// A load torque that beats the loops' 10 A back-drives the joint out at about 200 rad/s of
// the shaft.  Free-running at that speed, the windings' back-EMF (16 V line to line) lies
// above the 13 V supply and drives current back through the freewheeling diodes, beyond
// the 9 A battery limit: the stage latches, as the real one would, and stays latched once
// the joint is back inside (the image never re-arms it), with the higher fault code shown.
TEST_F(BrevantScenario, ALoadThatBackDrivesTheJointOutLatchesTheStageThroughItsDiodes) {
  start_engaged();
  board().set_joint_load_torque_Nm(84.0);
  ASSERT_TRUE(run_until([] { return g_isControllerEngaged == 0; }, 2.0, 100e-6));
  EXPECT_GT(std::fabs(board().sample().rotor_speed_rad_s), 180.0);
  run_for_ms(20);
  EXPECT_TRUE(board().sample().stage_latched);
  EXPECT_GE(board().power_stage().counts().fault_pulses[static_cast<unsigned>(
                vparts::FaultLine::kBatteryNegative)],
            1u);
  EXPECT_EQ(g_faultStatus, kJointLimitFault | kMotorCurrentFault);
  // Brought back inside: the image engages again, the latched stage gives no current.
  board().set_joint_load_torque_Nm(0.0);
  board().hold_rotor_speed(-150.0);
  ASSERT_TRUE(run_until([] { return g_isControllerEngaged != 0; }, 2.0, 100e-6));
  board().hold_rotor_speed(0.0);
  run_for_ms(50);
  const vboards::BrevantSample s = board().sample();
  EXPECT_TRUE(s.stage_latched);
  EXPECT_NEAR(s.iq_A, 0.0, 1e-6);
  EXPECT_EQ(g_faultStatus, kMotorCurrentFault);
}

}  // namespace
}  // namespace brevant_scenario
