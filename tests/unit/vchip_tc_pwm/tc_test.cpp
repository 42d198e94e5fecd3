// The timer/counter model against the chip's documented behaviour, driven through the bus
// as the motor controller's firmware drives it: the chained 32-bit free-running timer of
// TC3, its RB deadlines, counter modes, the TIMER_CLOCK1 = PCK6 loop timer, RA/RB capture,
// the quadrature decoder and write protection.
#include <tuple>
#include <utility>
#include <vector>

#include "model_test.h"

namespace vchip_models_test {
namespace {

using vchip::Cycles;

constexpr uint32_t kCovfs = 1u << 0, kLovrs = 1u << 1, kCpas = 1u << 2, kCpbs = 1u << 3,
                   kCpcs = 1u << 4, kLdras = 1u << 5, kLdrbs = 1u << 6, kEtrgs = 1u << 7,
                   kClksta = 1u << 16;

class TcModel : public ModelTest {
 protected:
  // TC3 ch0 + ch1 as the motor controller's free-running timer: ch0 on TIMER_CLOCK4
  // (MCK/128), TIOA0 cleared at RA 0xFFF0, set at RC 0xFFFF and by the software trigger;
  // ch1 counts TIOA0 through XC1, chosen in TC_BMR before or (as the firmware does) after
  // the channel modes.  Returns the cycle of ch0's start.
  Cycles start_time_base(bool block_mode_first = true) {
    clock_on(50);
    clock_on(51);
    const uint32_t xc1_is_tioa0 = 2u << 2;  // TC1XC1S
    if (block_mode_first) wr(tc_block_reg(3, kBmr), xc1_is_tioa0);
    wr(tc_reg(3, 0, kCmr), 0x00468003u);
    wr(tc_reg(3, 0, kRa), 0xFFF0u);
    wr(tc_reg(3, 0, kRc), 0xFFFFu);
    wr(tc_reg(3, 1, kCmr), 0x8006u);
    if (!block_mode_first) wr(tc_block_reg(3, kBmr), xc1_is_tioa0);
    wr(tc_reg(3, 0, kCcr), kClken | kSwtrg);
    const Cycles start = chip.now();
    wr(tc_reg(3, 1, kCcr), kClken | kSwtrg);
    return start;
  }
};

TEST_F(TcModel, ChainedPairIsA32BitTimeBaseWhoseHighHalfStepsAtFFFF) {
  const Cycles start = start_time_base();
  vchip::Tc& tc = chip.tc(3);
  const uint64_t first_tick = start / 128;
  struct Case {
    uint64_t ticks;
    uint32_t low, high;
    bool tioa;
  };
  const Case cases[] = {
      {0xFFEF, 0xFFEF, 0, true},  {0xFFF0, 0xFFF0, 0, false}, {0xFFFE, 0xFFFE, 0, false},
      {0xFFFF, 0xFFFF, 1, true},  {0x10000, 0x0000, 1, true}, {0x1FFFE, 0xFFFE, 1, false},
      {0x1FFFF, 0xFFFF, 2, true}, {0x20000, 0x0000, 2, true}, {5 * 0x10000 + 1234, 1234, 5, true},
  };
  for (const Case& c : cases) {
    run_until((first_tick + c.ticks) * 128);
    EXPECT_EQ(tc.counter_value(0), c.low) << "after " << c.ticks << " ticks";
    EXPECT_EQ(tc.counter_value(1), c.high) << "after " << c.ticks << " ticks";
    EXPECT_EQ(tc.tioa(0), c.tioa) << "after " << c.ticks << " ticks";
  }
  // Read through the registers, high / low / high as the firmware does: away from the
  // step the pair is the tick count since the start.
  run_until((first_tick + 7 * 0x10000 + 0x4000) * 128);
  const uint32_t high = rd(tc_reg(3, 1, kCv));
  const uint32_t low = rd(tc_reg(3, 0, kCv));
  const uint64_t ticks_at_low_read = chip.now() / 128 - first_tick;
  EXPECT_EQ(rd(tc_reg(3, 1, kCv)), high);
  EXPECT_EQ((uint64_t{high} << 16) | low, ticks_at_low_read);
}

TEST_F(TcModel, HighHalfStepsWhenTheBlockModeIsWrittenAfterTheModes) {
  const Cycles start = start_time_base(false);
  const uint64_t first_tick = start / 128;
  run_until((first_tick + 0xFFFE) * 128);
  EXPECT_EQ(chip.tc(3).counter_value(1), 0u);
  run_until((first_tick + 0xFFFF) * 128);
  EXPECT_EQ(chip.tc(3).counter_value(1), 1u);
}

TEST_F(TcModel, StatusFlagsOfComparesWithoutInterruptsAppearWhenPolled) {
  const Cycles start = start_time_base();
  const uint64_t first_tick = start / 128;
  wr(tc_reg(3, 0, kRb), 0x8000u);
  (void)rd(tc_reg(3, 0, kSr));
  run_until((first_tick + 0xFFF8) * 128);
  EXPECT_EQ(rd(tc_reg(3, 0, kSr)) & 0xFFu, kCpbs | kCpas);  // passed RB and RA
  run_until((first_tick + 0x10010) * 128);
  EXPECT_EQ(rd(tc_reg(3, 0, kSr)) & 0xFFu, kCpcs | kCovfs);  // RC, then the wrap
  EXPECT_EQ(rd(tc_reg(3, 0, kSr)) & 0xFFu, 0u) << "reading TC_SR clears the flags";
}

// Reads of other registers between the compares (TC_CV brings the flags up to date, the
// rest do not) change nothing that TC_SR then shows.
TEST_F(TcModel, StatusFlagsAreTheSameWhateverRegistersAreReadBetweenTheCompares) {
  const uint64_t first_tick = start_time_base() / 128;
  wr(tc_reg(3, 0, kRb), 0x8000u);
  uint64_t pass_start = first_tick;  // a pass of the low half per case
  for (const uint32_t offset : {kCv, kRa, kRb, kRc, kCmr}) {
    SCOPED_TRACE(testing::Message() << "reading offset 0x" << std::hex << offset);
    pass_start += 0x10000;
    run_until((pass_start + 0x10) * 128);
    (void)rd(tc_reg(3, 0, kSr));
    for (const uint64_t tick : {0x7FFFu, 0x8000u, 0x8001u, 0xFFF0u, 0xFFF1u}) {
      run_until((pass_start + tick) * 128);
      (void)rd(tc_reg(3, 0, offset));
    }
    run_until((pass_start + 0xFFF8) * 128);
    EXPECT_EQ(rd(tc_reg(3, 0, kSr)) & 0xFFu, kCpbs | kCpas);
    run_until((pass_start + 0x10010) * 128);
    EXPECT_EQ(rd(tc_reg(3, 0, kSr)) & 0xFFu, kCpcs | kCovfs);
  }
}

// Whichever register is read, an access to a running TIMER_CLOCK1 channel whose PCK6 has
// changed under it stops the run.
TEST_F(TcModel, AnyReadOfARunningTimerClock1ChannelStopsTheRunAfterAPck6Change) {
  clock_on(27);
  for (const uint32_t offset : {kCv, kRa, kRc, kCmr, kSr}) {
    SCOPED_TRACE(testing::Message() << "reading offset 0x" << std::hex << offset);
    pck6_mck_div2();
    wr(tc_reg(1, 1, kCcr), kClkdis);
    wr(tc_reg(1, 1, kCmr), 0x4000u);  // TIMER_CLOCK1, CPCTRG
    wr(tc_reg(1, 1, kRc), 15000u);
    wr(tc_reg(1, 1, kCcr), kClken | kSwtrg);
    run_us(10);
    wr(kPmcPck6, (3u << 4) | 4u);  // PCK6 = MCK / 4
    EXPECT_NE(stop_message_of([&] { (void)rd(tc_reg(1, 1, offset)); }).find("PCK6 changed"),
              std::string::npos);
  }
}

TEST_F(TcModel, RbDeadlineOnTheChainedPairFiresTc10ThenTc9) {
  start_time_base();
  run_us(3000);
  std::vector<Cycles> tc10_at, tc9_at;
  uint32_t rb1 = 0;
  on_irq(51, [&] {
    // The high half has just stepped to RB1, at the low half's 0xFFFF.
    tc10_at.push_back(chip.now());
    EXPECT_EQ(chip.tc(3).counter_value(1), rb1);
    EXPECT_EQ(chip.tc(3).counter_value(0), 0xFFFFu);
    (void)rd(tc_reg(3, 1, kSr));
    (void)rd(tc_reg(3, 0, kSr));  // drop the RB flag of earlier passes of the low half
    wr(tc_reg(3, 1, kIdr), kCpbs);
    wr(tc_reg(3, 0, kIer), kCpbs);
  });
  on_irq(50, [&] {
    tc9_at.push_back(chip.now());
    EXPECT_NE(rd(tc_reg(3, 0, kSr)) & kCpbs, 0u);
    wr(tc_reg(3, 0, kIdr), kCpbs);
  });
  enable_irq(50);
  enable_irq(51);
  // A deadline 100000 ticks ahead, armed as the firmware arms one.
  (void)rd(tc_reg(3, 0, kSr));
  (void)rd(tc_reg(3, 1, kSr));
  const uint32_t low = rd(tc_reg(3, 0, kCv));
  const Cycles armed_at = chip.now();
  const uint32_t high = rd(tc_reg(3, 1, kCv));
  const uint32_t end = low + 100000u;
  rb1 = (high + (end >> 16)) & 0xFFFFu;
  wr(tc_reg(3, 0, kRb), end & 0xFFFFu);
  wr(tc_reg(3, 1, kRb), rb1);
  wr(tc_reg(3, 1, kIer), kCpbs);
  run_us(150000);

  ASSERT_EQ(tc10_at.size(), 1u);
  ASSERT_EQ(tc9_at.size(), 1u);
  EXPECT_LT(tc10_at[0], tc9_at[0]);
  // TC9 fires 100000 ticks after arming, within a tick and the cost of the accesses.
  const int64_t error =
      static_cast<int64_t>(tc9_at[0]) - static_cast<int64_t>(armed_at + 100000u * 128u);
  EXPECT_GE(error, -128);
  EXPECT_LE(error, 128);
  EXPECT_FALSE(chip.nvic().line(50));
  EXPECT_FALSE(chip.nvic().line(51));
}

TEST_F(TcModel, CounterFollowsItsWaveformOrCaptureMode) {
  clock_on(23);
  struct Case {
    const char* name;
    uint32_t cmr;
    uint32_t rc;
    uint64_t ticks;
    uint32_t value;
    bool still_counting;
  };
  // TIMER_CLOCK2: one tick per 8 MCK cycles.
  const Case cases[] = {
      {"capture, free-running 16-bit", 0x00001u, 0, 70000, 70000 & 0xFFFFu, true},
      {"capture, RC trigger (RC + 1 ticks)", 0x04001u, 99, 250, 50, true},
      {"waveform UP_RC", 0x0C001u, 9, 25, 5, true},
      {"waveform UP_RC with CPCSTOP", 0x0C041u, 9, 25, 9, false},
      {"waveform UPDOWN_RC, rising", 0x0E001u, 4, 11, 3, true},
      {"waveform UPDOWN_RC, falling", 0x0E001u, 4, 14, 2, true},
      {"waveform UPDOWN, past the top", 0x0A001u, 0, 65540, 65530, true},
  };
  vchip::Tc& tc = chip.tc(0);
  for (const Case& c : cases) {
    wr(tc_reg(0, 0, kCcr), kClkdis);
    wr(tc_reg(0, 0, kCmr), c.cmr);
    wr(tc_reg(0, 0, kRc), c.rc);
    wr(tc_reg(0, 0, kCcr), kClken | kSwtrg);
    const uint64_t first_tick = chip.now() / 8;
    run_until((first_tick + c.ticks) * 8);
    EXPECT_EQ(tc.counter_value(0), c.value) << c.name;
    EXPECT_EQ(tc.counting(0), c.still_counting) << c.name;
  }
}

// A new clock selection mid-count takes effect at the write: the count goes on from the
// value it had then, at the new clock's ticks, also at the cycle where a compare on the
// old clock was due.
TEST_F(TcModel, ClockChangedMidCountCountsOnFromItsValue) {
  clock_on(23);
  pck6_mck_div2();
  constexpr uint32_t kEmr = 0x30, kNodivclk = 1u << 8;
  constexpr uint32_t kUpSettingTioaAtRa = (1u << 15) | (1u << 16);  // waveform UP, ACPA set
  struct Case {
    const char* name;
    uint32_t cmr, emr;       // from the start
    uint32_t offset, value;  // the write at tick 100
    Cycles from_divisor, to_divisor;
  };
  const Case cases[] = {
      {"TIMER_CLOCK2 to TIMER_CLOCK4", 1u, 0u, kCmr, 3u, 8, 128},
      {"TIMER_CLOCK4 to TIMER_CLOCK2", 3u, 0u, kCmr, 1u, 128, 8},
      {"TIMER_CLOCK1 from MCK to PCK6", 0u, kNodivclk, kEmr, 0u, 1, 2},
      {"TIMER_CLOCK1 from PCK6 to MCK", 0u, 0u, kEmr, kNodivclk, 2, 1},
      {"RA 400 due on TIMER_CLOCK2, then capture on TIMER_CLOCK4", kUpSettingTioaAtRa | 1u, 0u,
       kCmr, 3u, 8, 128},
  };
  vchip::Tc& tc = chip.tc(0);
  for (const Case& c : cases) {
    wr(tc_reg(0, 0, kCmr), c.cmr);
    if ((c.cmr & (1u << 15)) != 0) wr(tc_reg(0, 0, kRa), 400u);
    wr(tc_reg(0, 0, kEmr), c.emr);
    wr(tc_reg(0, 0, kCcr), kClken | kSwtrg);
    const uint64_t start_tick = chip.now() / c.from_divisor;
    run_until((start_tick + 100) * c.from_divisor);
    wr(tc_reg(0, 0, c.offset), c.value);
    const Cycles switched = chip.now();
    const uint64_t value = switched / c.from_divisor - start_tick;
    EXPECT_EQ(tc.counter_value(0), value) << c.name;
    const Cycles old_tick_400 = (start_tick + 400) * c.from_divisor;
    for (const Cycles t : {old_tick_400, old_tick_400 + 1000 * c.to_divisor}) {
      run_until(t);
      EXPECT_EQ(tc.counter_value(0), value + t / c.to_divisor - switched / c.to_divisor)
          << c.name << ", " << t - switched << " cycles after the write";
    }
  }
}

// A compare the count could not reach (RA above the top RC) acts once a write mid-count
// brings it into reach: the next RA is looked for again on the new count path, not taken
// from what the old path said.
TEST_F(TcModel, CompareBroughtIntoReachMidCountActs) {
  clock_on(23);
  // TIMER_CLOCK2, UP_RC, RA sets TIOA, the software trigger clears it; RA 40 above RC 30
  // until the write at tick 10.
  constexpr uint32_t kUpRc = 1u | (2u << 13) | (1u << 15) | (1u << 16) | (2u << 22);
  constexpr uint32_t kWavselMask = 3u << 13;
  struct Case {
    const char* name;
    uint32_t offset, value;
    uint64_t rise_tick;
  };
  const Case cases[] = {
      {"RC raised above RA", kRc, 50u, 40},
      {"UP_RC changed to UP", kCmr, kUpRc & ~kWavselMask, 40},
      {"RA lowered below RC", kRa, 20u, 20},
  };
  vchip::Tc& tc = chip.tc(0);
  std::vector<Cycles> rises;
  tc.on_tioa_change(0, [&rises](Cycles when, bool level) {
    if (level) rises.push_back(when);
  });
  for (const Case& c : cases) {
    wr(tc_reg(0, 0, kCcr), kClkdis);
    wr(tc_reg(0, 0, kCmr), kUpRc);
    wr(tc_reg(0, 0, kRa), 40u);
    wr(tc_reg(0, 0, kRc), 30u);
    wr(tc_reg(0, 0, kCcr), kClken | kSwtrg);
    const uint64_t start = chip.now() / 8;
    rises.clear();
    run_until((start + 10) * 8);
    wr(tc_reg(0, 0, c.offset), c.value);
    run_until((start + 100) * 8);
    EXPECT_EQ(rises, std::vector<Cycles>{(start + c.rise_tick) * 8}) << c.name;
  }
}

// An enabled compare or overflow interrupt keeps one event in the queue for the channel;
// disabling it again leaves none (the flag is then worked out when TC_SR is read).
TEST_F(TcModel, DisabledInterruptLeavesNoEventInTheQueue) {
  clock_on(23);
  struct Case {
    const char* name;
    uint32_t cmr;
    uint32_t flag;
  };
  const Case cases[] = {
      {"RC compare, capture with CPCTRG", 0x4001u, kCpcs},
      {"overflow, capture free-running", 0x0001u, kCovfs},
      {"RA compare, waveform UP_RC", 0xC001u, kCpas},
  };
  for (const Case& c : cases) {
    wr(tc_reg(0, 0, kCcr), kClkdis);
    wr(tc_reg(0, 0, kCmr), c.cmr);
    if ((c.cmr & (1u << 15)) != 0) wr(tc_reg(0, 0, kRa), 50u);
    wr(tc_reg(0, 0, kRc), 100u);
    wr(tc_reg(0, 0, kCcr), kClken | kSwtrg);
    const size_t before = chip.events().pending();
    wr(tc_reg(0, 0, kIer), c.flag);
    EXPECT_EQ(chip.events().pending(), before + 1) << c.name;
    wr(tc_reg(0, 0, kIdr), c.flag);
    EXPECT_EQ(chip.events().pending(), before) << c.name;
  }
}

// A compare acts at its tick even when the channel's flags were already brought to that
// tick in the same cycle, before its compare event ran: here by an external-event edge
// on TCLK0 that an earlier event drives at that cycle.
TEST_F(TcModel, CompareActsWhenTheChannelWasSyncedEarlierInItsCycle) {
  clock_on(23);
  // TIMER_CLOCK2, UP_RC, EEVT = XC0 (TCLK0) on rising edges with no action, RA sets
  // TIOA, RC clears it: RA 3, RC 5, so TIOA rises at tick 3 + 6k and falls at 5 + 6k.
  // The software trigger clears TIOA, whatever the case before left.
  constexpr uint32_t kCmrValue =
      1u | (1u << 8) | (1u << 10) | (2u << 13) | (1u << 15) | (1u << 16) | (2u << 18) | (2u << 22);
  struct Case {
    const char* name;
    uint64_t probe_tick;  // 0: no edge
  };
  const Case cases[] = {{"no edge", 0}, {"edge at the RA tick", 9}, {"edge at the RC tick", 11}};
  vchip::Tc& tc = chip.tc(0);
  std::vector<std::pair<Cycles, bool>> edges;
  tc.on_tioa_change(0, [&edges](Cycles when, bool level) { edges.emplace_back(when, level); });
  bool tclk0 = false;
  vchip::Event probe("TCLK0 edge", [&] {
    tclk0 = !tclk0;
    tc.drive_tclk(0, tclk0);
  });
  for (const Case& c : cases) {
    wr(tc_reg(0, 0, kCcr), kClkdis);
    wr(tc_reg(0, 0, kCmr), kCmrValue);
    wr(tc_reg(0, 0, kRa), 3u);
    wr(tc_reg(0, 0, kRb), 7u);  // above RC: never reached
    wr(tc_reg(0, 0, kRc), 5u);
    wr(tc_reg(0, 0, kCcr), kClken | kSwtrg);
    const uint64_t start = chip.now() / 8;
    edges.clear();
    // Scheduled now, the edge comes before the compare event of its cycle, which is
    // scheduled only at the compare before it.
    if (c.probe_tick != 0) chip.events().schedule_at(probe, (start + c.probe_tick) * 8);
    run_until((start + 18) * 8);
    const std::vector<std::pair<Cycles, bool>> expected = {
        {(start + 3) * 8, true},   {(start + 5) * 8, false}, {(start + 9) * 8, true},
        {(start + 11) * 8, false}, {(start + 15) * 8, true}, {(start + 17) * 8, false}};
    EXPECT_EQ(edges, expected) << c.name;
    EXPECT_EQ(rd(tc_reg(0, 0, kSr)) & 0xFFu, kCpas | kCpcs | (c.probe_tick != 0 ? kEtrgs : 0u))
        << c.name;
    tclk0 = false;
    tc.drive_tclk(0, false);
  }
}

TEST_F(TcModel, LoopTimerOnTimerClock1CountsPck6AndInterruptsEveryRcPlusOneTicks) {
  struct Case {
    bool pck6_on;
    size_t interrupts_in_10ms;
  };
  for (const Case c : {Case{true, 49}, Case{false, 0}}) {
    SCOPED_TRACE(c.pck6_on ? "PCK6 = MCK/2" : "PCK6 off");
    vchip::Same70 board;
    ScriptedCore board_core;
    board.set_core(&board_core);
    std::vector<Cycles> taken;
    board_core.handlers[16 + 27] = [&] {
      taken.push_back(board.now());
      (void)board.cpu_read(tc_reg(1, 1, kSr), 4);
    };
    board.cpu_write(kPmcPcer0, 1u << 27, 4);
    if (c.pck6_on) {
      board.cpu_write(kPmcPck6, (1u << 4) | 4u, 4);
      board.cpu_write(kPmcScer, 1u << 14, 4);
    }
    board.cpu_write(tc_reg(1, 1, kCmr), 0x4000u, 4);  // TIMER_CLOCK1, CPCTRG
    board.cpu_write(tc_reg(1, 1, kRc), 15000u, 4);
    board.cpu_write(tc_reg(1, 1, kIer), kCpcs, 4);
    board.cpu_write(kNvicIser0, 1u << 27, 4);
    board.cpu_write(tc_reg(1, 1, kCcr), kClken | kSwtrg, 4);
    board.run_for(board.cycles_from_seconds(0.010));
    EXPECT_EQ(taken.size(), c.interrupts_in_10ms);
    for (size_t i = 1; i < taken.size(); ++i)
      EXPECT_EQ(taken[i] - taken[i - 1], 15001u * 2u) << "interval " << i;
  }
}

TEST_F(TcModel, CaptureLoadsRaAndRbInTurnOnTioaEdges) {
  clock_on(24);
  vchip::Tc& tc = chip.tc(0);
  wr(tc_reg(0, 1, kCmr), 0xF0001u);  // TIMER_CLOCK2, RA and RB on every TIOA edge
  wr(tc_reg(0, 1, kCcr), kClken | kSwtrg);
  const Cycles start = chip.now();
  const uint64_t first_tick = start / 8;
  auto count_at = [&](Cycles t) { return static_cast<uint32_t>((t / 8 - first_tick) & 0xFFFFu); };
  auto edge_at = [&](Cycles t, bool level) {
    run_until(t);
    tc.drive_tioa(1, level);
  };

  edge_at(start + 8000, true);
  edge_at(start + 20000, false);
  EXPECT_EQ(rd(tc_reg(0, 1, kSr)) & 0xFFu, kLdras | kLdrbs);
  EXPECT_EQ(rd(tc_reg(0, 1, kSr)) & 0xFFu, 0u) << "reading TC_SR clears the flags";
  EXPECT_EQ(rd(tc_reg(0, 1, kRa)), count_at(start + 8000));
  EXPECT_EQ(rd(tc_reg(0, 1, kRb)), count_at(start + 20000));

  // RA and RB go on taking turns; an RA load over an unread RA is an overrun.
  edge_at(start + 30000, true);
  edge_at(start + 40000, false);
  edge_at(start + 50000, true);
  EXPECT_EQ(rd(tc_reg(0, 1, kSr)) & 0xFFu, kLdras | kLdrbs | kLovrs);
  EXPECT_EQ(rd(tc_reg(0, 1, kRa)), count_at(start + 50000));
  EXPECT_EQ(rd(tc_reg(0, 1, kRb)), count_at(start + 40000));

  // The 16-bit count wraps every 65536 ticks (3.5 ms): COVFS, read once.
  run_until(start + 8 * 0x10000 + 100);
  const uint32_t status = rd(tc_reg(0, 1, kSr));
  EXPECT_EQ(status & kCovfs, kCovfs);
  EXPECT_EQ(status & kClksta, kClksta);
  EXPECT_EQ(rd(tc_reg(0, 1, kSr)) & kCovfs, 0u);
}

TEST_F(TcModel, SyncTriggerStartsTheCaptureChannelsTogether) {
  clock_on(24);
  clock_on(25);
  wr(tc_reg(0, 1, kCmr), 0xF0001u);
  wr(tc_reg(0, 2, kCmr), 0xF0001u);
  wr(tc_reg(0, 1, kCcr), kClken | kSwtrg);
  run_us(10);
  wr(tc_reg(0, 2, kCcr), kClken | kSwtrg);
  EXPECT_NE(chip.tc(0).counter_value(1), chip.tc(0).counter_value(2));
  wr(tc_block_reg(0, kBcr), 1u);
  run_us(777);
  EXPECT_EQ(chip.tc(0).counter_value(1), chip.tc(0).counter_value(2));
  EXPECT_GT(chip.tc(0).counter_value(1), 14000u);
}

// Quadrature decoder on TC2: PHA = TIOA0, PHB = TIOB0, index = TIOB1.
class QuadratureModel : public ModelTest {
 protected:
  void configure(uint32_t bmr) {
    clock_on(47);
    clock_on(48);
    for (unsigned ch : {0u, 1u}) {
      wr(tc_reg(2, ch, kCcr), kClkdis);
      wr(tc_reg(2, ch, kCmr), 0x505u);
    }
    wr(tc_block_reg(2, kBmr), bmr);
    for (unsigned ch : {0u, 1u}) wr(tc_reg(2, ch, kCcr), kClken);
    wr(tc_block_reg(2, kBcr), 1u);
  }
  // Steps the encoder lines through the Gray sequence (A, B) 00 -> 10 -> 11 -> 01.
  void step(int edges) {
    static constexpr bool kA[4] = {false, true, true, false};
    static constexpr bool kB[4] = {false, false, true, true};
    for (int i = 0; i < (edges < 0 ? -edges : edges); ++i) {
      const unsigned next = (state_ + (edges > 0 ? 1u : 3u)) % 4u;
      if (kA[next] != kA[state_]) chip.tc(2).drive_tioa(0, kA[next]);
      if (kB[next] != kB[state_]) chip.tc(2).drive_tiob(0, kB[next]);
      state_ = next;
      run_us(1);
    }
  }
  void index_pulse() {
    chip.tc(2).drive_tiob(1, true);
    run_us(1);
    chip.tc(2).drive_tiob(1, false);
  }
  unsigned state_ = 0;
};

constexpr uint32_t kQdir = 1u << 8, kQdirchg = 1u << 1, kQidx = 1u << 0;

TEST_F(QuadratureModel, CountsEdgesUpOrDownAsTheBlockModeSelects) {
  struct Case {
    const char* name;
    uint32_t bmr;
    int edges;
    uint32_t count;
    bool reverse;
  };
  const Case cases[] = {
      {"both lines counted (EDGPHA): 4 per cycle", 0x1300u, 8, 8, false},
      {"PHA edges only", 0x0300u, 8, 4, false},
      {"backward", 0x1300u, -6, 0xFFFAu, true},
      {"PHA inverted reverses the direction", 0x3300u, 8, 0xFFF8u, true},
      {"PHA and PHB swapped reverses the direction", 0x11300u, 8, 0xFFF8u, true},
  };
  for (const Case& c : cases) {
    configure(c.bmr);
    (void)rd(tc_block_reg(2, kQisr));
    step(c.edges);
    EXPECT_EQ(rd(tc_reg(2, 0, kCv)), c.count) << c.name;
    EXPECT_EQ((rd(tc_block_reg(2, kQisr)) & kQdir) != 0, c.reverse) << c.name;
    wr(tc_block_reg(2, kBmr), 0);
  }
}

TEST_F(QuadratureModel, DirectionChangeFlagIsClearedOnReadAndTheIndexClearsThePosition) {
  configure(0x1300u);
  step(10);
  EXPECT_EQ(rd(tc_block_reg(2, kQisr)) & (kQdir | kQdirchg), 0u);
  step(-3);
  EXPECT_EQ(rd(tc_reg(2, 0, kCv)), 7u);
  EXPECT_EQ(rd(tc_block_reg(2, kQisr)) & (kQdir | kQdirchg), kQdir | kQdirchg);
  EXPECT_EQ(rd(tc_block_reg(2, kQisr)) & (kQdir | kQdirchg), kQdir) << "DIRCHG read once";

  step(5);
  index_pulse();  // forward through the index: position 0, one more turn
  EXPECT_EQ(rd(tc_reg(2, 0, kCv)), 0u);
  EXPECT_EQ(rd(tc_reg(2, 1, kCv)), 1u);
  EXPECT_EQ(rd(tc_block_reg(2, kQisr)) & (kQidx | kQdirchg | kQdir), kQidx | kQdirchg);
  step(-2);
  EXPECT_EQ(rd(tc_reg(2, 0, kCv)), 0xFFFEu);
  index_pulse();  // backward through it
  EXPECT_EQ(rd(tc_reg(2, 0, kCv)), 0u);
  EXPECT_EQ(rd(tc_reg(2, 1, kCv)), 0u);
}

// Waveform actions at the compares, on MCK/8 with WAVSEL UP_RC (RC + 1 ticks a period):
// RA acts on TIOA and RB on TIOB, RC on both and before them on the same tick, TIOB only
// while it is an output (EEVT not TIOB), and CPCSTOP/CPCDIS end the count at RC.
struct CompareActionCase {
  const char* name;
  uint32_t cmr_actions;  // TC_CMR bits besides TCCLKS, WAVSEL and WAVE
  uint32_t ra, rb, rc;
  std::vector<std::tuple<char, uint64_t, bool>> edges;  // (line, tick, level) in order
  bool counts_at_the_end;
  friend void PrintTo(const CompareActionCase& c, std::ostream* os) { *os << c.name; }
};

class TcCompareActions : public TcModel, public ::testing::WithParamInterface<CompareActionCase> {};

TEST_P(TcCompareActions, DriveTioaAndTiobAtTheirTicks) {
  const CompareActionCase& c = GetParam();
  clock_on(23);
  vchip::Tc& tc = chip.tc(0);
  std::vector<std::tuple<char, uint64_t, bool>> edges;
  Cycles start = 0;
  auto record = [&](char line) {
    return [&edges, &start, line](Cycles when, bool level) {
      edges.emplace_back(line, when / 8 - start / 8, level);
    };
  };
  tc.on_tioa_change(0, record('a'));
  tc.on_tiob_change(0, record('b'));
  constexpr uint32_t kMck8UpRcWave = 1u | (2u << 13) | (1u << 15);
  wr(tc_reg(0, 0, kCmr), kMck8UpRcWave | c.cmr_actions);
  wr(tc_reg(0, 0, kRa), c.ra);
  wr(tc_reg(0, 0, kRb), c.rb);
  wr(tc_reg(0, 0, kRc), c.rc);
  edges.clear();
  wr(tc_reg(0, 0, kCcr), kClken | kSwtrg);
  start = chip.now();
  run_until(start + 8 * 12 + 4);
  EXPECT_EQ(edges, c.edges);
  EXPECT_EQ(tc.counting(0), c.counts_at_the_end);
}

constexpr uint32_t kEevtXc0 = 1u << 10, kCpcstop = 1u << 6, kCpcdis = 1u << 7;
constexpr uint32_t acpa(uint32_t a) { return a << 16; }
constexpr uint32_t acpc(uint32_t a) { return a << 18; }
constexpr uint32_t bcpb(uint32_t a) { return a << 24; }
constexpr uint32_t bcpc(uint32_t a) { return a << 26; }
constexpr uint32_t kSet = 1, kClear = 2, kToggle = 3;

INSTANTIATE_TEST_SUITE_P(
    Cases, TcCompareActions,
    ::testing::Values(
        CompareActionCase{"RA sets and RC clears TIOA",
                          acpa(kSet) | acpc(kClear),
                          2,
                          0,
                          5,
                          {{'a', 2, true}, {'a', 5, false}, {'a', 8, true}, {'a', 11, false}},
                          true},
        CompareActionCase{"RC outranks RA on the same tick",
                          acpa(kToggle) | acpc(kSet),
                          4,
                          0,
                          4,
                          {{'a', 4, true}},
                          true},
        CompareActionCase{"RB and RC act on an output TIOB, RC on both lines",
                          kEevtXc0 | acpc(kToggle) | bcpb(kSet) | bcpc(kClear),
                          0,
                          3,
                          5,
                          {{'b', 3, true},
                           {'a', 5, true},
                           {'b', 5, false},
                           {'b', 9, true},
                           {'a', 11, false},
                           {'b', 11, false}},
                          true},
        CompareActionCase{"TIOB as the event input takes no action",
                          acpa(kSet) | bcpb(kSet) | bcpc(kClear),
                          1,
                          3,
                          5,
                          {{'a', 1, true}},
                          true},
        CompareActionCase{"CPCSTOP stops the count at RC",
                          kCpcstop | acpa(kSet) | acpc(kClear),
                          2,
                          0,
                          5,
                          {{'a', 2, true}, {'a', 5, false}},
                          false},
        CompareActionCase{"CPCDIS disables the clock at RC",
                          kCpcdis | acpa(kSet) | acpc(kClear),
                          2,
                          0,
                          5,
                          {{'a', 2, true}, {'a', 5, false}},
                          false}),
    [](const auto& info) { return std::to_string(info.index); });

// CPCSTOP holds the count at RC; when the RC action's observer restarts the channel (its
// TIOA fall drives TIOB, the channel's restarting event), the stop holds the new count.
TEST_F(TcModel, StopAtRcHoldsTheCountAsTheActionsLeaveIt) {
  clock_on(23);
  vchip::Tc& tc = chip.tc(0);
  bool restart_at_rc = false;
  tc.on_tioa_change(0, [&](Cycles, bool level) {
    if (!level && restart_at_rc) tc.drive_tiob(0, true);
  });
  // MCK/8, UP_RC, EEVT = TIOB rising with ENETRG, CPCSTOP, TIOA set at RA, cleared at RC.
  constexpr uint32_t kPulseMode =
      1u | (1u << 6) | (1u << 8) | (1u << 12) | (2u << 13) | (1u << 15) | (1u << 16) | (2u << 18);
  for (const bool restarts : {false, true}) {
    SCOPED_TRACE(restarts ? "restarted by the observer" : "no restart");
    restart_at_rc = restarts;
    tc.drive_tiob(0, false);
    wr(tc_reg(0, 0, kCmr), kPulseMode);
    wr(tc_reg(0, 0, kRa), 2);
    wr(tc_reg(0, 0, kRc), 5);
    wr(tc_reg(0, 0, kCcr), kClken | kSwtrg);
    run_until(chip.now() + 8 * 20);
    EXPECT_FALSE(tc.counting(0));
    EXPECT_FALSE(tc.tioa(0));
    EXPECT_EQ(rd(tc_reg(0, 0, kCv)), restarts ? 0u : 5u);
  }
}

// An external event on TIOB raises its interrupt at the edge, whether or not it also
// restarts the count (ENETRG); reading TC_SR lowers the line.
TEST_F(TcModel, ExternalEventInterruptIsRaisedAtTheEdgeWithOrWithoutARestart) {
  clock_on(23);
  vchip::Tc& tc = chip.tc(0);
  constexpr uint32_t kEventMode = 1u | (1u << 8) | (1u << 15);  // MCK/8, EEVT = TIOB rising
  constexpr uint32_t kEnetrg = 1u << 12;
  for (const bool restarts : {false, true}) {
    SCOPED_TRACE(restarts ? "ENETRG" : "no ENETRG");
    wr(tc_reg(0, 0, kCcr), kClkdis);
    wr(tc_reg(0, 0, kCmr), kEventMode | (restarts ? kEnetrg : 0u));
    wr(tc_reg(0, 0, kCcr), kClken);
    wr(tc_reg(0, 0, kIer), kEtrgs);
    tc.drive_tiob(0, false);
    (void)rd(tc_reg(0, 0, kSr));
    ASSERT_FALSE(chip.nvic().line(23));
    tc.drive_tiob(0, true);
    EXPECT_TRUE(chip.nvic().line(23));
    EXPECT_EQ(tc.counting(0), restarts);
    EXPECT_EQ(rd(tc_reg(0, 0, kSr)) & 0xFFu, kEtrgs);
    EXPECT_FALSE(chip.nvic().line(23));
    wr(tc_reg(0, 0, kIdr), kEtrgs);
  }
}

// TIOA0 and TIOA1 as each other's external event (XC0 = TIOA1, XC1 = TIOA0 in TC_BMR),
// each edge toggling the other's TIOA: a one-way chain passes the edge on once, a loop
// stops the run.
TEST_F(TcModel, TioaEdgesPassAlongAChainAndALoopOfThemStopsTheRun) {
  // Waveform on MCK/8, EEVT on both edges of XCn (n given), AEEVT and ASWTRG toggle.
  constexpr uint32_t kToggledBySwtrg = 1u | (1u << 15) | (3u << 22);
  auto toggling_on_edges_of = [](uint32_t xc) {
    return kToggledBySwtrg | (3u << 8) | ((xc + 1) << 10) | (3u << 20);
  };
  struct Case {
    const char* what;
    bool loop;  // channel 0 takes TIOA1's edges too
  };
  for (const Case c : {Case{"one-way chain", false}, Case{"loop", true}}) {
    SCOPED_TRACE(c.what);
    vchip::Same70 board;
    board.cpu_write(kPmcPcer0, (1u << 23) | (1u << 24), 4);
    board.cpu_write(tc_block_reg(0, kBmr), 2u | (2u << 2), 4);  // XC0 = TIOA1, XC1 = TIOA0
    board.cpu_write(tc_reg(0, 0, kCmr), c.loop ? toggling_on_edges_of(0) : kToggledBySwtrg, 4);
    board.cpu_write(tc_reg(0, 1, kCmr), toggling_on_edges_of(1), 4);
    std::string stopped;
    try {
      board.cpu_write(tc_reg(0, 0, kCcr), kClken | kSwtrg, 4);
    } catch (const vchip::RunStopped& stop) {
      stopped = stop.what();
    }
    if (c.loop) {
      EXPECT_NE(stopped.find("clock each other in a loop"), std::string::npos) << stopped;
    } else {
      EXPECT_EQ(stopped, "");
      EXPECT_TRUE(board.tc(0).tioa(0));
      EXPECT_TRUE(board.tc(0).tioa(1)) << "toggled by TIOA0's rise";
    }
  }
}

TEST_F(TcModel, WriteProtectionStopsWritesToTheProtectedRegisters) {
  clock_on(23);
  wr(tc_block_reg(0, kTcWpmr), 0x54494D01u);
  struct Case {
    uint32_t address;
    const char* name;
  };
  for (const Case& c : {Case{tc_reg(0, 0, kCmr), "TC_CMR0"}, Case{tc_reg(0, 0, kRa), "TC_RA0"},
                        Case{tc_reg(0, 0, kRc), "TC_RC0"}, Case{tc_block_reg(0, kBmr), "TC_BMR"}}) {
    const std::string message = stop_message_of([&] { wr(c.address, 0x8000u); });
    EXPECT_NE(message.find(c.name), std::string::npos) << message;
    EXPECT_NE(message.find("write-protected"), std::string::npos) << message;
  }
  // Control and interrupt registers stay writable.
  EXPECT_EQ(stop_message_of([&] {
              wr(tc_reg(0, 0, kCcr), kClken | kSwtrg);
              wr(tc_reg(0, 0, kIer), kCpcs);
            }),
            "");
  wr(tc_block_reg(0, kTcWpmr), 0x54494D00u);
  EXPECT_EQ(stop_message_of([&] { wr(tc_reg(0, 0, kRc), 5u); }), "");
  EXPECT_NE(stop_message_of([&] { wr(tc_block_reg(0, kTcWpmr), 0x12345601u); }).find("key"),
            std::string::npos);
}

TEST_F(TcModel, ChannelRegistersNeedTheChannelsOwnClock) {
  clock_on(23);
  wr(tc_reg(0, 0, kRc), 4u);
  const std::string message = stop_message_of([&] { wr(tc_reg(0, 1, kRc), 4u); });
  EXPECT_NE(message.find("TC0 channel 1"), std::string::npos) << message;
  EXPECT_NE(message.find("id 24"), std::string::npos) << message;
}

}  // namespace
}  // namespace vchip_models_test
