// The virtual GMAC timestamp unit and watchdog against the chip's documented behaviour:
// the timer's increment with its sub-nanosecond accumulator, the comparison instant,
// the mask register's software trigger, read-to-clear status, and the watchdog's count,
// restart, window, interrupt and one-time mode register.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "same70.h"

namespace {

using vchip::Cycles;
using vchip::Gmac;
using vchip::Wdt;

constexpr unsigned kGmacIrq = 39;
constexpr unsigned kWdtIrq = 4;
constexpr uint32_t kIsr = 0x024, kIer = 0x028, kIdr = 0x02C, kImr = 0x030;
constexpr uint32_t kNsc = 0x0DC, kScl = 0x0E0, kTisubn = 0x1BC, kTsl = 0x1D0, kTn = 0x1D4,
                   kTi = 0x1DC;
constexpr uint32_t kCompareBit = 1u << 29;
constexpr uint32_t kWdtCr = 0x0, kWdtMr = 0x4, kWdtSr = 0x8;

std::string stop_message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const vchip::RunStopped& stopped) {
    return stopped.what();
  }
  return "";
}

// Registers are written through the model itself, so no access cost moves time and every
// instant below is exact.
class GmacModel : public ::testing::Test {
 protected:
  GmacModel() : gmac(chip.gmac()) {
    chip.pmc().write(0x100, 1u << (kGmacIrq - 32), 4);  // PMC_PCER1: GMAC clock on
  }
  void start_timer(uint32_t tisubn = 0xAAAB, uint32_t cns = 6) {
    gmac.write(kTisubn, tisubn, 4);
    gmac.write(kTi, cns, 4);
  }
  void arm(uint32_t seconds, uint32_t nanoseconds) {
    gmac.write(kNsc, nanoseconds >> 8, 4);
    gmac.write(kScl, seconds, 4);
  }
  bool compare_flag() const { return (gmac.interrupt_status_peek() & kCompareBit) != 0; }

  vchip::Same70 chip;
  Gmac& gmac;
};

// 6 ns + 43691/65536 ns per cycle: the carry of the 16-bit accumulator adds the 7th ns.
TEST_F(GmacModel, TimerAdvancesByTheIncrementWithTheSubNanosecondCarry) {
  start_timer();
  struct Case {
    Cycles cycles;
    uint64_t total_ns;
  };
  const Case cases[] = {
      {1, 6},        // 43691 / 65536 < 1: no carry yet
      {2, 13},       // 87382 / 65536 = 1.33: first carry
      {3, 20},       // 131073 / 65536 = 2.00002
      {1000, 6666},  // 6000 + floor(43691000 / 65536) = 6000 + 666
      // One second of MCK: 9e8 + floor(43691 * 1.5e8 / 65536) = 1000000762 ns, so the
      // chip's clock runs 762 ns per second fast with these settings.
      {150000000, 1000000762},
  };
  Cycles start = chip.now();
  for (const Case& c : cases) {
    chip.run_until(start + c.cycles);
    EXPECT_EQ(gmac.timer_total_ns(), c.total_ns) << "after " << c.cycles << " cycles";
  }
  EXPECT_EQ(gmac.read(kTsl, 4), 1u);
  EXPECT_EQ(gmac.read(kTn, 4), 762u);
}

TEST_F(GmacModel, TimerStandsStillUntilItsIncrementIsWritten) {
  chip.run_for(1000);
  EXPECT_EQ(gmac.timer_total_ns(), 0u);
  start_timer();
  chip.run_for(150);
  EXPECT_EQ(gmac.timer_total_ns(), 1000u);  // 150 * 6.6667
}

TEST_F(GmacModel, NanosecondsRollOverIntoSecondsAtOneBillion) {
  start_timer();
  const Cycles carry = gmac.cycle_when_timer_reaches(1000000000u);
  chip.run_until(carry - 1);
  EXPECT_EQ(gmac.read(kTsl, 4), 0u);
  EXPECT_GT(gmac.read(kTn, 4), 999999990u);
  chip.run_until(carry);
  EXPECT_EQ(gmac.read(kTsl, 4), 1u);
  EXPECT_LT(gmac.read(kTn, 4), 7u);
}

