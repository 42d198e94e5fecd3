// The second check of field_oriented_control on the pelorin configuration: random steps
// of all four methods against the double-precision reference, with random gains and
// feed-forward weights, and the controller engaged and disengaged at random (while
// disengaged both integrators start again from zero, in the reference too).
#include <gtest/gtest.h>

#include <random>

#include "drive_fixture.h"
#include "e70_mc.h"
#include "reference_check.h"

namespace {

using namespace mc_test;

class FocAgainstReference : public PelorinDrive, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(FocAgainstReference, AgreesWithinRoundingOnRandomSteps) {
  const uint8_t method = GetParam();
  std::mt19937 rng(20240 + method);
  std::uniform_real_distribution<float> Ki(0.0f, 4000.0f), Kp(0.0f, 2.0f), weight(0.0f, 2.0f);
  std::bernoulli_distribution engaged(0.9);
  FocReference reference(pelorin_drive(), {});
  ReferenceCoverage coverage;
  PhaseRegisters previous = registers_after_period();
  constexpr int kSequences = 150, kStepsPerSequence = 12;
  for (int sequence = 0; sequence < kSequences; ++sequence) {
    const CurrentLoopGains gains{Ki(rng), Kp(rng), Ki(rng), Kp(rng), weight(rng), weight(rng)};
    e70_mc_set_Ki_Id(static_cast<float>(gains.Ki_d));
    e70_mc_set_Kp_Id(static_cast<float>(gains.Kp_d));
    e70_mc_set_Ki_Iq(static_cast<float>(gains.Ki_q));
    e70_mc_set_Kp_Iq(static_cast<float>(gains.Kp_q));
    e70_mc_set_Kffd(static_cast<float>(gains.Kff_d));
    e70_mc_set_Kffq(static_cast<float>(gains.Kff_q));
    reference.set_gains(gains);
    for (int step = 0; step < kStepsPerSequence; ++step) {
      // Each sequence starts from cleared integrators.
      const ReferenceInput in = random_input(rng, method, step == 0 ? false : engaged(rng));
      g_isControllerEngaged = in.engaged;
      field_oriented_control(in.Iabc.data(), in.Iqref, in.encoderCnt, in.rotorElectricSpeed,
                             in.method);
      const PhaseRegisters registers = registers_after_period();
      const ReferenceStep expected = reference.step(in);
      count(coverage, expected, method);
      ASSERT_TRUE(compare_step(in, expected, {e70_mc_get_Id(), e70_mc_get_Iq()}, registers,
                               previous, 1000));
      previous = registers;
    }
  }
  // The steps went through every path worth checking.
  if (method <= 2) {
    for (int sector = 0; sector < 6; ++sector) EXPECT_GT(coverage.sectors[sector], 100) << sector;
    EXPECT_GT(coverage.overmodulated, 20);
  }
  EXPECT_GT(coverage.d_saturated, 100);
  EXPECT_GT(coverage.q_saturated, 100);
  EXPECT_LT(coverage.d_saturated, coverage.steps);
}

INSTANTIATE_TEST_SUITE_P(Methods, FocAgainstReference, ::testing::Values(1, 2, 3, 4));

}  // namespace
