// The brevant outer loops as arithmetic: the joint-limit decision at its boundaries and
// through its hysteresis, the position loop, the speed loop and the command limit, and
// the commutation count and zero offset the current loop starts from.
#include <gtest/gtest.h>

#include <cstdint>

#include "Configuration.h"
#include "MotorDriver.h"
#include "PI_Control.h"
#include "main.h"

namespace {

TEST(JointLimits, BoundariesOfDisengagingAndReEngaging) {
  const struct {
    bool engaged;
    int32_t count;
    joint_limit_action_t action;
  } cases[] = {
      {true, 78506, JOINT_LIMIT_KEEP},     {true, 78507, JOINT_LIMIT_DISENGAGE},
      {true, -78506, JOINT_LIMIT_KEEP},    {true, -78507, JOINT_LIMIT_DISENGAGE},
      {true, 0, JOINT_LIMIT_KEEP},         {true, 2000000, JOINT_LIMIT_DISENGAGE},
      {false, 71963, JOINT_LIMIT_ENGAGE},  {false, 71964, JOINT_LIMIT_KEEP},
      {false, -71963, JOINT_LIMIT_ENGAGE}, {false, -71964, JOINT_LIMIT_KEEP},
      {false, 0, JOINT_LIMIT_ENGAGE},      {false, 78506, JOINT_LIMIT_KEEP},
      {false, -2000000, JOINT_LIMIT_KEEP},
  };
  for (const auto& c : cases)
    EXPECT_EQ(joint_limit_action(c.engaged, c.count), c.action)
        << (c.engaged ? "engaged at " : "disengaged at ") << c.count;
}

TEST(JointLimits, HysteresisAlongAJointThatLeavesAndComesBack) {
  // The joint swings out past the limit and back: between 71964 and 78506 counts the
  // drive keeps whatever state it had.
  const struct {
    int32_t count;
    bool engaged_after;
  } path[] = {{0, true},       {75000, true},   {78506, true},  {78507, false}, {90000, false},
              {78506, false},  {75000, false},  {71964, false}, {71963, true},  {75000, true},
              {-78507, false}, {-71964, false}, {-71963, true}};
  bool engaged = false;
  for (const auto& step : path) {
    switch (joint_limit_action(engaged, step.count)) {
      case JOINT_LIMIT_DISENGAGE: engaged = false; break;
      case JOINT_LIMIT_ENGAGE: engaged = true; break;
      case JOINT_LIMIT_KEEP: break;
    }
    EXPECT_EQ(engaged, step.engaged_after) << step.count;
  }
}

TEST(JointLimits, CountsAreTheJointAngleThroughTheGear) {
  // 60 degrees of joint, and 60 - 5 degrees, through 115:1 in counts of 4096 per turn.
  EXPECT_EQ(MAX_JOINT_LIMIT_ENCDR_CNT, LEG_ANGLE_LIMIT_DEGREES * LEG_MOTOR_GEAR_RATIO * 4096 / 360);
  EXPECT_EQ(HYST_BAND,
            MOTOR_ENGAGE_DISENGAGE_HYST_BAND_DEGREES * LEG_MOTOR_GEAR_RATIO * 4096 / 360);
}

TEST(PositionLoop, GainTimesThePositionErrorInRadians) {
  g_kp_position = 5.0f;
  EXPECT_NEAR(run_position_loop_controller(0.0f, 4096), -31.4159f, 1e-4f);  // one turn behind
  EXPECT_EQ(run_position_loop_controller(0.0f, 0), 0.0f);
  g_kp_position = 12.0f;
  // The stiff set-point, 87.27 rad, from the start: 12 * 87.26646.
  EXPECT_NEAR(run_position_loop_controller(POSITION_SET_POINT2, 0), 1047.19752f, 1e-3f);
  EXPECT_NEAR(run_position_loop_controller(POSITION_SET_POINT2, 56889), 0.0f, 0.02f);
}

TEST(SpeedLoop, ProportionalOnTheMechanicalSpeedErrorAndLimited) {
  g_kp_speedLoop = 0.05f;
  g_ki_speedLoop = 0.0f;
  const struct {
    float set_point, electrical_speed, command;
  } cases[] = {
      {10.0f, 60.0f, 0.0f},        // 60 electrical rad/s is 10 mechanical: no error
      {100.0f, 0.0f, 5.0f},        // 0.05 A per rad/s
      {-40.0f, 120.0f, -3.0f},     // set-point -40, speed +20 mechanical
      {20000.0f, 0.0f, 837.758f},  // the output limit of the speed controller
  };
  for (const auto& c : cases)
    EXPECT_NEAR(run_speed_loop_controller(c.set_point, c.electrical_speed), c.command, 1e-3f)
        << c.set_point << " at " << c.electrical_speed;
}

TEST(CommandLimit, ClampsToTenAmperesBothWays) {
  const struct {
    float before, after;
  } cases[] = {{12.5f, 10.0f}, {-12.5f, -10.0f}, {9.99f, 9.99f}, {-10.0f, -10.0f}, {0.0f, 0.0f}};
  for (const auto& c : cases) {
    g_motorCurrentCmd = c.before;
    limit_current_command();
    EXPECT_EQ(g_motorCurrentCmd, c.after) << c.before;
  }
}

TEST(CommutationCount, OffsetAddedAndReducedToOneRevolution) {
  const struct {
    int32_t count;
    int16_t offset;
    int32_t expected;
  } cases[] = {{0, 0, 0},        {4095, 1, 0},        {-1, 0, 4095},      {-4096, 0, 0},
               {-5000, 0, 3192}, {5000, -1150, 3850}, {100, -1150, 3046}, {78506, 0, 682}};
  for (const auto& c : cases)
    EXPECT_EQ(commutation_count(c.count, c.offset), c.expected) << c.count << " + " << c.offset;
}

TEST(CommutationZero, SensorReadingToOffsetTruncatesTowardZero) {
  const struct {
    uint16_t angle;
    int16_t offset;
  } cases[] = {{4703, 0}, {4699, 0}, {100, -1150}, {4700, 0}, {4704, 1}, {16383, 2920}};
  for (const auto& c : cases)
    EXPECT_EQ(commutation_zero_angle_offset(c.angle, COMMUTATION_ZERO_ANGLE), c.offset) << c.angle;
}

TEST(SixStepCurrent, TheMeasuredWindingOfEachStep) {
  const uint16_t readings[3] = {8292, 8092, 8392};  // phases A, B, C
  const float offsets[3] = {8192.0f, 8192.0f, 8192.0f};
  const struct {
    motor_phase_t step;
    motor_direction_t direction;
    float amperes;
  } cases[] = {
      {PHASE1, MOTOR_DIRECTION_FORWARD, 200 * ADC_SCALE_FACTOR},   // winding C
      {PHASE3, MOTOR_DIRECTION_FORWARD, 100 * ADC_SCALE_FACTOR},   // winding A
      {PHASE5, MOTOR_DIRECTION_FORWARD, -100 * ADC_SCALE_FACTOR},  // winding B
      {PHASE6, MOTOR_DIRECTION_BACKWARD, 100 * ADC_SCALE_FACTOR},
      {BRAKE, MOTOR_DIRECTION_FORWARD, 0.0f},
      {FREE_RUN, MOTOR_DIRECTION_FORWARD, 0.0f},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(get_active_phase_current(readings, offsets, c.step, c.direction), c.amperes)
        << int(c.step);
}

}  // namespace
