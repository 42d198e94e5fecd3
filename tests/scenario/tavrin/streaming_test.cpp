// Start-up and streaming: the first timed group runs at the end of start-up, then a frame
// every 5 ms with ids 0..7 and the rotating ninth point, the six converter channels in
// sample units, the time points, and the cyan slot of the LED.
#include <cmath>
#include <numbers>

#include "tavrin_scenario.h"

namespace tavrin_scenario {
namespace {

constexpr double kFramePeriod_s = 5e-3;
constexpr uint64_t kNanosecondsPerMillisecond = 1000000;
constexpr double kCharacter_s = 10.0 / 468750.0;

class Streaming : public TavrinScenario {};

TEST_F(Streaming, TheFirstGroupRunsAtTheEndOfStartUpThenAFrameEveryFiveMilliseconds) {
  boot();
  run_until_s(1.02);
  ASSERT_GE(frames.size(), 200u);

  // Frame 0 is sent by the group the start-up's software tick runs: before the first 1 ms
  // slot, and before the main loop's first pass has written any point.
  const TimedFrame& first = frames[0];
  EXPECT_LT(seconds(first.first_byte_cycles), seconds_at_scheduler_ns(kNanosecondsPerMillisecond));
  for (uint16_t i = 0; i < 8; ++i) {
    EXPECT_EQ(first.points[i].id, i);
    EXPECT_EQ(first.points[i].value.as_uint(), 0u) << "point " << i;
    EXPECT_EQ(first.points[i].timestamp, 0u) << "point " << i;
  }
  EXPECT_EQ(first.points[8], jointlink::DataPoint{});

  // From the slot at 5 ms on, one frame per 5 ms group: 200 a second.
  // (A frame's time is when its first character's stop bit ended: 21.3 us after the
  // character started at 468750 baud.)
  const double after_slot_s = seconds(frames[1].first_byte_cycles) -
                              seconds_at_scheduler_ns(5 * kNanosecondsPerMillisecond);
  EXPECT_GT(after_slot_s, kCharacter_s);
  EXPECT_LT(after_slot_s, kCharacter_s + 10e-6);
  for (size_t k = 2; k < frames.size(); ++k) {
    EXPECT_NEAR(seconds(frames[k].first_byte_cycles - frames[k - 1].first_byte_cycles),
                kFramePeriod_s, 5e-6)
        << "frame " << k;
  }
  size_t in_one_second = 0;
  for (const TimedFrame& frame : frames) {
    const double t = seconds(frame.first_byte_cycles) - seconds(frames[1].first_byte_cycles);
    if (t >= -1e-4 && t < 1.0 - 1e-4) ++in_one_second;
  }
  EXPECT_EQ(in_one_second, 200u);

  // Ids 0..7 in every frame; nothing from the host yet, so the ninth is an all-zero record.
  for (size_t k = 0; k < frames.size(); ++k) {
    for (uint16_t i = 0; i < 8; ++i) ASSERT_EQ(frames[k].points[i].id, i) << "frame " << k;
    ASSERT_EQ(frames[k].points[8], jointlink::DataPoint{}) << "frame " << k;
  }
}

TEST_F(Streaming, StartUpLeavesTheInterruptLevelsOfTheJointBoard) {
  boot();
  run_until_s(0.01);
  struct Level {
    unsigned irq;
    unsigned priority;  // 0 most urgent, 3 bits
  };
  // PWM0 starts exchanges, XDMAC ends them (lowered from 1 to 2 by the converter module),
  // GMAC runs the timed level, WDT restarts a stopped tick.
  const Level levels[] = {{31, 0}, {58, 2}, {39, 3}, {4, 6}};
  for (const Level& level : levels) {
    EXPECT_TRUE(chip().nvic().enabled(level.irq)) << "IRQ " << level.irq;
    EXPECT_EQ(chip().nvic().priority_register(16 + level.irq), level.priority << 5)
        << "IRQ " << level.irq;
  }
  EXPECT_EQ(chip().nvic().priority_register(14), 0u) << "PendSV keeps its reset priority";
  // Only the internal temperature channel of the on-chip ADC converts, and it is read.
  EXPECT_EQ(chip().afec0().enabled_channels(), 1u << 11);
  EXPECT_GT(chip().afec0().sequences_completed(), 0u);
}

// Each channel's constant input and the sample it must come back as: the 14-bit code
// (round(V / 10 V x 8192), clamped) shifted left by 2.
struct ChannelCase {
  double volts;
  float sample;
};
constexpr ChannelCase kChannels[6] = {
    {1.25, 4096.0f},    {-2.5, -8192.0f},  {10.0, 32764.0f},  // full scale clamps
    {-10.0, -32768.0f}, {0.0012207, 4.0f}, {-3.75, -12288.0f}};

TEST_F(Streaming, PointsOneToSixCarryTheChannelsInSampleUnitsAndZeroAndSevenTheTime) {
  boot();
  for (unsigned ch = 0; ch < 6; ++ch) board().converter().set_constant(ch, kChannels[ch].volts);
  run_until_s(0.5);
  ASSERT_GE(frames.size(), 100u);
  for (size_t k = 1; k < frames.size(); ++k) {
    const jointlink::Frame& p = frames[k].points;
    for (unsigned ch = 0; ch < 6; ++ch) {
      ASSERT_EQ(p[1 + ch].value.as_float(), kChannels[ch].sample) << "frame " << k << " ch " << ch;
      ASSERT_EQ(p[1 + ch].timestamp, 0u) << "the board never sets it";
    }
    // Point 0: the timestamp in ns (low 32 bits; a run this short does not wrap them) and,
    // read just after, the same clock as a float; point 7 read after the channels.  The
    // tick that sends a frame interrupts the main loop in the middle of a pass, so the
    // three may come from two successive passes, a few microseconds apart.
    const double stamp_ns = p[0].timestamp;
    const double value_ns = p[0].value.as_float();
    EXPECT_LT(std::fabs(value_ns - stamp_ns), 20e3) << "frame " << k;
    EXPECT_LT(std::fabs(p[7].value.as_float() - value_ns), 20e3) << "frame " << k;
    EXPECT_EQ(p[7].timestamp, 0u);
    if (k >= 2) {
      EXPECT_NEAR(stamp_ns - frames[k - 1].points[0].timestamp, kFramePeriod_s * 1e9, 20e3)
          << "the main loop keeps point 0 fresh";
    }
  }
}

// A sine per channel, as the test expects the converter to sample it.
double sine_volts(unsigned ch, double t) {
  return (0.5 + ch) * std::sin(2 * std::numbers::pi * (3.0 + 7.0 * ch) * t + 0.3 * ch);
}

TEST_F(Streaming, SineInputsComeBackExactlyAsTheSamplesOfARecentConversion) {
  boot();
  for (unsigned ch = 0; ch < 6; ++ch)
    board().converter().set_sine(ch, 0.5 + ch, 3.0 + 7.0 * ch, 0.3 * ch);
  run_until_s(0.4);
  ASSERT_GE(frames.size(), 80u);
  size_t next_conversion = 0;
  for (size_t k = 1; k < frames.size(); ++k) {
    // The conversions read out before this frame went on the line; the main loop copied
    // one of the latest few.
    while (next_conversion < conversions.size() &&
           conversions[next_conversion].first_word_cycles < frames[k].first_byte_cycles)
      ++next_conversion;
    ASSERT_GE(next_conversion, 3u);
    for (unsigned ch = 0; ch < 6; ++ch) {
      const float value = frames[k].points[1 + ch].value.as_float();
      bool found = false;
      for (size_t back = 1; back <= 3 && !found; ++back) {
        const ConverterSamples& c = conversions[next_conversion - back];
        const int16_t expected = sample_of_volts(sine_volts(ch, seconds(c.sample_cycles)));
        found = value == static_cast<float>(expected);
      }
      EXPECT_TRUE(found) << "frame " << k << " ch " << ch << " value " << value;
    }
  }
}

TEST_F(Streaming, TheCyanSlotLightsFor51MillisecondsEverySecond) {
  boot();
  run_until_s(2.05);
  const auto cyan = led_spans(kCyan);
  ASSERT_EQ(cyan.size(), 2u);
  for (const Span& span : cyan) {
    // Slot 12: after slot 0 (1..51 ms) and eleven slots of 51 ms.
    const double into_second = span.from_s - std::floor(span.from_s);
    EXPECT_GE(into_second, 0.562 - kLedPeriod_s);
    EXPECT_LE(into_second, 0.612 + kLedPeriod_s);
    EXPECT_NEAR(span.to_s - span.from_s, 0.051, 2 * kLedPeriod_s);
  }
  EXPECT_NEAR(cyan[1].from_s - cyan[0].from_s, 1.0, 0.051 + 2 * kLedPeriod_s);
  // Programming has not finished yet (about 1.4 s): cyan is the only colour.
  for (const vparts::LedSample& sample : board().led().history())
    EXPECT_TRUE(sample.colour == kCyan || sample.colour == vparts::LedColour{})
        << seconds(sample.time_cycles);
}

}  // namespace
}  // namespace tavrin_scenario
