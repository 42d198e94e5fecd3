// The virtual AS5047P against the sensor's documented behaviour, driven through the
// virtual USART's registers by a register-level master in this file: the answer of the
// previous frame, the register map, ANGLECOM relative to the zero position, parity,
// framing and command errors with ERRFL, the timing checks, and the A/B/index outputs.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "as5047p.h"
#include "same70.h"

namespace {

using vparts::As5047p;
using vparts::as5047p_with_parity;
using vparts::As5047pSettings;
namespace reg = vparts::as5047p_reg;

constexpr uint32_t kUsart2 = 0x4002C000u;
constexpr uint32_t kCr = kUsart2 + 0x00, kMr = kUsart2 + 0x04, kCsr = kUsart2 + 0x14,
                   kRhr = kUsart2 + 0x18, kThr = kUsart2 + 0x1C, kBrgr = kUsart2 + 0x20;
constexpr uint32_t kPmcPcer0 = 0x400E0610u;
constexpr uint32_t kMode1 = 0xEu | (3u << 6) | (1u << 18);  // SPI master, 8 bits, CLKO
constexpr uint32_t kMode0 = kMode1 | (1u << 8);
constexpr uint16_t kRead = 0x4000;
constexpr uint16_t kErrorFlag = 0x4000;

// How one frame is clocked: delays in ns around the two characters.
struct FrameTiming {
  double before_clock_ns = 1000;    // chip select low to the first character
  double before_release_ns = 1000;  // end of the last character to chip select high
  double after_release_ns = 1000;   // chip select high before the next frame
  unsigned characters = 2;
};

class SensorBench : public ::testing::Test {
 protected:
  explicit SensorBench(As5047pSettings settings = {}) : sensor(chip, settings) {
    chip.cpu_write(kPmcPcer0, 1u << 15, 4);
    sensor.connect(chip.usart(2));
    sensor.on_frame([this](const vparts::As5047pFrame& f) { frames.push_back(f); });
    set_clock(150, kMode1);
    chip.cpu_write(kCr, (1u << 4) | (1u << 6), 4);  // RXEN, TXEN
  }
  void set_clock(uint32_t cd, uint32_t mode) {
    chip.cpu_write(kMr, mode, 4);
    chip.cpu_write(kBrgr, cd, 4);
  }
  void wait_ns(double ns) { chip.run_for(chip.cycles_from_seconds(ns * 1e-9)); }
  uint32_t character(uint32_t out) {
    chip.cpu_write(kThr, out, 4);
    while ((chip.cpu_read(kCsr, 4) & 1u) == 0) {
    }
    return chip.cpu_read(kRhr, 4);
  }
  // One frame, sent as given (no parity added); returns the answer.
  uint16_t raw_frame(uint16_t word, const FrameTiming& timing = {}) {
    chip.cpu_write(kCr, 1u << 18, 4);  // FCS
    wait_ns(timing.before_clock_ns);
    uint32_t answer = character(word >> 8);
    if (timing.characters > 1) answer = (answer << 8) | character(word & 0xFF);
    wait_ns(timing.before_release_ns);
    chip.cpu_write(kCr, 1u << 19, 4);  // RCS
    wait_ns(timing.after_release_ns);
    return static_cast<uint16_t>(answer);
  }
  uint16_t frame(uint16_t word, const FrameTiming& timing = {}) {
    return raw_frame(as5047p_with_parity(word), timing);
  }
  uint16_t read(uint16_t address) {
    (void)frame(kRead | address);
    return frame(kRead | reg::kNop);
  }
  // The three answers of a write: to the command, the data and the NOP after it.
  std::vector<uint16_t> write(uint16_t address, uint16_t value) {
    return {frame(address), frame(value), frame(kRead | reg::kNop)};
  }
  static uint16_t answer(uint16_t data, bool error = false) {
    return as5047p_with_parity(static_cast<uint16_t>(data | (error ? kErrorFlag : 0)));
  }

