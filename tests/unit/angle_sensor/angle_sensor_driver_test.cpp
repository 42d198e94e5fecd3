// The angle-sensor driver on the virtual chip, against the virtual AS5047P on USART2 and
// the chip-select timing counter TC1 channel 2, both set up as the pelorin start-up does.
// Frames are checked as the sensor received them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "as5047p.h"
#include "board_fixture.h"  // the virtual chip, with its TC model (vchip::Tc)

// The firmware's headers come after the chip's: their register macros must not reach it.
#include "AngleSensorDriver.h"
#include "pmc.h"
#include "tc.h"
#include "usart.h"

namespace {

using vparts::As5047p;
using vparts::as5047p_with_parity;
using vparts::As5047pFrame;
using vparts::As5047pSettings;

constexpr double kTickNs = 8.0 / 150.0e6 * 1e9;  // TIMER_CLOCK2 at MCK 150 MHz
constexpr uint32_t kDelayTicks = 7;              // the driver's tL and tCSn waits

As5047pSettings sensor_at(double raw_counts) {
  As5047pSettings s;
  s.initial_rotor_turns = (raw_counts + 0.5) / 16384.0;
  return s;
}

class DriverOnBoard : public vchip_test::Same70Test {
 protected:
  explicit DriverOnBoard(As5047pSettings settings = {}) : sensor(chip, settings) {
    sensor.connect(chip.usart(2));
    sensor.on_frame([this](const As5047pFrame& f) { frames.push_back(f); });
    chip.usart(2).on_chip_select([this](bool high, vchip::Cycles) {
      if (!high) ++chip_select_pulses;
    });
    // USART2 as SPI master and the timing channel, as the pelorin start-up sets them.
    pmc_enable_periph_clk(ID_USART2);
    const usart_spi_opt_t options = {ANGLE_SENSOR_SPI_BAUDRATE, US_MR_CHRL_8_BIT, SPI_MODE_1,
                                     US_MR_CHMODE_NORMAL};
    EXPECT_EQ(usart_init_spi_master(USART2, &options, MASTER_CLOCK), 0u);
    usart_enable_tx(USART2);
    usart_enable_rx(USART2);
    pmc_enable_periph_clk(ID_TC5);
    tc_init(TC1, 2, TC_CMR_TCCLKS_TIMER_CLOCK2);
    tc_start(TC1, 2);
  }
  std::vector<uint32_t> received() const {
    std::vector<uint32_t> words;
    for (const As5047pFrame& f : frames) words.push_back(f.mosi);
    return words;
  }