// TSL and TN reads take the count apart in their own way (from the second the count is
// in); they must show timer_total_ns() at every instant, through second boundaries and
// across increment changes, including a timer stopped and started again mid-second.
TEST_F(GmacModel, RegisterReadsShowTheCountThroughSecondsAndIncrementChanges) {
  struct Step {
    uint32_t tisubn, cns;  // written before the step's reads
    uint64_t until_ns;     // reads up to this count, and just around it
  };
  const Step steps[] = {
      {0xAAAB, 6, 1000000000u},    // the start-up increment, to the first carry
      {0x0001, 6, 1600000000u},    // nearly the same increment, mid-second
      {0xFFFF, 255, 3000000000u},  // the largest increment, across two seconds
      {0x0000, 0, 0},              // stopped: the count stands where it is
      {0x8000, 0, 4000000000u},    // half a nanosecond a cycle, onto a second boundary
  };
  auto expect_reads_show_the_count = [&](const char* where) {
    const uint64_t total = gmac.timer_total_ns();
    const uint32_t seconds = gmac.read(kTsl, 4);
    const uint32_t nanoseconds = gmac.read(kTn, 4);
    EXPECT_EQ(uint64_t{seconds} * 1000000000u + nanoseconds, total)
        << where << " at cycle " << chip.now();
  };
  for (const Step& step : steps) {
    gmac.write(kTisubn, step.tisubn, 4);
    gmac.write(kTi, step.cns, 4);
    expect_reads_show_the_count("after the increment write");
    if (step.until_ns == 0) {
      const uint64_t before = gmac.timer_total_ns();
      chip.run_for(1000000);
      EXPECT_EQ(gmac.timer_total_ns(), before);
      expect_reads_show_the_count("stopped");
      continue;
    }
    const Cycles target = gmac.cycle_when_timer_reaches(step.until_ns);
    for (int i = 0; i < 16 && chip.now() + 1 < target; ++i) {
      chip.run_until(chip.now() + (target - chip.now()) / 3);
      expect_reads_show_the_count("on the way");
    }
    for (const Cycles at : {target - 1, target, target + 1}) {
      chip.run_until(at);
      expect_reads_show_the_count("around the target");
    }
  }
  EXPECT_EQ(gmac.read(kTsl, 4), 4u);
}

TEST_F(GmacModel, ComparisonMatchesWhenTheCountEntersThe256nsWindow) {
  start_timer();
  gmac.write(kIer, kCompareBit, 4);
  chip.nvic().set_enabled(kGmacIrq, false);
  arm(0, 1000000);  // 1 ms: NSC = 3906, window starts at 999936 ns
  const Cycles expected = gmac.cycle_when_timer_reaches(3906u * 256u);
  EXPECT_EQ(gmac.compare_match_cycle(), expected);
  chip.run_until(expected - 1);
  EXPECT_FALSE(compare_flag());
  EXPECT_FALSE(chip.nvic().line(kGmacIrq));
  chip.run_until(expected);
  EXPECT_TRUE(compare_flag());
  EXPECT_TRUE(chip.nvic().line(kGmacIrq));
  EXPECT_EQ(gmac.compare_matches(), 1u);
  // Reading the status clears it and drops the line; the passed comparison does not
  // match again.
  EXPECT_EQ(gmac.read(kIsr, 4), kCompareBit);
  EXPECT_FALSE(chip.nvic().line(kGmacIrq));
  chip.run_for(300000000);
  EXPECT_EQ(gmac.read(kIsr, 4), 0u);
  EXPECT_EQ(gmac.compare_matches(), 1u);
}

TEST_F(GmacModel, ComparisonBehindTheCountNeverMatches) {
  start_timer();
  chip.run_until(gmac.cycle_when_timer_reaches(5000000));
  arm(0, 2000000);
  EXPECT_EQ(gmac.compare_match_cycle(), vchip::kNever);
  chip.run_for(2 * 150000000);
  EXPECT_EQ(gmac.compare_matches(), 0u);
}

TEST_F(GmacModel, ComparisonWrittenOntoThePresentWindowMatchesAtOnce) {
  start_timer();
  chip.run_until(gmac.cycle_when_timer_reaches(7000000 - 100));
  arm(0, 7000000);  // the count is inside [6999808, 7000064) already
  EXPECT_TRUE(compare_flag());
}