  vchip::Same70 chip;
  As5047p sensor;
  std::vector<vparts::As5047pFrame> frames;
};

As5047pSettings angled(double raw_counts, uint16_t zero) {
  As5047pSettings s;
  s.initial_rotor_turns = (raw_counts + 0.5) / 16384.0;
  s.zposm = static_cast<uint8_t>(zero >> 6);
  s.zposl = static_cast<uint8_t>(zero & 0x3F);
  return s;
}

class AngledSensor : public SensorBench {
 protected:
  AngledSensor() : SensorBench(angled(1000, 200)) {}
};

TEST_F(AngledSensor, ReadIsAnsweredInTheNextFrameWithAnglecomRelativeToTheZero) {
  EXPECT_EQ(frame(kRead | reg::kAnglecom), answer(0));  // answer of the (no) frame before
  EXPECT_EQ(frame(kRead | reg::kNop), answer(800));
  EXPECT_EQ(read(reg::kAngleunc), answer(1000));
  sensor.set_rotor_angle_turns(100.5 / 16384.0);  // below the zero: wraps
  EXPECT_EQ(read(reg::kAnglecom), answer(16384 - 100));
  EXPECT_EQ(sensor.counts().frames, 6u);
  EXPECT_EQ(sensor.counts().timing_violations, 0u);
}

TEST_F(SensorBench, RegisterMapReadsItsPowerUpValues) {
  const struct {
    uint16_t address;
    uint16_t value;
  } cases[] = {
      {reg::kNop, 0},          {reg::kErrfl, 0},     {reg::kProg, 0},
      {reg::kDiaagc, 0x180},  // AGC 0x80, loops finished
      {reg::kMag, 0x1000},     {reg::kZposm, 0},     {reg::kZposl, 0},
      {reg::kSettings1, 0x01}, {reg::kSettings2, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.address), answer(c.value)) << c.address;
}

TEST_F(SensorBench, WriteAnswersOldContentThenNewContentAndKeepsEightBits) {
  EXPECT_EQ(write(reg::kSettings2, 0x20),
            (std::vector<uint16_t>{answer(0), answer(0), answer(0x20)}));
  EXPECT_EQ(write(reg::kZposl, 0x1FF)[2], answer(0xFF));  // non-volatile registers are 8 bits
  EXPECT_EQ(sensor.zero_position(), 0x3F);
  EXPECT_EQ(sensor.error_flags(), 0);
}

TEST_F(SensorBench, BadParityIsRefusedAndFlagsTheNextAnswerUntilErrflIsRead) {
  (void)raw_frame(kRead | reg::kSettings1);  // 0x4018 has odd weight: parity bit missing
  EXPECT_EQ(frame(kRead | reg::kNop), answer(0, true));
  EXPECT_EQ(sensor.counts().parity_errors, 1u);
  EXPECT_EQ(read(reg::kErrfl), answer(vparts::kAs5047pParerr, true));
  EXPECT_EQ(read(reg::kErrfl), answer(0));  // cleared by the read
  EXPECT_EQ(read(reg::kSettings1), answer(0x01));
}

TEST_F(SensorBench, CommandOutsideTheMapSetsInvcommAndARefusedWriteSwallowsItsData) {
  EXPECT_EQ(read(0x0100), answer(0, true));
  EXPECT_EQ(read(reg::kErrfl), answer(vparts::kAs5047pInvcomm, true));
  // ANGLECOM is read-only; its data frame 0x0018 must not be taken as a write command.
  (void)write(reg::kAnglecom, reg::kSettings1);
  EXPECT_EQ(read(reg::kSettings1), answer(0x01, true));
  EXPECT_EQ(sensor.counts().invalid_commands, 2u);
}

TEST_F(SensorBench, FrameOfOneCharacterIsAFramingError) {
  FrameTiming one_character;
  one_character.characters = 1;
  (void)frame(kRead | reg::kMag, one_character);
  EXPECT_EQ(frame(kRead | reg::kNop), answer(0, true));
  EXPECT_EQ(sensor.counts().framing_errors, 1u);
  EXPECT_EQ(read(reg::kErrfl), answer(vparts::kAs5047pFrerr, true));
}

struct ViolationCase {
  const char* name;
  FrameTiming timing;
  uint32_t cd;
  uint32_t mode;
  double t_h_min_ns;
  unsigned violations;
};

void PrintTo(const ViolationCase& c, std::ostream* os) { *os << c.name; }

class TimingViolation : public SensorBench, public ::testing::WithParamInterface<ViolationCase> {
 protected:
  TimingViolation() : SensorBench(settings_for(GetParam())) {}
  static As5047pSettings settings_for(const ViolationCase& c) {
    As5047pSettings s;
    s.t_h_min_ns = c.t_h_min_ns;
    return s;
  }
};

TEST_P(TimingViolation, FrameIsRefusedCountedAndAnsweredWithGarbage) {
  const ViolationCase& c = GetParam();
  (void)frame(reg::kSettings2);  // a write command, clocked well
  set_clock(c.cd, c.mode);
  (void)frame(0x40, c.timing);  // its data frame, clocked badly
  set_clock(150, kMode1);
  const uint16_t answer_after = frame(kRead | reg::kNop);
  const uint16_t settings2 = read(reg::kSettings2);

  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[1].violations, c.violations);
  EXPECT_FALSE(frames[1].executed);
  EXPECT_EQ(sensor.counts().timing_violations, 1u);
  EXPECT_NE(answer_after, answer(0x40)) << "the frame after a violation is answered with garbage";
  EXPECT_NE(answer_after, answer(0));
  EXPECT_EQ(settings2, answer(0)) << "the write was not taken";
}