  As5047p sensor;
  std::vector<As5047pFrame> frames;
  int chip_select_pulses = 0;
};

TEST_F(DriverOnBoard, FramesCarryEvenParityInBit15) {
  struct Case {
    const char* what;
    std::function<angsens_status()> operation;
    std::vector<uint32_t> frames;
  };
  uint16_t value = 0;
  const Case cases[] = {
      {"read ANGLECOM", [&] { return angsens_read_angle_data(&value); }, {0xFFFF, 0xC000}},
      {"NOP read", [&] { return angsens_read_data_frame(&value); }, {0xC000}},
      {"read ERRFL", [&] { return angsens_read_error_flag(&value); }, {0x4001, 0xC000}},
      {"write ZPOSM",
       [&] { return angsens_write_register(ANGSENS_ZPOSM, 0x93); },
       {0x8016, 0x0093, 0xC000}},
      {"write ZPOSL",
       [&] { return angsens_write_register(ANGSENS_ZPOSL, 0x3E); },
       {0x0017, 0x803E, 0xC000}},
  };
  for (const Case& c : cases) {
    frames.clear();
    EXPECT_EQ(c.operation(), ANGSENS_STATUS_OK) << c.what;
    EXPECT_EQ(received(), c.frames) << c.what;
  }
  EXPECT_EQ(angsens_add_parity_to_cmd_frame(0x7FFF), 0xFFFF);
  EXPECT_EQ(angsens_add_parity_to_cmd_frame(0x8003), 0x0003);  // bit 15 is replaced
  EXPECT_EQ(sensor.counts().parity_errors, 0u);
  EXPECT_EQ(sensor.counts().timing_violations, 0u);
}

TEST_F(DriverOnBoard, ErrorFlagInTheAnswerIsReportedAndTheAnswerStillStored) {
  uint16_t answer = 0;
  // A read outside the register map makes the sensor flag the following answers.
  ASSERT_EQ(angsens_txrx_single_word(0x4000 | 0x0100, &answer), ANGSENS_STATUS_OK);
  ASSERT_EQ(angsens_txrx_single_word(0x4000 | ANGSENS_MAG, &answer), ANGSENS_STATUS_FRAME_ERR);
  answer = 0;
  EXPECT_EQ(angsens_txrx_single_word(0x4000 | ANGSENS_NOP, &answer), ANGSENS_STATUS_FRAME_ERR);
  EXPECT_EQ(answer, as5047p_with_parity(0x4000 | 0x1000));  // the error flag and MAG

  // A register read whose command frame is flagged stops there, storing nothing.
  uint16_t errfl = 0xFFFF;
  frames.clear();
  EXPECT_EQ(angsens_read_error_flag(&errfl), ANGSENS_STATUS_FRAME_ERR);
  EXPECT_EQ(errfl, 0xFFFF);
  EXPECT_EQ(frames.size(), 1u);
}

TEST_F(DriverOnBoard, ResolutionsProgramAbibinAndAbiresAndUnlistedOnesSendNothing) {
  const struct {
    uint16_t steps;
    uint8_t abibin;
    uint8_t abires;
  } cases[] = {
      {4096, 1, 0}, {2048, 1, 1}, {1024, 1, 2}, {4000, 0, 0}, {2000, 0, 1}, {1600, 0, 2},
      {1200, 0, 3}, {800, 0, 4},  {400, 0, 5},  {200, 0, 6},  {100, 0, 7},
  };
  ASSERT_EQ(angsens_set_num_poles(4), ANGSENS_STATUS_OK);  // SETTINGS2 bits the codes keep
  for (const auto& c : cases) {
    EXPECT_EQ(angsens_set_abi_resolution(c.steps), ANGSENS_STATUS_OK) << c.steps;
    EXPECT_EQ(sensor.register_value(ANGSENS_SETTINGS1), 0x01u | (c.abibin << 5)) << c.steps;
    EXPECT_EQ(sensor.register_value(ANGSENS_SETTINGS2), (c.abires << 5) | 3u) << c.steps;
    EXPECT_EQ(sensor.abi_steps_per_turn(), c.steps);
  }
  // Each code is two read-modify-writes of 2 + 3 frames; the pole pairs one more.
  EXPECT_EQ(chip_select_pulses, 11 * 10 + 5);
  frames.clear();
  for (uint16_t unlisted : {uint16_t{32}, uint16_t{0}, uint16_t{4095}})
    EXPECT_EQ(angsens_set_abi_resolution(unlisted), ANGSENS_STATUS_BAD_DATA) << unlisted;
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(chip_select_pulses, 11 * 10 + 5);
}

TEST_F(DriverOnBoard, WriteZeroPositionSplitsTheAngleIntoZposlAndZposm) {
  EXPECT_EQ(angsens_write_zero_position(9471), ANGSENS_STATUS_OK);
  EXPECT_EQ(sensor.register_value(ANGSENS_ZPOSL), 0x3Fu);
  EXPECT_EQ(sensor.register_value(ANGSENS_ZPOSM), 0x93u);
  EXPECT_EQ(sensor.zero_position(), 9471);
  uint16_t zero = 0;
  EXPECT_EQ(angsens_read_zero_position(&zero), ANGSENS_STATUS_OK);
  EXPECT_EQ(zero, 9471);
}

class ZeroNearTheTop : public DriverOnBoard {
 protected:
  static As5047pSettings settings() {
    As5047pSettings s;
    s.zposm = 255;
    s.zposl = 0xC0 | 60;  // 16380, with ZPOSL's two upper bits set
    return s;
  }
  ZeroNearTheTop() : DriverOnBoard(settings()) {}
};

TEST_F(ZeroNearTheTop, SetZeroPositionAddsModulo16384AndKeepsZposlUpperBits) {
  EXPECT_EQ(angsens_set_zero_position(10), ANGSENS_STATUS_OK);
  EXPECT_EQ(sensor.zero_position(), 6);
  EXPECT_EQ(sensor.register_value(ANGSENS_ZPOSL), 0xC6u);
  EXPECT_EQ(sensor.register_value(ANGSENS_ZPOSM), 0u);
  EXPECT_EQ(angsens_write_zero_position(9471), ANGSENS_STATUS_OK);  // clears the upper bits
  EXPECT_EQ(sensor.register_value(ANGSENS_ZPOSL), 0x3Fu);
}

TEST_F(DriverOnBoard, ReadBackMismatchIsReportedAfterAllThreeFrames) {
  // The settings registers hold 8 bits, so 0x1FF reads back as 0xFF.
  EXPECT_EQ(angsens_write_register(ANGSENS_SETTINGS1, 0x1FF), ANGSENS_STATUS_MISSMATCH_DATA);
  EXPECT_EQ(received(), (std::vector<uint32_t>{0x0018, 0x81FF, 0xC000}));
  EXPECT_EQ(sensor.register_value(ANGSENS_SETTINGS1), 0xFFu);
}

TEST_F(DriverOnBoard, SettingsOperationsChangeOnlyTheirField) {
  struct Case {
    const char* what;
    std::function<angsens_status()> operation;
    uint16_t address;
    uint16_t before;
    uint16_t after;
  };
  const Case cases[] = {
      {"PWM on ABI", [] { return angsens_enable_pwm_on_ABI(); }, ANGSENS_SETTINGS1, 0x21, 0xA9},
      {"PWM on UVW", [] { return angsens_enable_pwm_on_UVW(); }, ANGSENS_SETTINGS1, 0x29, 0xA1},
      {"PWM off", [] { return angsens_disable_pwm(); }, ANGSENS_SETTINGS1, 0xA9, 0x29},
      {"UVW", [] { return angsens_enable_UVW(); }, ANGSENS_SETTINGS1, 0x21, 0x29},
      {"direction", [] { return angsens_toggle_dir_bit(); }, ANGSENS_SETTINGS1, 0x21, 0x25},
      {"direction back", [] { return angsens_toggle_dir_bit(); }, ANGSENS_SETTINGS1, 0x25, 0x21},
      {"7 pole pairs", [] { return angsens_set_num_poles(7); }, ANGSENS_SETTINGS2, 0xE1, 0xE6},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(angsens_write_register(c.address, c.before), ANGSENS_STATUS_OK) << c.what;
    frames.clear();
    EXPECT_EQ(c.operation(), ANGSENS_STATUS_OK) << c.what;
    EXPECT_EQ(sensor.register_value(c.address), c.after) << c.what;
    EXPECT_EQ(frames.size(), 5u) << c.what;  // read (2 frames), write with read-back (3)
  }
}

TEST_F(DriverOnBoard, UsartThatNeverBecomesReadyTimesOutWithChipSelectReleased) {
  struct Case {
    const char* what;
    void (*disable)(Usart*);
    unsigned characters_sent;
  };
  const Case cases[] = {
      {"transmitter off", usart_disable_tx, 0},
      {"receiver off", usart_disable_rx, 1},
  };
  for (const Case& c : cases) {
    usart_enable_tx(USART2);
    usart_enable_rx(USART2);
    c.disable(USART2);
    const uint64_t sent_before = chip.usart(2).characters_sent();
    const int pulses_before = chip_select_pulses;
    const double started_s = now_seconds();
    uint16_t answer = 0x1234;
    EXPECT_EQ(angsens_txrx_single_word(0x4000, &answer), ANGSENS_STATUS_TIMEOUT) << c.what;
    EXPECT_EQ(answer, 0x1234) << c.what;
    EXPECT_TRUE(chip.usart(2).chip_select_high()) << c.what;
    EXPECT_EQ(chip_select_pulses - pulses_before, 1) << c.what;
    EXPECT_EQ(chip.usart(2).characters_sent() - sent_before, c.characters_sent) << c.what;
    // 15001 polls of one status read each, at 40 cycles per thread-level access.
    EXPECT_GE(now_seconds() - started_s, 15001 * 40 / 150.0e6) << c.what;
  }
  // The sensor took the cut frame of the second case for a framing error.
  usart_enable_tx(USART2);
  usart_enable_rx(USART2);
  uint16_t answer = 0;
  (void)angsens_txrx_single_word(0x4000 | ANGSENS_ERRFL, &answer);
  EXPECT_EQ(angsens_txrx_single_word(0x4000, &answer), ANGSENS_STATUS_FRAME_ERR);
  EXPECT_EQ(answer & ANGSENS_DATA_FILED, vparts::kAs5047pFrerr);
}

// Finds the next instant, at least `not_before` cycles away, at which the timing counter
// reads `count`.
vchip::Cycles next_time_of_count(vchip::Chip& chip, vchip::Tc& tc1, uint32_t count,
                                 vchip::Cycles not_before) {
  const uint64_t tick_now = chip.now() / 8;
  uint64_t ticks_ahead = (count - tc1.counter_value(2)) & 0xFFFFu;
  while (ticks_ahead * 8 < not_before) ticks_ahead += 0x10000;
  return (tick_now + ticks_ahead) * 8;
}

TEST_F(DriverOnBoard, WaitsThatStraddleTheCounterWrapEndAndLastTheirDelay) {
  // With one cycle per register access the driver's own waits make the timing; at the
  // default 40 cycles the accesses alone would already exceed tL and tCSn.
  chip.costs().thread_access_cycles = 1;
  vchip::Tc& tc1 = chip.tc(1);
  uint16_t answer = 0;

  // How long an exchange takes from the call to chip select low and to its release.
  run_for_us(100);
  const vchip::Cycles called = chip.now();
  ASSERT_EQ(angsens_txrx_single_word(0x4000, &answer), ANGSENS_STATUS_OK);
  const vchip::Cycles to_low = frames.back().chip_select_low_cycles - called;
  const vchip::Cycles to_release = frames.back().chip_select_high_cycles - called;

  auto count_at = [&](vchip::Cycles when) {
    return (tc1.counter_value(2) + (when / 8 - chip.now() / 8)) & 0xFFFFu;
  };
  int low_in_window = 0;
  int release_in_window = 0;
  for (uint32_t offset = 0; offset < 24; ++offset) {
    // Chip select low, then (in the second half) the release, swept across the wrap.
    const bool sweep_release = offset >= 12;
    const uint32_t target = (0x10000u - 10 + offset % 12) & 0xFFFFu;
    const vchip::Cycles lead = sweep_release ? to_release : to_low;
    chip.run_until(next_time_of_count(chip, tc1, target, lead + 800) - lead);
    frames.clear();
    ASSERT_EQ(angsens_txrx_single_word(0x4000, &answer), ANGSENS_STATUS_OK);
    ASSERT_EQ(angsens_txrx_single_word(0x4000, &answer), ANGSENS_STATUS_OK);
    ASSERT_EQ(frames.size(), 2u);
    const uint32_t low_count = count_at(frames[0].chip_select_low_cycles);
    const uint32_t release_count = count_at(frames[0].chip_select_high_cycles);
    if (low_count >= 0x10000u - kDelayTicks) ++low_in_window;
    if (release_count >= 0x10000u - kDelayTicks) ++release_in_window;
    // tCSn: the second frame waited at least delayBetweenConsecutiveTx ticks, and every
    // wait ended by the counter, not by the poll bound (which takes 100 us here).
    EXPECT_GE(frames[1].chip_select_high_before_ns, kDelayTicks * kTickNs - 1e-6)
        << "release at count " << release_count;
    EXPECT_LT(frames[1].chip_select_high_before_ns, 1000.0) << "release at count " << release_count;
    for (const As5047pFrame& f : frames) {
      const double low_us =
          chip.seconds_from_cycles(f.chip_select_high_cycles - f.chip_select_low_cycles) * 1e6;
      EXPECT_LT(low_us, 18.0) << "chip select low at count " << low_count;  // 16 us of clocks
    }
  }
  EXPECT_GT(low_in_window, 0) << "no chip select fell just before the wrap";
  EXPECT_GT(release_in_window, 0) << "no release fell just before the wrap";
  // tL: the sensor checks it on every frame (350 ns, below the 7 ticks of 373 ns).
  EXPECT_EQ(sensor.counts().timing_violations, 0u);
  EXPECT_EQ(sensor.counts().frames, 49u);
}

// --- The incremental outputs on the chip's timers -------------------------------------

class QuarterTurn : public DriverOnBoard {
 protected:
  QuarterTurn() : DriverOnBoard(sensor_at(4096)) {}
};

TEST_F(QuarterTurn, IncrementalOutputsDriveTheQuadratureDecoderAndTheEdgeCapture) {
  ASSERT_EQ(angsens_set_abi_resolution(ENCODER_STEPS_PER_REV), ANGSENS_STATUS_OK);
  // The board's wiring: A/B/index into the decoder (TC2: TIOA6, TIOB6, TIOB7) and A, B
  // into the edge-time capture channels (TC0: TIOA1, TIOA2).
  vchip::Tc& decoder = chip.tc(2);
  vchip::Tc& capture = chip.tc(0);
  sensor.on_a([&](bool level) {
    decoder.drive_tioa(0, level);
    capture.drive_tioa(1, level);
  });
  sensor.on_b([&](bool level) {
    decoder.drive_tiob(0, level);
    capture.drive_tioa(2, level);
  });
  sensor.on_index([&](bool level) { decoder.drive_tiob(1, level); });
  // Decoder and capture channels set up as the pelorin start-up does.
  pmc_enable_periph_clk(ID_TC6);
  pmc_enable_periph_clk(ID_TC7);
  tc_stop(TC2, 0);
  tc_stop(TC2, 1);
  TC2->TC_CHANNEL[0].TC_CMR = 0x505;
  TC2->TC_CHANNEL[1].TC_CMR = 0x505;
  tc_set_block_mode(TC2, 0x1300);
  TC2->TC_CHANNEL[0].TC_CCR = TC_CCR_CLKEN;
  TC2->TC_CHANNEL[1].TC_CCR = TC_CCR_CLKEN;
  TC2->TC_BCR = TC_BCR_SYNC;
  pmc_enable_periph_clk(ID_TC1);
  pmc_enable_periph_clk(ID_TC2);
  tc_init(TC0, 1, 0xF0001);
  tc_init(TC0, 2, 0xF0001);
  tc_start(TC0, 1);
  tc_start(TC0, 2);
  tc_sync_trigger(TC0);

  // One step every 10 us: an A edge every 20 us, 375 ticks of the 18.75 MHz capture clock.
  double turns = sensor.rotor_angle_turns();
  auto step = [&](int steps) {
    for (int i = 0; i < std::abs(steps); ++i) {
      turns += (steps > 0 ? 1.0 : -1.0) / 4096;
      sensor.set_rotor_angle_turns(turns);
      run_for_us(10);
    }
  };
  const uint32_t start = tc_read_cv(TC2, 0);
  step(100);
  EXPECT_EQ((tc_read_cv(TC2, 0) - start) & 0xFFFFu, 100u);
  EXPECT_EQ(TC2->TC_QISR & TC_QISR_DIR, 0u);
  EXPECT_TRUE(tc_get_status(TC0, 1) & TC_SR_LDRBS);
  EXPECT_EQ((tc_read_rb(TC0, 1) - tc_read_ra(TC0, 1)) & 0xFFFFu, 375u);
  EXPECT_EQ((tc_read_rb(TC0, 2) - tc_read_ra(TC0, 2)) & 0xFFFFu, 375u);
  step(-30);
  EXPECT_EQ((tc_read_cv(TC2, 0) - start) & 0xFFFFu, 70u);
  EXPECT_NE(TC2->TC_QISR & TC_QISR_DIR, 0u);

  // Through the index (the sensor's zero) forward: the decoder restarts its count there.
  sensor.set_rotor_angle_turns(turns = 1.0 - 5.5 / 4096);  // step 4090, 6 before the index
  run_for_us(10);
  step(45);
  EXPECT_EQ(sensor.abi_position() % 4096, 39);
  EXPECT_EQ(tc_read_cv(TC2, 0) & 0xFFFFu, 39u);
}

// --- The commutation zero of the pelorin start-up --------------------------------------

// The driver's part of the start-up's commutation zero: the sensor's zero is cleared, the
// angle read, and that angle written back as the zero; the start-up turns the reading
// into 12-bit encoder counts relative to COMMUTATION_ZERO_ANGLE.
struct ZeroCase {
  double reading;
  int16_t offset;
};
void PrintTo(const ZeroCase& c, std::ostream* os) {
  *os << "reading " << c.reading << " -> offset " << c.offset;
}

class CommutationZero : public DriverOnBoard, public ::testing::WithParamInterface<ZeroCase> {
 protected:
  CommutationZero() : DriverOnBoard(settings()) {}
  static As5047pSettings settings() {
    As5047pSettings s = sensor_at(GetParam().reading);
    s.zposm = 0x55;  // an old zero, which the sequence clears first
    s.zposl = 0x2A;
    return s;
  }
};

TEST_P(CommutationZero, SensorIsRezeroedAtTheRotorAndTheOffsetFollowsFromItsReading) {
  ASSERT_EQ(angsens_set_abi_resolution(ENCODER_STEPS_PER_REV), ANGSENS_STATUS_OK);
  uint16_t angle = 0;
  EXPECT_EQ(angsens_write_zero_position(0), ANGSENS_STATUS_OK);
  run_for_ms(2);
  EXPECT_EQ(angsens_read_angle_data(&angle), ANGSENS_STATUS_OK);
  EXPECT_EQ(angsens_write_zero_position(angle), ANGSENS_STATUS_OK);
  run_for_ms(2);
  EXPECT_EQ(angle, static_cast<uint16_t>(GetParam().reading));
  EXPECT_EQ(static_cast<int16_t>((static_cast<int>(angle) - COMMUTATION_ZERO_ANGLE) / 4),
            GetParam().offset);

  // The sensor now reads 0 at the rotor, and its index marks the rotor's position.
  uint16_t after = 0xFFFF;
  EXPECT_EQ(angsens_read_angle_data(&after), ANGSENS_STATUS_OK);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(sensor.zero_position(), angle);
  EXPECT_TRUE(sensor.index());
  EXPECT_EQ(sensor.counts().timing_violations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Readings, CommutationZero,
                         ::testing::Values(ZeroCase{100, -2342}, ZeroCase{9468, 0},
                                           ZeroCase{9469, 0}, ZeroCase{9470, 0}, ZeroCase{9471, 0},
                                           ZeroCase{9472, 0}, ZeroCase{9473, 0}, ZeroCase{9474, 0},
                                           ZeroCase{9467, -1}, ZeroCase{9475, 1},
                                           ZeroCase{16383, 1728}),
                         [](const ::testing::TestParamInfo<ZeroCase>& info) {
                           return "reading_" + std::to_string(static_cast<int>(info.param.reading));
                         });

}  // namespace
