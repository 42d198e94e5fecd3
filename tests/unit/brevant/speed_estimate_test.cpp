// The brevant speed estimate as arithmetic: get_interval across the 32-bit wrap, the
// widening of the count change beyond +-18.2, the first call after reset, which capture a
// line contributes, the time-out without edges, and the estimate at constant speeds
// against an encoder whose edges load the capture registers as the timer does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Configuration.h"
#include "MotorDriver.h"
#include "PI_Control.h"
#include "chip.h"

namespace {

struct IntervalCase {
  uint32_t edge, first, expected;
};

TEST(GetInterval, IsTheTimeBetweenCapturesOfAWrappingCounter) {
  const IntervalCase cases[] = {
      {100, 50, 50},
      {50, 100, 0xFFFFFFCDu},             // the counter wrapped between the two captures
      {0x00000010u, 0xFFFFFFF0u, 0x1Fu},  // 0x20 ticks across the wrap, one less
      {7, 7, 0xFFFFFFFFu},                // equal captures count as a full wrap, one less
      {0xFFFFFFFFu, 0, 0xFFFFFFFFu},
  };
  for (const IntervalCase& c : cases)
    EXPECT_EQ(get_interval(c.edge, c.first), c.expected) << c.edge << " after " << c.first;
}

TEST(CountChange, WidensByOneCountBeyondTheHighestSpeed) {
  const struct {
    int32_t delta, widened;
  } cases[] = {{19, 20}, {-19, -20}, {18, 18}, {-18, -18}, {0, 0}, {1000, 1001}, {-1000, -1001}};
  for (const auto& c : cases) EXPECT_EQ(widen_count_change(c.delta), c.widened) << c.delta;
}

// --- The estimate on hand-made captures ------------------------------------------------------

int g_time_base_reads = 0;
uint32_t time_base_at_12345() {
  ++g_time_base_reads;
  return 12345;
}

encoder_edge_captures_t line_a(uint32_t ra, uint32_t rb, uint32_t flags) {
  encoder_edge_captures_t c = {};
  c.phA_ra = ra;
  c.phA_rb = rb;
  c.phA_status = flags;
  return c;
}

float electrical_speed(int32_t counts, uint32_t ticks) {
  return (float)counts / (float)ticks * ROTOR_ELECT_SPEED_SCALE_FACTOR;
}

TEST(SpeedEstimate, FirstCallWithEdgesAfterResetGivesZero) {
  g_prevEncdrCnt = 0;
  g_rotorElectricSpeed = 99.0f;
  encoder_edge_captures_t first = line_a(60000, 0, TC_SR_LDRAS);
  estimate_motor_speed(&first, 10, time_base_at_12345);
  EXPECT_EQ(g_rotorElectricSpeed, 0.0f);
  EXPECT_EQ(g_prevEncdrCnt, 10);
  // From now on the change is measured from there: 5 counts in 6000 ticks.
  encoder_edge_captures_t second = line_a(66000, 0, TC_SR_LDRAS);
  estimate_motor_speed(&second, 15, time_base_at_12345);
  EXPECT_EQ(g_rotorElectricSpeed, electrical_speed(5, 6000));
  EXPECT_EQ(g_time_base_reads, 0);
}

TEST(SpeedEstimate, ALineWithBothCapturesNewUsesTheLaterOne) {
  encoder_edge_captures_t start = line_a(1000, 0, TC_SR_LDRAS);
  estimate_motor_speed(&start, 0, time_base_at_12345);
  // RB (3000) is later than RA (2000): the interval is 2000 ticks, whichever register.
  const uint32_t both = TC_SR_LDRAS | TC_SR_LDRBS;
  for (const auto& captures : {line_a(2000, 3000, both), line_a(5000, 4000, both)}) {
    encoder_edge_captures_t c = captures;
    const int32_t count = g_prevEncdrCnt + 8;
    estimate_motor_speed(&c, count, time_base_at_12345);
    EXPECT_EQ(g_rotorElectricSpeed, electrical_speed(8, 2000)) << captures.phA_ra;
  }
}

TEST(SpeedEstimate, TheLineWithTheLongerIntervalWinsAndLineBOnATie) {
  encoder_edge_captures_t start = line_a(1000, 0, TC_SR_LDRAS);
  estimate_motor_speed(&start, 0, time_base_at_12345);

  encoder_edge_captures_t b_later = line_a(1500, 0, TC_SR_LDRAS);
  b_later.phB_rb = 1800;
  b_later.phB_status = TC_SR_LDRBS;
  estimate_motor_speed(&b_later, 4, time_base_at_12345);
  EXPECT_EQ(g_rotorElectricSpeed, electrical_speed(4, 800));  // line B: 1800 - 1000

  // A tie goes to line B: the next interval starts at B's capture (the same time here,
  // so the result only shows that the tie is not lost).
  encoder_edge_captures_t tie = line_a(2800, 0, TC_SR_LDRAS);
  tie.phB_ra = 2800;
  tie.phB_status = TC_SR_LDRAS;
  estimate_motor_speed(&tie, 8, time_base_at_12345);
  EXPECT_EQ(g_rotorElectricSpeed, electrical_speed(4, 1000));
}

TEST(SpeedEstimate, FlagsOtherThanTheLoadsCountAsNoEdge) {
  g_rotorElectricSpeed = 42.0f;
  g_prevEncdrCnt = 3;
  encoder_edge_captures_t other = line_a(5000, 6000, TC_SR_COVFS | TC_SR_LOVRS | TC_SR_CPCS);
  estimate_motor_speed(&other, 100, time_base_at_12345);
  EXPECT_EQ(g_rotorElectricSpeed, 42.0f);
  EXPECT_EQ(g_prevEncdrCnt, 3);
}

TEST(SpeedEstimate, WithoutEdgesTheLastSpeedStaysUntilTheTimeOut) {
  encoder_edge_captures_t start = line_a(1000, 0, TC_SR_LDRAS);
  estimate_motor_speed(&start, 0, time_base_at_12345);
  encoder_edge_captures_t moving = line_a(3000, 0, TC_SR_LDRAS);
  estimate_motor_speed(&moving, 4, time_base_at_12345);
  const float speed = g_rotorElectricSpeed;
  ASSERT_NE(speed, 0.0f);

  encoder_edge_captures_t none = {};
  for (int call = 1; call < ENCODER_EDGE_TIMEOUT_CALLS; ++call)
    estimate_motor_speed(&none, 4, time_base_at_12345);
  EXPECT_EQ(g_rotorElectricSpeed, speed);
  EXPECT_EQ(g_time_base_reads, 0);
  estimate_motor_speed(&none, 4, time_base_at_12345);  // call 158203: 31.6 s without an edge
  EXPECT_EQ(g_rotorElectricSpeed, 0.0f);
  EXPECT_EQ(g_time_base_reads, 1);

  // The next interval is measured from the time base read at the time-out.
  encoder_edge_captures_t again = line_a(12345 + 3000, 0, TC_SR_LDRAS);
  estimate_motor_speed(&again, 7, time_base_at_12345);
  EXPECT_EQ(g_rotorElectricSpeed, electrical_speed(3, 3000));
}

// --- Constant speed on a modelled encoder --------------------------------------------------

// Quadrature edges at a constant rate: count n at time t0 + n * ticks_per_count, line A
// on even counts and line B on odd ones.  Each line's capture channel loads RA and RB in
// turn on its edges and flags each load until the status is read.
class ModelEncoder {
 public:
  explicit ModelEncoder(double ticks_per_count) : ticks_per_count_(ticks_per_count) {}

