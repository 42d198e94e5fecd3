// Field-oriented control on the pelorin configuration: the transforms, the controllers,
// the four modulation methods and their decisive cases, with the duties read back from
// the virtual PWM0 once the next period has started.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "drive_fixture.h"
#include "e70_mc.h"
#include "sinCosLookupTbl.h"

namespace {

using mc_test::PhaseRegisters;

constexpr float kNoCurrent[3] = {0.0f, 0.0f, 0.0f};

// Counts into the table that put the electrical angle in the middle of each 60-degree
// sector (angle = 2 pi 10 k / 4096, so one sector is 68.27 counts).
constexpr int16_t kSectorMiddle[6] = {34, 102, 171, 239, 307, 375};

class Foc : public mc_test::PelorinDrive {
 protected:
  // A pure proportional controller: with no current, Vd = 0 and Vq = Kp Iqref, so the
  // voltage vector has length Kp Iqref and lies at the table's electrical angle.
  void proportional_only() {
    e70_mc_set_Ki_Id(0.0f);
    e70_mc_set_Ki_Iq(0.0f);
    e70_mc_set_Kp_Id(1.0f);
    e70_mc_set_Kp_Iq(1.0f);
  }
  PhaseRegisters apply(float Vq, int16_t encoderCnt, motor_control_method_t method) {
    field_oriented_control(kNoCurrent, Vq, encoderCnt, 0.0f, method);
    return registers_after_period();
  }
};

TEST(SinCosTables, FollowTheRuleForTenPolePairs) {
  EXPECT_FLOAT_EQ(sinTbl[1], 0.015339206f);
  EXPECT_EQ(cosTbl[1024], -1.0f);
  EXPECT_EQ(sinTbl[0], 0.0f);
  EXPECT_EQ(cosTbl[0], 1.0f);
  EXPECT_EQ(sinTbl[4096], sinTbl[0]);
  EXPECT_EQ(cosTbl[4096], cosTbl[0]);
  for (int k = 0; k <= 4096; k += 37) {
    const double angle = 2.0 * 3.14159265358979323846 * 10 * k / 4096;
    EXPECT_EQ(sinTbl[k], static_cast<float>(std::sin(angle))) << k;
    EXPECT_EQ(cosTbl[k], static_cast<float>(std::cos(angle))) << k;
  }
}

TEST_F(Foc, ClarkeAndParkOfTheExample) {
  const float Iabc[3] = {1.0f, -0.5f, -0.5f};
  field_oriented_control(Iabc, 0.0f, 0, 0.0f, FOC_SVPWM_MIN_HRMNC_DIST);
  EXPECT_EQ(e70_mc_get_Id(), 0.0f);
  EXPECT_FLOAT_EQ(e70_mc_get_Iq(), 1.0f);
}

TEST_F(Foc, ParkAtAQuarterElectricalTurnPutsAlphaOnTheDAxis) {
  // Index 102.4 is a quarter turn; 102 is 89.65 degrees: s ~ 1, c ~ 0.006.
  const float Iabc[3] = {1.0f, -0.5f, -0.5f};
  field_oriented_control(Iabc, 0.0f, 102, 0.0f, FOC_SVPWM_MIN_HRMNC_DIST);
  EXPECT_NEAR(e70_mc_get_Id(), sinTbl[102], 1e-6);
  EXPECT_NEAR(e70_mc_get_Iq(), cosTbl[102], 1e-6);
}

// For each sector: which phase gets the longest, middle and shortest on-count, as the
// sector table assigns [2], [1], [0] (a register value is 1000 minus the on-count).
struct SectorCase {
  int sector;
  int longest, middle, shortest;  // phase 0 = A, 1 = B, 2 = C
};

class FocSector : public Foc, public ::testing::WithParamInterface<SectorCase> {};

TEST_P(FocSector, PhaseOrderAndVectorTimes) {
  const SectorCase& sc = GetParam();
  proportional_only();
  const float Vq = 4.0f;
  const int16_t k = kSectorMiddle[sc.sector];
  const PhaseRegisters r = apply(Vq, k, FOC_SVPWM_MIN_HRMNC_DIST);
  const auto on = [&](int phase) { return 1000 - static_cast<int>(r[phase]); };
  EXPECT_GT(on(sc.longest), on(sc.middle));
  EXPECT_GT(on(sc.middle), on(sc.shortest));
  // Method 1 centres the vector times: shortest = (1000 - T1 - T2) / 2.
  const double Valpha = Vq * cosTbl[k], Vbeta = Vq * sinTbl[k];
  const double angle = std::atan2(Vbeta, Valpha) - sc.sector * 3.14159265358979 / 3;
  const double magnitude = 1.7320508 * 1000 / 20 * Vq;  // sqrt(3) P / Vdc |V|
  const double T1 = magnitude * std::sin(3.14159265358979 / 3 - angle);
  const double T2 = magnitude * std::sin(angle);
  const bool one_phase_high_first = sc.sector % 2 == 0;  // T1 is the U100/U010/U001 time
  EXPECT_NEAR(on(sc.longest) - on(sc.middle), one_phase_high_first ? T1 : T2, 1.0);
  EXPECT_NEAR(on(sc.middle) - on(sc.shortest), one_phase_high_first ? T2 : T1, 1.0);
  EXPECT_NEAR(on(sc.shortest), (1000 - T1 - T2) / 2, 1.0);
}

INSTANTIATE_TEST_SUITE_P(AllSix, FocSector,
                         ::testing::Values(SectorCase{0, 0, 1, 2},  // 0-60: A, B, C
                                           SectorCase{1, 1, 0, 2},  // 60-120: B, A, C
                                           SectorCase{2, 1, 2, 0},  // 120-180: B, C, A
                                           SectorCase{3, 2, 1, 0},  // 180-240: C, B, A
                                           SectorCase{4, 2, 0, 1},  // 240-300: C, A, B
                                           SectorCase{5, 0, 2, 1}   // 300-360: A, C, B
                                           ));

TEST_F(Foc, VectorOnTheAlphaAxisIsTheLastSectorWithoutItsSecondVector) {
  // Valpha = 4 V, Vbeta = 0 (encoder 0): sector 300-360, T_U100 = 300, T_U101 = 0.
  proportional_only();
  EXPECT_EQ(apply(4.0f, 0, FOC_SVPWM_MIN_HRMNC_DIST), (PhaseRegisters{350, 650, 650}));
  EXPECT_EQ(apply(4.0f, 0, FOC_SVPW_MIN_SWTCH_LOSS), (PhaseRegisters{700, 1000, 1000}));
}

TEST_F(Foc, ZeroVectorLeavesThePreviousDutiesInMethodsOneAndTwo) {
  proportional_only();
  const PhaseRegisters before = apply(4.0f, 0, FOC_SVPWM_MIN_HRMNC_DIST);
  EXPECT_EQ(apply(0.0f, 0, FOC_SVPWM_MIN_HRMNC_DIST), before);
  EXPECT_EQ(apply(0.0f, 700, FOC_SVPW_MIN_SWTCH_LOSS), before);
  // The reference-shift methods do write for the zero vector.
  EXPECT_EQ(apply(0.0f, 0, FOC_AVRG_MIN_MAX_REFRENCE), (PhaseRegisters{500, 500, 500}));
  EXPECT_EQ(apply(0.0f, 0, FOC_MIN_REFRENCE), (PhaseRegisters{1000, 1000, 1000}));
}

TEST_F(Foc, MethodsOutsideOneToFourGiveNoOnTime) {
  proportional_only();
  for (motor_control_method_t method :
       {motor_control_method_t{0}, motor_control_method_t{7}, motor_control_method_t{255}}) {
    apply(4.0f, 171, FOC_SVPWM_MIN_HRMNC_DIST);
    EXPECT_EQ(apply(4.0f, 171, method), (PhaseRegisters{1000, 1000, 1000})) << int{method};
  }
}

// Ialpha = 100 A, Ibeta = 0 with a q command of 1000 A: at table angle theta, Id = 100 s
// and Iq = 100 c, so both PI outputs saturate, Vd = -9.2376 V and Vq = +9.2376 V: a vector
// of 13.06 V at theta + 45 degrees.
constexpr float kSaturatingCurrents[3] = {100.0f, -50.0f, -50.0f};
constexpr float kSaturatingCommand = 1000.0f;

TEST_F(Foc, BothAxesSaturatedBeyondTheHexagonAreScaledBackToIt) {
  // Theta 29.9 degrees: the vector at 74.9 degrees, 15 degrees from the middle of its
  // sector, where the hexagon reaches 11.95 V: scaled back, T3 = 0 and the longest phase
  // is on for the whole period (register 0), the shortest not at all (register 1000).
  g_isControllerEngaged = true;
  for (motor_control_method_t method : {FOC_SVPWM_MIN_HRMNC_DIST, FOC_SVPW_MIN_SWTCH_LOSS}) {
    field_oriented_control(kSaturatingCurrents, kSaturatingCommand, 34, 0.0f, method);
    const PhaseRegisters r = registers_after_period();
    EXPECT_EQ(std::min({r[0], r[1], r[2]}), 0u) << int{method};
    EXPECT_EQ(std::max({r[0], r[1], r[2]}), 1000u) << int{method};
  }
}

TEST_F(Foc, ReferenceShiftClampsEachPhaseIntoTheSupply) {
  // Theta 44.8 degrees: the 13.06 V vector at 89.8 degrees, where B is at +11.29 V, C at
  // -11.33 V and A near 0, a span of 22.6 V.  Method 3 lifts C to 0 and clips B at 20 V;
  // method 4 centres the span on 10 V and clips both B and C.
  const double limit = 9.237604, s = sinTbl[51], c = cosTbl[51];
  const double Valpha = limit * (c - s), Vbeta = limit * (c + s);
  const double va = Valpha, vb = (std::sqrt(3.0) * Vbeta - Valpha) / 2,
               vc = -(Valpha + std::sqrt(3.0) * Vbeta) / 2;
  ASSERT_GT(vb - vc, 20.0);
  g_isControllerEngaged = true;
  field_oriented_control(kSaturatingCurrents, kSaturatingCommand, 51, 0.0f, FOC_MIN_REFRENCE);
  const PhaseRegisters r3 = registers_after_period();
  EXPECT_NEAR(1000.0 - r3[0], (va - vc) * 50, 1);
  EXPECT_EQ(r3[1], 0u);
  EXPECT_EQ(r3[2], 1000u);
  field_oriented_control(kSaturatingCurrents, kSaturatingCommand, 51, 0.0f,
                         FOC_AVRG_MIN_MAX_REFRENCE);
  const PhaseRegisters r4 = registers_after_period();
  EXPECT_NEAR(1000.0 - r4[0], (va - (vb + vc - 20) / 2) * 50, 1);
  EXPECT_EQ(r4[1], 0u);
  EXPECT_EQ(r4[2], 1000u);
}

TEST_F(Foc, ReferenceShiftOfASmallVector) {
  // Va = 4 V, Vb = Vc = -2 V: method 3 gives 6, 0, 0 V; method 4 shifts by -9 V to
  // 13, 7, 7 V.
  proportional_only();
  EXPECT_EQ(apply(4.0f, 0, FOC_MIN_REFRENCE), (PhaseRegisters{700, 1000, 1000}));
  EXPECT_EQ(apply(4.0f, 0, FOC_AVRG_MIN_MAX_REFRENCE), (PhaseRegisters{350, 650, 650}));
}

TEST_F(Foc, ReferenceShiftOfTheZeroVectorPutsEveryPhaseAtHalfSupply) {
  EXPECT_EQ(apply(0.0f, 1234, FOC_AVRG_MIN_MAX_REFRENCE), (PhaseRegisters{500, 500, 500}));
}

TEST_F(Foc, IntegratorsClearWhileDisengagedAndPersistAcrossMethods) {
  // Integral-only q axis: 1000 * 1 A * 40 us = 0.04 V per call on the alpha axis; in
  // method 4, phase A's on-count is 500 + 37.5 counts per volt.
  e70_mc_set_Ki_Id(0.0f);
  e70_mc_set_Kp_Id(0.0f);
  e70_mc_set_Ki_Iq(1000.0f);
  e70_mc_set_Kp_Iq(0.0f);
  const auto phase_a_register = [&](motor_control_method_t method) {
    field_oriented_control(kNoCurrent, 1.0f, 0, 0.0f, method);
    return registers_after_period()[0];
  };
  g_isControllerEngaged = true;
  for (int call = 0; call < 99; ++call) phase_a_register(FOC_AVRG_MIN_MAX_REFRENCE);
  EXPECT_NEAR(phase_a_register(FOC_AVRG_MIN_MAX_REFRENCE), 1000 - 650, 1);  // 4 V
  for (int call = 0; call < 49; ++call) phase_a_register(FOC_SVPWM_MIN_HRMNC_DIST);
  EXPECT_NEAR(phase_a_register(FOC_AVRG_MIN_MAX_REFRENCE), 1000 - 725, 1);  // 6 V
  g_isControllerEngaged = false;  // every call starts again from 0: 0.04 V, 501.5 counts
  EXPECT_NEAR(phase_a_register(FOC_AVRG_MIN_MAX_REFRENCE), 1000 - 501.5, 1);
  EXPECT_NEAR(phase_a_register(FOC_AVRG_MIN_MAX_REFRENCE), 1000 - 501.5, 1);
}

TEST_F(Foc, FeedForwardWeightsDecoupleTheAxes) {
  // With Iq = 1 A at 1000 rad/s, the d axis gets -L Iq w Kffd = -0.1125 V per unit weight.
  e70_mc_set_Ki_Id(0.0f);
  e70_mc_set_Kp_Id(0.0f);
  e70_mc_set_Ki_Iq(0.0f);
  e70_mc_set_Kp_Iq(0.0f);
  const float Iabc[3] = {1.0f, -0.5f, -0.5f};  // Ialpha = 1 A: Iq = 1 A at encoder 0
  field_oriented_control(Iabc, 0.0f, 0, 1000.0f, FOC_AVRG_MIN_MAX_REFRENCE);
  EXPECT_EQ(registers_after_period(), (PhaseRegisters{500, 500, 500}));  // weights 0
  e70_mc_set_Kffd(8.0f);  // Vd = -0.9 V; at encoder 0 that is Vbeta = +0.9 V
  field_oriented_control(Iabc, 0.0f, 0, 1000.0f, FOC_AVRG_MIN_MAX_REFRENCE);
  const PhaseRegisters r = registers_after_period();
  EXPECT_EQ(r[0], 500u);                                      // phase A: Valpha = 0
  EXPECT_NEAR(1000.0 - r[1], 500 + 0.9 * 0.8660254 * 50, 1);  // Vb = +sqrt(3)/2 Vbeta
  EXPECT_NEAR(1000.0 - r[2], 500 - 0.9 * 0.8660254 * 50, 1);
}

// --- The helpers ----------------------------------------------------------------------

struct DutyCase {
  float T1, T2;
  motor_control_method_t method;
  int16_t expected[3];
};

class GetDutyCycles : public ::testing::TestWithParam<DutyCase> {};

TEST_P(GetDutyCycles, SplitsTheZeroVectorTimeOrScalesBack) {
  const DutyCase& dc = GetParam();
  int16_t duty[3] = {-1, -1, -1};
  get_duty_cycles(dc.T1, dc.T2, duty, dc.method);
  EXPECT_EQ(duty[0], dc.expected[0]);
  EXPECT_EQ(duty[1], dc.expected[1]);
  EXPECT_EQ(duty[2], dc.expected[2]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetDutyCycles,
    ::testing::Values(
        DutyCase{400, 200, FOC_SVPWM_MIN_HRMNC_DIST, {200, 400, 800}},  // T3 = 200
        DutyCase{400, 200, FOC_SVPW_MIN_SWTCH_LOSS, {0, 200, 600}},     // no zero time
        DutyCase{750, 500, FOC_SVPWM_MIN_HRMNC_DIST, {0, 400, 1000}},   // 1250: x 0.8
        DutyCase{750, 500, FOC_SVPW_MIN_SWTCH_LOSS, {0, 400, 1000}},
        DutyCase{600, 400, FOC_SVPWM_MIN_HRMNC_DIST, {0, 400, 1000}},      // 1000: not scaled
        DutyCase{0.75f, 0.0f, FOC_SVPWM_MIN_HRMNC_DIST, {500, 500, 500}},  // 499.625, 500.375
        DutyCase{40000, 0, FOC_SVPW_MIN_SWTCH_LOSS, {0, 0, 1000}},
        DutyCase{std::numeric_limits<float>::quiet_NaN(), 100, FOC_SVPWM_MIN_HRMNC_DIST, {0, 0, 0}},
        // Far outside the current loop's range, the values wrap as int16.
        DutyCase{-70000, 10000, FOC_SVPWM_MIN_HRMNC_DIST, {30500, -25036, 0}}));

struct RoundCase {
  float x;
  uint16_t expected;
};

class RoundInt16 : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundInt16, RoundsHalfDownFromTheUnsignedTruncation) {
  EXPECT_EQ(round_int16(GetParam().x), GetParam().expected) << GetParam().x;
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundInt16,
                         ::testing::Values(RoundCase{-0.3f, 0}, RoundCase{2.5f, 2},
                                           RoundCase{2.51f, 3}, RoundCase{999.5f, 999},
                                           RoundCase{0.5f, 0}, RoundCase{0.50000006f, 1},
                                           RoundCase{-1000.0f, 0},
                                           RoundCase{-std::numeric_limits<float>::infinity(), 0},
                                           RoundCase{std::numeric_limits<float>::quiet_NaN(), 0},
                                           RoundCase{32767.5f, 32767}, RoundCase{32767.502f, 32768},
                                           RoundCase{65535.4f, 65535}, RoundCase{65535.6f, 0},
                                           // From 65536 on, the truncation is taken modulo 65536
                                           // and the rest (x minus that) is always above one half.
                                           RoundCase{70000.0f, 4465}, RoundCase{4294967296.0f, 0},
                                           RoundCase{std::numeric_limits<float>::infinity(), 0}));

struct PiCase {
  const char* name;
  float error, integrator, Ki, Kp, feedforward, limit;
  float expected_output, expected_integrator;
};

class PiController : public ::testing::TestWithParam<PiCase> {};

TEST_P(PiController, ClampsWithoutUndoingPastIntegration) {
  const PiCase& pc = GetParam();
  float integrator = pc.integrator;
  const float out =
      PI_controller(pc.error, &integrator, 4e-5f, pc.Ki, pc.Kp, pc.feedforward, pc.limit);
  EXPECT_FLOAT_EQ(out, pc.expected_output) << pc.name;
  EXPECT_FLOAT_EQ(integrator, pc.expected_integrator) << pc.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PiController,
    ::testing::Values(
        // 1 + 2500 * 2 * 4e-5 = 1.2; 0.5 * 2 + 0.3 = 1.3; 2.5 in range.
        PiCase{"in range", 2, 1, 2500, 0.5f, 0.3f, 9.237604f, 2.5f, 1.2f},
        // Above the limit with the integrator already high: it keeps its value.
        PiCase{"high, integrator kept", 10, 5, 1800, 0.5f, 0, 9.237604f, 9.237604f, 5},
        // Above the limit with room: the integrator rises only to limit - 0.5 * 4 = 7.2376.
        PiCase{"high, integrator to the limit", 4, 7, 1e5f, 0.5f, 0, 9.237604f, 9.237604f,
               7.237604f},
        PiCase{"low, integrator kept", -10, -5, 1800, 0.5f, 0, 9.237604f, -9.237604f, -5},
        PiCase{"low, integrator to the limit", -4, -7, 1e5f, 0.5f, 0, 9.237604f, -9.237604f,
               -7.237604f},
        // Feed-forward alone can saturate; the integrator is not lowered by it.
        PiCase{"feed-forward beyond the limit", 0, 1, 1800, 0.5f, 20, 9.237604f, 9.237604f, 1}));

TEST(Accessors, ReadTheCoreGlobals) {
  g_a2dLatestSampledDataSet[2] = 12345;
  g_a2dOffset[1] = 8191.5f;
  EXPECT_EQ(e70_mc_get_latest_adc_ch(2), 12345);
  EXPECT_EQ(e70_mc_get_adc_offset_ch(1), 8191.5f);
  e70_mc_set_current_command(-2.5f);
  EXPECT_EQ(s_motorCurrentCmd, -2.5f);
  s_rotorElectricSpeed = 123.0f;
  EXPECT_EQ(e70_mc_get_rotor_electric_speed(), 123.0f);
}

}  // namespace