TEST_F(GmacModel, ComparisonSecondsAndNanosecondsBothCount) {
  start_timer();
  arm(2, 500000000);  // second 2, 0.5 s
  chip.run_until(gmac.cycle_when_timer_reaches(500000000u));
  EXPECT_FALSE(compare_flag());  // right nanoseconds, wrong second
  chip.run_until(gmac.compare_match_cycle());
  EXPECT_TRUE(compare_flag());
  EXPECT_EQ(gmac.timer_seconds(), 2u);
  EXPECT_EQ(gmac.timer_nanoseconds() >> 8, 500000000u >> 8);
}

TEST_F(GmacModel, WritingTheMaskRegisterSetsStatusBitsButNotTheMask) {
  const uint32_t mask_at_reset = gmac.read(kImr, 4);
  EXPECT_EQ(mask_at_reset, 0x07FFFFFFu);
  gmac.write(kIdr, kCompareBit, 4);  // masked: the bit is set, the line stays low
  gmac.write(kImr, kCompareBit, 4);
  EXPECT_TRUE(compare_flag());
  EXPECT_FALSE(chip.nvic().line(kGmacIrq));
  EXPECT_EQ(gmac.read(kImr, 4), mask_at_reset | kCompareBit);
  gmac.write(kIer, kCompareBit, 4);  // unmasking raises the line for the pending bit
  EXPECT_TRUE(chip.nvic().line(kGmacIrq));
  EXPECT_EQ(gmac.read(kImr, 4), mask_at_reset & ~kCompareBit);
  EXPECT_EQ(gmac.read(kIsr, 4), kCompareBit);
  EXPECT_FALSE(chip.nvic().line(kGmacIrq));
  EXPECT_EQ(gmac.software_triggers(), 1u);
}

TEST_F(GmacModel, UnmodelledRegistersAndSettingsStopTheRun) {
  EXPECT_NE(stop_message_of([&] { gmac.write(kTsl, 5, 4); }).find("GMAC_TSL"), std::string::npos);
  EXPECT_NE(stop_message_of([&] { gmac.write(kTi, 0x00010206, 4); }).find("ACNS/NIT"),
            std::string::npos);
  EXPECT_NE(stop_message_of([&] { gmac.write(kTisubn, 0xAB000000u, 4); }).find("bits 0..15"),
            std::string::npos);
  EXPECT_NE(stop_message_of([&] { (void)gmac.read(0x000, 4); }).find("GMAC_NCR"),
            std::string::npos);
}

// The timer registers take their own path to the value; a narrow read of them stops the
// run as it does for any other register, naming the register and the width.
TEST_F(GmacModel, NarrowReadsStopTheRun) {
  start_timer();
  struct Case {
    uint32_t offset;
    unsigned bytes;
    const char* name;
  };
  const Case cases[] = {
      {kTsl, 1, "1-byte read of GMAC_TSL"},
      {kTn, 2, "2-byte read of GMAC_TN"},
      {kImr, 2, "2-byte read of GMAC_IMR"},
  };
  for (const Case& c : cases)
    EXPECT_NE(stop_message_of([&] { (void)gmac.read(c.offset, c.bytes); }).find(c.name),
              std::string::npos)
        << c.name;
}

