// The same core built with the brevant configuration (SAM4E board): its tables, constant
// gains, integrators that run on while disengaged, Id and Iq in the application's globals,
// the SAM4E's PWM duty registers, its six-step constants, and the double-precision
// reference over long random runs of all four methods.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "drive_fixture.h"
#include "e70_mc.h"
#include "reference_check.h"
#include "sinCosLookupTbl.h"

// The application globals of the brevant image that the core reads and writes.
Bool g_isControllerEngaged = false;
float g_motorId = 0.0f;
float g_motorIq = 0.0f;

namespace {

using namespace mc_test;

constexpr float kNoCurrent[3] = {0.0f, 0.0f, 0.0f};

TEST(BrevantTables, FollowTheRuleForSixPolePairs) {
  for (int k = 0; k <= 4096; k += 41) {
    const double angle = 2.0 * 3.14159265358979323846 * 6 * k / 4096;
    EXPECT_EQ(sinTbl[k], static_cast<float>(std::sin(angle))) << k;
    EXPECT_EQ(cosTbl[k], static_cast<float>(std::cos(angle))) << k;
  }
  EXPECT_EQ(cosTbl[2048], 1.0f);  // three electrical turns in half a revolution
  EXPECT_EQ(sinTbl[4096], sinTbl[0]);
}

TEST_F(BrevantDrive, DqCurrentsGoToTheApplicationGlobals) {
  const float Iabc[3] = {1.0f, -0.5f, -0.5f};
  field_oriented_control(Iabc, 0.0f, 0, 0.0f, FOC_SVPWM_MIN_HRMNC_DIST);
  EXPECT_EQ(g_motorId, 0.0f);
  EXPECT_FLOAT_EQ(g_motorIq, 1.0f);
  EXPECT_EQ(e70_mc_get_Iq(), g_motorIq);
}

TEST_F(BrevantDrive, ConstantGainsAndIntegratorsKeptWhileDisengaged) {
  // 1 A of q error: 0.0296 V proportional and 43.6 / 30000 V more integrated at every
  // call, disengaged or not.  On the alpha axis, method 4 puts phase A at
  // Va - offset = 0.75 Vq + 6.5 V, 1000 / 13 counts per volt.
  g_isControllerEngaged = false;
  const auto phase_a_on_count = [&]() {
    field_oriented_control(kNoCurrent, 1.0f, 0, 0.0f, FOC_AVRG_MIN_MAX_REFRENCE);
    return 1000.0 - registers_after_period()[0];
  };
  const double per_call_V = 43.6 / 30000.0;
  for (int call = 1; call <= 400; ++call) {
    const double on_count = phase_a_on_count();
    const double Vq = 0.0296 + per_call_V * call;
    if (call == 1 || call == 400) {
      EXPECT_NEAR(on_count, (0.75 * Vq + 6.5) * 1000.0 / 13, 1) << call;
    }
  }
}

TEST_F(BrevantDrive, DutiesLandOnTheSam4ePwm) {
  g_isControllerEngaged = true;
  for (int call = 0; call < 3; ++call)
    field_oriented_control(kNoCurrent, 0.0f, 0, 0.0f, FOC_AVRG_MIN_MAX_REFRENCE);
  EXPECT_EQ(registers_after_period(), (PhaseRegisters{500, 500, 500}));
  field_oriented_control(kNoCurrent, 0.0f, 0, 0.0f, BLOCK_COMMUTATION);
  EXPECT_EQ(registers_after_period(), (PhaseRegisters{1000, 1000, 1000}));
}

TEST(BrevantCommutation, SegmentsForSixPolePairs) {
  // encoderStep * 36 / 4096: 113 -> 0.99, 114 -> 1.002.
  EXPECT_EQ(getCommutationPhaseUsingEncoder(113, MOTOR_DIRECTION_FORWARD), PHASE1);
  EXPECT_EQ(getCommutationPhaseUsingEncoder(114, MOTOR_DIRECTION_FORWARD), PHASE2);
  EXPECT_EQ(getCommutationPhaseUsingEncoder(4095, MOTOR_DIRECTION_FORWARD), PHASE6);  // 35.99
  EXPECT_EQ(getCommutationPhaseUsingEncoder(683, MOTOR_DIRECTION_BACKWARD), PHASE4);  // 6.0
}

TEST_F(BrevantDrive, SixStepControllerConstants) {
  motor_direction_t direction = 0;
  uint16_t on_count = 0;
  motor_phase_t phase = 0;
  // 1 A: 654 * 1 / 30000 = 0.0218 V integrated plus 0.444 V: 0.4658 V, 35.4 counts.
  block_commutation_control(0.0f, 1.0f, 0.0f, &direction, &on_count, &phase);
  EXPECT_EQ(direction, MOTOR_DIRECTION_FORWARD);
  EXPECT_EQ(on_count, 35);
  EXPECT_EQ(phase, PHASE1);
  EXPECT_EQ(low_side_pins(), 0xAu);
  EXPECT_EQ(registers_after_period(), (PhaseRegisters{965, 1000, 1000}));
  // A large error: clamped at 11 V (900 * 13 / 1000), 11 * 76 = 836 counts.
  block_commutation_control(0.0f, 500.0f, 0.0f, &direction, &on_count, &phase);
  EXPECT_EQ(on_count, 836);
}

class BrevantAgainstReference : public BrevantDrive,
                                public ::testing::WithParamInterface<uint8_t> {};

TEST_P(BrevantAgainstReference, AgreesWithinRoundingOnALongRandomRun) {
  // One run from reset: the integrators are never cleared, whatever the engagement.
  const uint8_t method = GetParam();
  std::mt19937 rng(6060 + method);
  std::bernoulli_distribution engaged(0.7);
  FocReference reference(brevant_drive(), {43.6, 0.0296, 43.6, 0.0296, 1.0, 1.0});
  ReferenceCoverage coverage;
  PhaseRegisters previous = registers_after_period();
  for (int step = 0; step < 1800; ++step) {
    // Its gains are 17 times smaller than pelorin's: larger currents reach the limits.
    const ReferenceInput in = random_input(rng, method, engaged(rng), 25.0f);
    g_isControllerEngaged = in.engaged;
    field_oriented_control(in.Iabc.data(), in.Iqref, in.encoderCnt, in.rotorElectricSpeed,
                           in.method);
    const PhaseRegisters registers = registers_after_period();
    const ReferenceStep expected = reference.step(in);
    count(coverage, expected, method);
    ASSERT_TRUE(compare_step(in, expected, {g_motorId, g_motorIq}, registers, previous, 1000));
    previous = registers;
  }
  if (method <= 2) {
    for (int sector = 0; sector < 6; ++sector) EXPECT_GT(coverage.sectors[sector], 100) << sector;
    EXPECT_GT(coverage.overmodulated, 20);
  }
  EXPECT_GT(coverage.d_saturated, 100);
  EXPECT_GT(coverage.q_saturated, 100);
}

INSTANTIATE_TEST_SUITE_P(Methods, BrevantAgainstReference, ::testing::Values(1, 2, 3, 4));

}  // namespace
