// A free-running clock on a TCLK pin, counted from time: the conversion-pulse channel
// (TC0 ch0, restarted by a rising TIOB0, TIOA0 set at RA 3 and cleared at RC 4, where it
// stops) must pulse on exactly the counted edges a clock driven edge by edge would give.
#include <string>
#include <vector>

#include "model_test.h"

namespace vchip_models_test {
namespace {

using vchip::Cycles;

constexpr uint32_t kPulseMode = 0x00A9D14Eu;  // XC1, CLKI, CPCSTOP, TIOB trigger, UP_RC
constexpr uint32_t kClki = 1u << 3;
constexpr Cycles kHalf = 6;  // a 12.5 MHz TCLK1

class FreeRunningTclk : public ModelTest {
 protected:
  FreeRunningTclk() {
    clock_on(23);
    chip.tc(0).clock_tclk(1, kHalf);
    chip.tc(0).on_tioa_change(
        0, [this](Cycles when, bool level) { (level ? rises_ : falls_).push_back(when); });
  }
  void set_up_channel(uint32_t mode) {
    wr(tc_reg(0, 0, kCmr), mode);
    wr(tc_reg(0, 0, kRa), 3u);
    wr(tc_reg(0, 0, kRc), 4u);
    wr(tc_reg(0, 0, kCcr), kClken);
  }
  // The nth counted edge after `t` (not the one at `t`): rising edges at the odd
  // multiples of the half period, falling ones at the even multiples.
  static Cycles counted_edge_after(Cycles t, unsigned n, bool falling) {
    const Cycles phase = falling ? 0 : kHalf;
    const Cycles first = (t + 2 * kHalf - phase) / (2 * kHalf) * (2 * kHalf) + phase;
    return first + (n - 1) * 2 * kHalf;
  }
  std::vector<Cycles> rises_, falls_;
};

TEST_F(FreeRunningTclk, PulsesOnTheThirdAndFourthCountedEdgeAfterEachTrigger) {
  struct Case {
    const char* what;
    bool falling;        // CLKI: the falling edges are counted
    Cycles trigger_mod;  // the trigger's position within a clock period
  };
  const Case cases[] = {
      {"falling edges, trigger between edges", true, 5},
      {"falling edges, trigger on a counted edge", true, 0},
      {"falling edges, trigger on an uncounted edge", true, kHalf},
      {"rising edges, trigger between edges", false, 1},
      {"rising edges, trigger on a counted edge", false, kHalf},
  };
  Cycles base = 12000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_up_channel(c.falling ? kPulseMode : kPulseMode & ~kClki);
    const Cycles trigger = base + c.trigger_mod;
    run_until(trigger);
    ASSERT_EQ(chip.now(), trigger);
    rises_.clear();
    falls_.clear();
    chip.tc(0).drive_tiob(0, true);
    EXPECT_TRUE(chip.tc(0).counting(0));
    // Mid-count the counter shows the counted edges so far.
    run_until(counted_edge_after(trigger, 2, c.falling));
    EXPECT_EQ(chip.tc(0).counter_value(0), 2u);
    run_until(trigger + 200);
    ASSERT_EQ(rises_.size(), 1u);
    ASSERT_EQ(falls_.size(), 1u);
    EXPECT_EQ(rises_[0], counted_edge_after(trigger, 3, c.falling));
    EXPECT_EQ(falls_[0], counted_edge_after(trigger, 4, c.falling));
    EXPECT_FALSE(chip.tc(0).counting(0)) << "stopped at RC";
    EXPECT_EQ(chip.tc(0).counter_value(0), 4u);
    chip.tc(0).drive_tiob(0, false);
    base += 6000;
  }
}

// Every pulse syncs over the same ticks of the same count; a compare written between the
// pulses changes what the next one does and shows, whether or not it moves the count.
TEST_F(FreeRunningTclk, ACompareWrittenBetweenPulsesActsOnTheNextPulse) {
  constexpr uint32_t kCpas = 1u << 2, kCpbs = 1u << 3, kCpcs = 1u << 4, kEtrgs = 1u << 7;
  struct Case {
    const char* what;
    uint32_t offset, value;
    uint32_t flags_at_tick3, flags_at_end;
    std::vector<unsigned> rise_edges, fall_edges;  // counted edges after the trigger
  };
  const Case cases[] = {
      {"as set up", kRa, 3u, kEtrgs | kCpas, kCpcs, {3}, {4}},
      {"RA moved up past RC", kRa, 5u, kEtrgs, kCpcs, {}, {}},
      {"RA moved down", kRa, 2u, kEtrgs | kCpas, kCpcs, {2}, {4}},
      {"RB written onto RA's tick", kRb, 3u, kEtrgs | kCpas | kCpbs, kCpcs, {3}, {4}},
      {"RC moved up", kRc, 6u, kEtrgs | kCpas, kCpcs, {3}, {6}},
      {"RC moved down onto RA, which it outranks", kRc, 3u, kEtrgs | kCpas | kCpcs, 0u, {}, {}},
  };
  auto pulse = [this](Cycles trigger) {
    run_until(trigger);
    rises_.clear();
    falls_.clear();
    chip.tc(0).drive_tiob(0, true);
  };
  Cycles trigger = 12005;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_up_channel(kPulseMode);
    for (int warm_up = 0; warm_up < 2; ++warm_up, trigger += 600) {
      pulse(trigger);
      run_until(trigger + 200);
      chip.tc(0).drive_tiob(0, false);
    }
    (void)rd(tc_reg(0, 0, kSr));
    wr(tc_reg(0, 0, c.offset), c.value);
    pulse(trigger);
    run_until(counted_edge_after(trigger, 3, true));
    // Read at this very cycle (a bus access ends a tick or more later).
    EXPECT_EQ(chip.tc(0).channel_read(0, kSr).value_or(0) & 0xFFu, c.flags_at_tick3);
    run_until(trigger + 200);
    EXPECT_EQ(rd(tc_reg(0, 0, kSr)) & 0xFFu, c.flags_at_end);
    std::vector<Cycles> rises, falls;
    for (unsigned n : c.rise_edges) rises.push_back(counted_edge_after(trigger, n, true));
    for (unsigned n : c.fall_edges) falls.push_back(counted_edge_after(trigger, n, true));
    EXPECT_EQ(rises_, rises);
    EXPECT_EQ(falls_, falls);
    chip.tc(0).drive_tiob(0, false);
    wr(tc_reg(0, 0, kRb), 0u);
    trigger += 600;
  }
}