INSTANTIATE_TEST_SUITE_P(
    Minimums, TimingViolation,
    ::testing::Values(
        // One register access (40 cycles, 267 ns) is all that separates the two events.
        ViolationCase{"chip select low to clock 267 ns",
                      {0, 1000, 1000, 2},
                      150,
                      kMode1,
                      50,
                      vparts::kViolationTl},
        // Released at once, the last edge is 1.0..1.3 us (half a bit, polling RXRDY, the RHR
        // read) before chip select rises; the well clocked frames wait 1 us more.
        ViolationCase{"last clock to release below 1.6 us",
                      {1000, 0, 1000, 2},
                      150,
                      kMode1,
                      1600,
                      vparts::kViolationTh},
        ViolationCase{
            "clock of 15 MHz", {1000, 1000, 1000, 2}, 10, kMode1, 50, vparts::kViolationClock},
        ViolationCase{
            "SPI mode 0", {1000, 1000, 1000, 2}, 150, kMode0, 50, vparts::kViolationSpiMode}),
    [](const ::testing::TestParamInfo<ViolationCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(SensorBench, ChipSelectHighTimeBelowTcsnRefusesTheNextFrame) {
  FrameTiming short_gap;
  short_gap.after_release_ns = 0;
  (void)frame(kRead | reg::kNop, short_gap);
  (void)frame(reg::kSettings2);  // chip select falls one register access (267 ns) later
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_LT(frames[1].chip_select_high_before_ns, 350.0);
  EXPECT_EQ(frames[1].violations, vparts::kViolationTcsn);
  EXPECT_EQ(sensor.counts().timing_violations, 1u);
  EXPECT_EQ(frames[0].violations, vparts::kViolationNone);
}

// --- Incremental outputs ----------------------------------------------------------------

struct Edges {
  int a = 0, b = 0, index_rises = 0;
  std::vector<double> index_rise_turns;
  std::vector<char> order;  // 'A'/'B' rising edges, in order
};

class IncrementalOutputs : public SensorBench {
 protected:
  IncrementalOutputs() { watch(); }
  explicit IncrementalOutputs(As5047pSettings s) : SensorBench(s) { watch(); }
  void watch() {
    sensor.on_a([this](bool high) {
      ++edges.a;
      if (high) edges.order.push_back('A');
    });
    sensor.on_b([this](bool high) {
      ++edges.b;
      if (high) edges.order.push_back('B');
    });
    sensor.on_index([this](bool high) {
      if (!high) return;
      ++edges.index_rises;
      edges.index_rise_turns.push_back(sensor.rotor_angle_turns());
    });
  }
  void turn(double from, double to, int steps_per_call_count = 20000) {
    for (int i = 1; i <= steps_per_call_count; ++i)
      sensor.set_rotor_angle_turns(from + (to - from) * i / steps_per_call_count);
  }
  Edges edges;
};

TEST_F(IncrementalOutputs, OneTurnGivesTheProgrammedStepsAndOneIndexAtTheZero) {
  const struct {
    uint16_t settings1, settings2;
    unsigned steps;
  } cases[] = {
      {0x21, 0x00, 4096}, {0x21, 0x20, 2048}, {0x21, 0x40, 1024},
      {0x01, 0x00, 4000}, {0x01, 0x60, 1200}, {0x01, 0xE0, 100},
  };
  double at = 0.123;  // away from step boundaries, so rounding cannot add a step
  for (const auto& c : cases) {
    (void)write(reg::kSettings1, c.settings1);
    (void)write(reg::kSettings2, c.settings2);
    ASSERT_EQ(sensor.abi_steps_per_turn(), c.steps);
    sensor.set_rotor_angle_turns(at);
    edges = {};
    turn(at, at + 1.0);
    EXPECT_EQ(edges.a + edges.b, static_cast<int>(c.steps)) << c.steps;
    EXPECT_EQ(edges.a, edges.b);
    ASSERT_EQ(edges.index_rises, 1) << c.steps;
    EXPECT_NEAR(edges.index_rise_turns[0], std::ceil(at), 1.0 / 16384) << c.steps;
    at += 1.0;
  }
}

TEST_F(IncrementalOutputs, ALeadsBForwardAndDirectionBitOrBackwardTurnReverseIt) {
  (void)write(reg::kSettings1, 0x21);
  sensor.set_rotor_angle_turns(0.0);  // step 0: A 0, B 0
  edges = {};
  turn(0.0, 8.5 / 4096, 100);
  EXPECT_EQ(edges.order, (std::vector<char>{'A', 'B', 'A', 'B'}));
  edges = {};
  turn(8.5 / 4096, 0.1 / 4096, 100);  // backward: B rises before A
  EXPECT_EQ(edges.order, (std::vector<char>{'B', 'A', 'B', 'A'}));

  (void)write(reg::kSettings1, 0x21 | 0x04);  // DIR
  sensor.set_rotor_angle_turns(-0.1 / 4096);  // step 0 again with the direction reversed
  edges = {};
  turn(-0.1 / 4096, -8.5 / 4096, 100);
  EXPECT_EQ(edges.order, (std::vector<char>{'A', 'B', 'A', 'B'}));
}

TEST_F(IncrementalOutputs, ZeroPositionMovesTheIndexAndUvwModeStopsTheOutputs) {
  (void)write(reg::kSettings1, 0x21);
  (void)write(reg::kZposm, 4096 >> 6);  // a quarter turn
  edges = {};
  turn(0.0, 0.99);
  ASSERT_EQ(edges.index_rises, 1);
  EXPECT_NEAR(edges.index_rise_turns[0], 0.25, 1.0 / 16384);

  (void)write(reg::kSettings1, 0x21 | 0x08);  // UVW_ABI: UVW outputs, no A/B/index
  edges = {};
  turn(0.99, 2.0);
  EXPECT_EQ(edges.a + edges.b + edges.index_rises, 0);
}

}  // namespace

// The unrounded step position a board predicts the next step from: steps from the zero
// position with DIR applied, its floor the step the outputs show, followed through
// changes of the settings.
TEST_F(IncrementalOutputs, StepPositionCountsFromTheZeroWithTheDirectionAndFloorsToTheStep) {
  const double quarter = 0.25;
  const struct {
    uint16_t settings1;
    double turns;
    double position;
  } cases[] = {
      {0x21, quarter + 10.5 / 4096, 10.5},          // 4096 steps, a quarter turn's zero
      {0x21, quarter - 2.25 / 4096, -2.25},         // below the zero: the floor is -3
      {0x21 | 0x04, -quarter - 10.5 / 4096, 10.5},  // DIR: the angle counts backwards
      {0x01, quarter + 0.5, 2000.0},                // 4000 steps: half a turn from the zero
  };
  (void)write(reg::kZposm, 4096 >> 6);
  for (const auto& c : cases) {
    (void)write(reg::kSettings1, c.settings1);
    sensor.set_rotor_angle_turns(c.turns);
    EXPECT_DOUBLE_EQ(sensor.abi_step_position(), c.position) << c.turns;
    EXPECT_EQ(sensor.abi_position(), static_cast<int64_t>(std::floor(c.position))) << c.turns;
  }
  // The zero moved back to 0 while the rotor stands: the position follows at once.
  (void)write(reg::kZposm, 0);
  EXPECT_DOUBLE_EQ(sensor.abi_step_position(), (quarter + 0.5) * 4000);
  EXPECT_EQ(sensor.abi_position(), 3000);
}