TEST_F(GmacModel, AccessWithTheClockOffStopsTheRun) {
  chip.pmc().write(0x104, 1u << (kGmacIrq - 32), 4);  // PMC_PCDR1
  EXPECT_NE(stop_message_of([&] { (void)chip.cpu_read(0x40050000u + kTn, 4); }).find("clock"),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------

class WdtModel : public ::testing::Test {
 protected:
  WdtModel() : wdt(chip.wdt()), tick(wdt.cycles_per_tick()) {}
  bool underflow() const { return (wdt.status_peek() & Wdt::kUnderflowBit) != 0; }

  vchip::Same70 chip;
  Wdt& wdt;
  Cycles tick;
};

TEST_F(WdtModel, OneCountIs128SlowClockPeriods) {
  EXPECT_EQ(tick, 585938u);  // 150 MHz * 128 / 32768 = 585937.5, rounded
}

// The scheduler's mode: WDV 1, WDFIEN, no reset, WDD 0xFFF.
TEST_F(WdtModel, ExpiryOneCountAfterTheModeWriteRaisesTheInterrupt) {
  const Cycles start = chip.now();
  wdt.write(kWdtMr, 0x0FFF1001, 4);
  EXPECT_EQ(wdt.next_expiry_cycle(), start + tick);
  chip.run_until(start + tick - 1);
  EXPECT_FALSE(underflow());
  EXPECT_EQ(wdt.counter_value(), 1u);
  chip.run_until(start + tick);
  EXPECT_TRUE(underflow());
  EXPECT_TRUE(chip.nvic().line(kWdtIrq));
  // Reading the status clears it and the line; the counter has reloaded.
  EXPECT_EQ(wdt.read(kWdtSr, 4), Wdt::kUnderflowBit);
  EXPECT_FALSE(chip.nvic().line(kWdtIrq));
  EXPECT_EQ(wdt.read(kWdtSr, 4), 0u);
  EXPECT_EQ(wdt.next_expiry_cycle(), start + 2 * tick);
}

TEST_F(WdtModel, RestartPostponesExpiryByAWholeCount) {
  wdt.write(kWdtMr, 0x0FFF1001, 4);
  for (int restart = 0; restart < 10; ++restart) {
    chip.run_for(tick / 4);  // 1 ms, as the scheduler's groups restart it
    wdt.write(kWdtCr, 0xA5000001, 4);
  }
  EXPECT_EQ(wdt.expiries(), 0u);
  EXPECT_EQ(wdt.restarts(), 10u);
  const Cycles last_restart = chip.now();
  chip.run_until(last_restart + tick);
  EXPECT_EQ(wdt.expiries(), 1u);
}

TEST_F(WdtModel, ExpiryWithoutWdfienSetsTheFlagOnly) {
  wdt.write(kWdtMr, 0x0FFF0001, 4);
  chip.run_for(tick);
  EXPECT_TRUE(underflow());
  EXPECT_FALSE(chip.nvic().line(kWdtIrq));
}

TEST_F(WdtModel, RestartAboveTheWindowIsAnErrorAndDoesNotRestart) {
  // WDV 10, WDD 5: a restart is accepted only once the counter has come down to 5.
  wdt.write(kWdtMr, 0x00051000 | 10, 4);
  const Cycles start = chip.now();
  chip.run_for(2 * tick);
  wdt.write(kWdtCr, 0xA5000001, 4);
  EXPECT_EQ(wdt.status_peek(), Wdt::kErrorBit);
  EXPECT_TRUE(chip.nvic().line(kWdtIrq));
  EXPECT_EQ(wdt.next_expiry_cycle(), start + 10 * tick);
  chip.run_until(start + 6 * tick);
  wdt.write(kWdtCr, 0xA5000001, 4);  // counter 4: accepted
  EXPECT_EQ(wdt.window_errors(), 1u);
  EXPECT_EQ(wdt.next_expiry_cycle(), chip.now() + 10 * tick);
}

TEST_F(WdtModel, MisuseStopsTheRun) {
  struct Case {
    const char* what;
    std::function<void(vchip::Same70&)> action;
    const char* message;
  };
  const Case cases[] = {
      {"second mode write",
       [](vchip::Same70& c) {
         c.wdt().write(kWdtMr, 0x0FFF1001, 4);
         c.wdt().write(kWdtMr, 0x00008000, 4);
       },
       "second time"},
      {"restart without the key", [](vchip::Same70& c) { c.wdt().write(kWdtCr, 0x00000001, 4); },
       "key"},
      {"expiry with reset enabled",
       [](vchip::Same70& c) {
         c.wdt().write(kWdtMr, 0x0FFF3001, 4);
         c.run_for(c.wdt().cycles_per_tick());
       },
       "resets"},
      // The reset value: 16 s, reset enabled.
      {"reset value left in place", [](vchip::Same70& c) { c.run_for(0xFFFull * 585938u); },
       "resets"},
  };
  for (const Case& c : cases) {
    vchip::Same70 fresh;
    EXPECT_NE(stop_message_of([&] { c.action(fresh); }).find(c.message), std::string::npos)
        << c.what;
  }
}

TEST_F(WdtModel, DisabledWatchdogNeverExpires) {
  wdt.write(kWdtMr, 0x00008000, 4);
  chip.run_for(20ull * 150000000);
  EXPECT_EQ(wdt.expiries(), 0u);
}

}  // namespace
