// Six-step block commutation on the pelorin configuration: the segments and sequences,
// the table rows on port C and PWM0, and the current controller's direction, on-count
// and clamping.
#include <gtest/gtest.h>

#include "drive_fixture.h"
#include "e70_mc.h"

namespace {

using mc_test::PhaseRegisters;

struct SegmentCase {
  int32_t position;
  motor_direction_t direction;
  motor_phase_t expected;
};

class CommutationSegment : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(CommutationSegment, FromTheRotorPosition) {
  const SegmentCase& c = GetParam();
  EXPECT_EQ(getCommutationPhaseUsingEncoder(c.position, c.direction), c.expected) << c.position;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommutationSegment,
    ::testing::Values(SegmentCase{0, MOTOR_DIRECTION_FORWARD, PHASE1},
                      SegmentCase{0, MOTOR_DIRECTION_BACKWARD, PHASE4},
                      SegmentCase{68, MOTOR_DIRECTION_FORWARD, PHASE1},   // 0.996: segment 0
                      SegmentCase{69, MOTOR_DIRECTION_FORWARD, PHASE2},   // 1.01: segment 1
                      SegmentCase{137, MOTOR_DIRECTION_FORWARD, PHASE3},  // segment 2
                      SegmentCase{137, MOTOR_DIRECTION_BACKWARD, PHASE6},
                      SegmentCase{410, MOTOR_DIRECTION_FORWARD, PHASE1},   // 6.0: next turn
                      SegmentCase{4095, MOTOR_DIRECTION_FORWARD, PHASE6},  // 59.98: 5
                      SegmentCase{4095, MOTOR_DIRECTION_BACKWARD, PHASE3},
                      // Outside the contract (the caller masks): free run, no table read.
                      SegmentCase{-100, MOTOR_DIRECTION_FORWARD, NO_PHASE}));

struct RowCase {
  motor_phase_t phase;
  uint32_t low_side;  // PC1..PC3 high
  PhaseRegisters registers;
};

class CommutationRow : public mc_test::PelorinDrive,
                       public ::testing::WithParamInterface<RowCase> {};

TEST_P(CommutationRow, SetsTheLowSidePinsAndTheDuties) {
  const RowCase& c = GetParam();
  // From the opposite state, so that every pin and duty has to change.
  Motor_Commutation_Using_Lookup_Table(BRAKE, 0);
  Motor_Commutation_Using_Lookup_Table(c.phase, 300);
  EXPECT_EQ(low_side_pins(), c.low_side) << int{c.phase};
  EXPECT_EQ(registers_after_period(), c.registers) << int{c.phase};
}

INSTANTIATE_TEST_SUITE_P(AllRows, CommutationRow,
                         ::testing::Values(RowCase{PHASE1, 0xA, {700, 1000, 1000}},
                                           RowCase{PHASE2, 0xC, {1000, 700, 1000}},
                                           RowCase{PHASE3, 0x6, {1000, 700, 1000}},
                                           RowCase{PHASE4, 0xA, {1000, 1000, 700}},
                                           RowCase{PHASE5, 0xC, {1000, 1000, 700}},
                                           RowCase{PHASE6, 0x6, {700, 1000, 1000}},
                                           RowCase{BRAKE, 0xE, {1000, 1000, 1000}},
                                           RowCase{FREE_RUN, 0x0, {1000, 1000, 1000}},
                                           RowCase{NO_PHASE, 0x0, {1000, 1000, 1000}},
                                           RowCase{motor_phase_t{8}, 0x0, {1000, 1000, 1000}},
                                           RowCase{motor_phase_t{255}, 0x0, {1000, 1000, 1000}}));

class BlockCommutation : public mc_test::PelorinDrive {
 protected:
  void step(float error, float position) {
    block_commutation_control(0.0f, error, position, &direction, &on_count, &phase);
  }
  motor_direction_t direction = 0xAA;
  uint16_t on_count = 0xAAAA;
  motor_phase_t phase = 0xAA;
};

TEST_F(BlockCommutation, NoErrorRunsBackwardWithoutOnTime) {
  step(0.0f, 100.0f);  // segment 1
  EXPECT_EQ(direction, MOTOR_DIRECTION_BACKWARD);
  EXPECT_EQ(on_count, 0);
  EXPECT_EQ(phase, PHASE5);
  EXPECT_EQ(low_side_pins(), 0xCu);
  EXPECT_EQ(registers_after_period(), (PhaseRegisters{1000, 1000, 1000}));
}

TEST_F(BlockCommutation, OutputOf3Point7VoltsIs185CountsForward) {
  // 12.91 A: 0.0705 V integrated plus 3.631 V proportional, 3.701 V.
  step(12.91f, 2000.0f);  // 2000 * 60 / 4096 = 29.3: segment 5
  EXPECT_EQ(direction, MOTOR_DIRECTION_FORWARD);
  EXPECT_EQ(on_count, 185);
  EXPECT_EQ(phase, PHASE6);
  EXPECT_EQ(registers_after_period(), (PhaseRegisters{815, 1000, 1000}));
}

TEST_F(BlockCommutation, NegativeOutputTakesTheBackwardSequenceAtOnce) {
  step(12.91f, 2000.0f);
  step(-30.0f, 2000.0f);  // undoes the integrator and goes well below zero
  EXPECT_EQ(direction, MOTOR_DIRECTION_BACKWARD);
  EXPECT_EQ(phase, PHASE3);  // segment 5 backward
  EXPECT_GT(on_count, 185);
  EXPECT_EQ(low_side_pins(), 0x6u);
  EXPECT_EQ(registers_after_period(), (PhaseRegisters{1000, 1000u - on_count, 1000}));
}

TEST_F(BlockCommutation, LargeErrorClampsAt16VoltsWithoutLoweringTheIntegrator) {
  // 100 calls of 10 A: the integrator climbs 0.0546 V per call to 5.46 V.
  for (int call = 0; call < 100; ++call) step(10.0f, 0.0f);
  step(1000.0f, 0.0f);
  EXPECT_EQ(on_count, 800);  // 16 V * 50
  EXPECT_EQ(direction, MOTOR_DIRECTION_FORWARD);
  step(0.0f, 0.0f);  // the output is now the integrator alone
  EXPECT_NEAR(on_count, 5.46 * 50, 1);
  step(-1000.0f, 0.0f);
  EXPECT_EQ(on_count, 800);
  EXPECT_EQ(direction, MOTOR_DIRECTION_BACKWARD);
  step(0.0f, 0.0f);  // not raised by the negative clamp either
  EXPECT_NEAR(on_count, 5.46 * 50, 1);
  EXPECT_EQ(direction, MOTOR_DIRECTION_FORWARD);
}

TEST_F(BlockCommutation, TurnOffAndAlignmentApplyTheirRows) {
  EXPECT_EQ(perform_initial_rotor_alignment(), PHASE1);
  EXPECT_EQ(low_side_pins(), 0xAu);
  EXPECT_EQ(registers_after_period(), (PhaseRegisters{990, 1000, 1000}));
  EXPECT_EQ(turn_motor_off(), FREE_RUN);
  EXPECT_EQ(low_side_pins(), 0x0u);
  EXPECT_EQ(registers_after_period(), (PhaseRegisters{1000, 1000, 1000}));
}

}  // namespace