  // Advances to `now_ticks` and returns what one pass of the estimate would read.
  encoder_edge_captures_t read_at(double now_ticks, int32_t* count) {
    while (time_of(next_count_) <= now_ticks) {
      Line& line = (next_count_ % 2 == 0) ? a_ : b_;
      const uint32_t t = static_cast<uint32_t>(static_cast<uint64_t>(time_of(next_count_)));
      if (line.next_is_rb) {
        line.rb = t;
        line.status |= TC_SR_LDRBS;
      } else {
        line.ra = t;
        line.status |= TC_SR_LDRAS;
      }
      line.next_is_rb = !line.next_is_rb;
      ++next_count_;
    }
    *count = static_cast<int32_t>(next_count_);
    encoder_edge_captures_t c = {a_.ra, a_.rb, b_.ra, b_.rb, a_.status, b_.status};
    a_.status = b_.status = 0;
    return c;
  }

 private:
  struct Line {
    uint32_t ra = 0, rb = 0, status = 0;
    bool next_is_rb = false;
  };
  double time_of(int64_t count) const { return 1000.0 + count * ticks_per_count_; }

  double ticks_per_count_;
  int64_t next_count_ = 0;
  Line a_, b_;
};

TEST(SpeedEstimate, AtConstantSpeedWithinTheResolutionOfTheIntegerArithmetic) {
  // Motor-shaft speeds in rpm; at the highest ones more than 18.2 counts pass per call and
  // the count change is widened by one count, which the tolerance includes.
  const double kRpm[] = {-6000.0, -300.0, 3.0, 120.0, 1000.0, 4000.0, 7900.0};
  constexpr double kTicksPerCall = 60e6 / VEL_POS_CTRL_LOOP_FREQ;  // 12000
  for (double rpm : kRpm) {
    const double counts_per_s = std::fabs(rpm) / 60.0 * ENCODER_STEPS_PER_REV;
    ModelEncoder encoder(60e6 / counts_per_s);
    const double sign = rpm < 0 ? -1.0 : 1.0;
    const double true_speed = sign * counts_per_s * 2.0 * M_PI * NumMotorPolePairs / 4096.0;
    int checked = 0;
    for (int call = 1; call <= 2000; ++call) {
      int32_t count = 0;
      encoder_edge_captures_t c = encoder.read_at(call * kTicksPerCall, &count);
      const bool edges = (c.phA_status | c.phB_status) != 0;
      estimate_motor_speed(&c, static_cast<int32_t>(sign) * count, [] { return 0u; });
      if (!edges || call < 50) continue;  // settled after the first edges
      // One count over the measured interval bounds the error, plus the rounding of the
      // capture ticks.  The interval spans whole counts: at least one count period, and
      // at least one call period less one count period when counts come faster.
      const double ticks_per_count = 60e6 / counts_per_s;
      const double interval = std::max(kTicksPerCall - ticks_per_count, ticks_per_count) - 1.0;
      const double count_resolution = ROTOR_ELECT_SPEED_SCALE_FACTOR / interval;
      const double tolerance = count_resolution + std::fabs(true_speed) * 2.0 / interval;
      EXPECT_NEAR(g_rotorElectricSpeed, true_speed, tolerance) << rpm << " rpm, call " << call;
      ++checked;
    }
    EXPECT_GT(checked, 0) << rpm;
  }
}

}  // namespace