// The pin's declaration can change under a channel that counts it: from then on the
// channel counts the driven edges, or the clock's edges from time.
TEST_F(FreeRunningTclk, ChannelCountingTheTclkFollowsADeclarationMadeWhileItCounts) {
  wr(tc_reg(0, 0, kCmr), 6u);  // capture mode on XC1 = TCLK1, rising edges
  wr(tc_reg(0, 0, kCcr), kClken | kSwtrg);
  vchip::Tc& tc = chip.tc(0);
  run_until(chip.now() + 100);
  tc.clock_tclk(1, 0);
  const uint32_t at_release = tc.counter_value(0);
  EXPECT_GT(at_release, 0u) << "counted from time until now";
  run_until(chip.now() + 100);
  EXPECT_EQ(tc.counter_value(0), at_release) << "no edge driven";
  for (int edge = 0; edge < 3; ++edge) {
    tc.drive_tclk(1, true);
    tc.drive_tclk(1, false);
  }
  EXPECT_EQ(tc.counter_value(0), at_release + 3);
  tc.clock_tclk(1, kHalf);
  run_until(chip.now() + 20 * kHalf);
  EXPECT_EQ(tc.counter_value(0), at_release + 13) << "ten periods of the clock";
}

TEST_F(FreeRunningTclk, EdgeByEdgeDrivingAndEdgeEventsOfTheRunningClockStopTheRun) {
  set_up_channel(kPulseMode);
  EXPECT_THROW(chip.tc(0).drive_tclk(1, true), vchip::RunStopped);
  // EEVT = XC1, which is TCLK1 with TC_BMR at reset.
  EXPECT_THROW(wr(tc_reg(0, 0, kCmr), kPulseMode | (2u << 10)), vchip::RunStopped);
}

}  // namespace
}  // namespace vchip_models_test
