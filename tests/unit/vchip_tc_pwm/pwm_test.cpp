// The PWM model against the chip's documented behaviour, configured as the motor
// controller (PWM0: clock A 50 MHz, a left-aligned pulse channel and three centre-aligned
// phase channels) and the LED (PWM1: synchronous channels on MCK/1024) configure it.
#include <string>
#include <utility>
#include <vector>

#include "model_test.h"

namespace vchip_models_test {
namespace {

using vchip::Cycles;

constexpr Cycles kCyclesPerCount = 3;  // clock A = MCK / 3 = 50 MHz

class PwmModel : public ModelTest {
 protected:
  PwmModel() { clock_on(31); }

  // The motor controller's channels: 0 left-aligned, period 2000; 1..3 centre-aligned,
  // period 1000; all 40 us.  Returns the cycle of the PWM_ENA write.
  Cycles start_motor_channels(uint32_t pulse_duty) {
    wr(pwm_reg(0, kPwmClk), 0x3u);
    wr(pwm_reg(0, kPwmDis), 0xFu);
    wr(pwm_ch_reg(0, 0, kPwmCmr), 0x0Bu);
    wr(pwm_ch_reg(0, 0, kPwmCprd), 2000u);
    wr(pwm_ch_reg(0, 0, kPwmCdty), pulse_duty);
    for (unsigned ch = 1; ch <= 3; ++ch) {
      wr(pwm_ch_reg(0, ch, kPwmCmr), 0x10Bu);
      wr(pwm_ch_reg(0, ch, kPwmCprd), 1000u);
      wr(pwm_ch_reg(0, ch, kPwmCdty), 1000u);
    }
    wr(pwm_reg(0, kPwmEna), 0xFu);
    return chip.now();
  }
};

TEST_F(PwmModel, ChannelsEnabledTogetherInterrupt25TimesPerMillisecond) {
  std::vector<vchip::Pwm::Period> periods[4];
  for (unsigned ch = 0; ch < 4; ++ch)
    chip.pwm(0).on_period(
        ch, [&periods, ch](const vchip::Pwm::Period& p) { periods[ch].push_back(p); });
  unsigned interrupts = 0;
  on_irq(31, [&] {
    ++interrupts;
    EXPECT_EQ(rd(pwm_reg(0, kPwmIsr1)), 0xFu) << "every channel's counter event";
  });
  const Cycles enabled_at = start_motor_channels(50);
  (void)rd(pwm_reg(0, kPwmIsr1));
  enable_irq(31);
  wr(pwm_reg(0, kPwmIer1), 1u << 2);
  run_us(1000);
  EXPECT_EQ(interrupts, 25u);
  for (unsigned ch = 0; ch < 4; ++ch) {
    ASSERT_EQ(periods[ch].size(), 26u) << "channel " << ch;
    for (size_t k = 0; k < periods[ch].size(); ++k) {
      EXPECT_EQ(periods[ch][k].start_cycles, enabled_at + 6000 * k) << "channel " << ch;
      EXPECT_EQ(periods[ch][k].period_cycles, 6000u);
    }
  }
  EXPECT_EQ(rd(pwm_reg(0, kPwmSr)), 0xFu);
}

// ISR1 takes the counter events of the channels enabled at the time: a disabled channel's
// stop, and its own period from a later enable; CES on a centre-aligned channel adds the
// half-period event from the next period start.
TEST_F(PwmModel, CounterEventsFollowTheChannelsEnabledAtTheTime) {
  const Cycles t0 = start_motor_channels(50);
  wr(pwm_ch_reg(0, 2, kPwmCmr), 0x10Bu | (1u << 10));  // CES
  auto isr1_at = [&](Cycles when) {
    run_until(when);
    return rd(pwm_reg(0, kPwmIsr1));
  };
  EXPECT_EQ(isr1_at(t0 + 3100), 0u) << "CES waits for the next period";
  EXPECT_EQ(isr1_at(t0 + 6100), 0xFu);
  EXPECT_EQ(isr1_at(t0 + 9100), 1u << 2);
  wr(pwm_reg(0, kPwmDis), 1u << 1);
  EXPECT_EQ(isr1_at(t0 + 12100), 0xDu);
  wr(pwm_reg(0, kPwmEna), 1u << 1);
  const Cycles restarted = chip.now();
  EXPECT_EQ(isr1_at(t0 + 15100), 1u << 2);
  EXPECT_EQ(isr1_at(t0 + 18100), 0xDu);
  EXPECT_EQ(isr1_at(restarted + 6000), 1u << 1);
}

// Ties run in scheduling order, and each channel's boundary event is scheduled in its own
// run: what channel 1's observer schedules for the next boundary runs between channels 1
// and 2 there (one event for channels in step would run it after both).
TEST_F(PwmModel, ObserverEventDueAtTheNextBoundaryRunsBetweenTheChannels) {
  std::vector<std::string> order;
  vchip::Event marker("test marker", [&] { order.push_back("marker"); });
  bool asked = false;
  for (unsigned ch = 1; ch <= 2; ++ch) {
    chip.pwm(0).on_period(ch, [&, ch](const vchip::Pwm::Period& p) {
      order.push_back("period " + std::to_string(ch));
      if (ch != 1 || asked) return;
      asked = true;
      chip.events().schedule_at(marker, p.start_cycles + p.period_cycles);
    });
  }
  const Cycles enabled_at = start_motor_channels(50);
  run_until(enabled_at + 6000);
  EXPECT_EQ(order,
            (std::vector<std::string>{"period 1", "period 2", "period 1", "marker", "period 2"}));
}

TEST_F(PwmModel, OutputLevelsFollowPolarityAlignmentAndDuty) {
  struct Case {
    const char* name;
    uint32_t cmr, cprd, cdty;
    Cycles tau;  // MCK cycles into the first period
    bool pwmh, pwml;
    Cycles pwmh_high_cycles;
  };
  const Case cases[] = {
      {"left, CPOL clear: PWML high for the first CDTY counts", 0x0B, 2000, 50, 0, false, true,
       5850},
      {"left, CPOL clear, last count of the pulse", 0x0B, 2000, 50, 149, false, true, 5850},
      {"left, CPOL clear, after the pulse", 0x0B, 2000, 50, 150, true, false, 5850},
      {"left, CPOL clear, duty = period: no edge", 0x0B, 2000, 2000, 5999, false, true, 0},
      {"left, CPOL set", 0x20B, 2000, 50, 0, true, false, 150},
      {"left, CPOL set, after the pulse", 0x20B, 2000, 50, 150, false, true, 150},
      {"centre, CDTY = period - 600, before the rise", 0x10B, 1000, 400, 1199, false, true, 3600},
      {"centre, at the rise", 0x10B, 1000, 400, 1200, true, false, 3600},
      {"centre, last cycle high", 0x10B, 1000, 400, 4799, true, false, 3600},
      {"centre, after the fall", 0x10B, 1000, 400, 4800, false, true, 3600},
      {"centre, CDTY 0: full on-time", 0x10B, 1000, 0, 3000, true, false, 6000},
  };
  vchip::Pwm& pwm = chip.pwm(0);
  vchip::Pwm::Period last{};
  pwm.on_period(1, [&](const vchip::Pwm::Period& p) { last = p; });
  wr(pwm_reg(0, kPwmClk), 0x3u);
  for (const Case& c : cases) {
    wr(pwm_reg(0, kPwmDis), 1u << 1);
    wr(pwm_ch_reg(0, 1, kPwmCmr), c.cmr);
    wr(pwm_ch_reg(0, 1, kPwmCprd), c.cprd);
    wr(pwm_ch_reg(0, 1, kPwmCdty), c.cdty);
    wr(pwm_reg(0, kPwmEna), 1u << 1);
    const Cycles enabled_at = chip.now();
    run_until(enabled_at + c.tau);
    EXPECT_EQ(pwm.pwmh(1), c.pwmh) << c.name;
    EXPECT_EQ(pwm.pwml(1), c.pwml) << c.name;
    EXPECT_EQ(last.pwmh_high_cycles, c.pwmh_high_cycles) << c.name;
    EXPECT_EQ(last.pwml_high_cycles, last.period_cycles - c.pwmh_high_cycles) << c.name;
  }
  // A disabled channel holds OCx at CPOL (DPOLI clear): PWMH low, PWML high.
  wr(pwm_reg(0, kPwmDis), 1u << 1);
  EXPECT_FALSE(pwm.pwmh(1));
  EXPECT_TRUE(pwm.pwml(1));
}

TEST_F(PwmModel, CountClockFollowsCpreAndTheDividedClocks) {
  struct Case {
    const char* name;
    uint32_t clk, cpre;
    Cycles cycles_per_count;
  };
  const Case cases[] = {
      {"MCK", 0, 0, 1},
      {"MCK/1024", 0, 10, 1024},
      {"clock A: DIVA 3", 0x3u, 11, 3},
      {"clock A: DIVA 5, PREA 2", 0x205u, 11, 20},
      {"clock B: DIVB 7, PREB 10", 0x0A070000u, 12, 7168},
      {"clock B off (DIVB 0) while clock A runs", 0x3u, 12, 0},
  };
  vchip::Pwm& pwm = chip.pwm(0);
  for (const Case& c : cases) {
    wr(pwm_reg(0, kPwmDis), 1u << 2);
    wr(pwm_reg(0, kPwmClk), c.clk);
    wr(pwm_ch_reg(0, 2, kPwmCmr), c.cpre);
    wr(pwm_ch_reg(0, 2, kPwmCprd), 100u);
    wr(pwm_reg(0, kPwmEna), 1u << 2);
    EXPECT_EQ(pwm.count_cycles(2), c.cycles_per_count) << c.name;
    EXPECT_EQ(pwm.period_cycles(2), 100 * c.cycles_per_count) << c.name;
  }
}

TEST_F(PwmModel, ClockAWrittenWhileRunningCountsFromTheNextPeriod) {
  vchip::Pwm& pwm = chip.pwm(0);
  std::vector<vchip::Pwm::Period> periods;
  pwm.on_period(2, [&](const vchip::Pwm::Period& p) { periods.push_back(p); });
  wr(pwm_reg(0, kPwmClk), 0);  // clock A off
  wr(pwm_ch_reg(0, 2, kPwmCmr), 11u);
  wr(pwm_ch_reg(0, 2, kPwmCprd), 100u);
  wr(pwm_reg(0, kPwmEna), 1u << 2);
  EXPECT_EQ(pwm.period_cycles(2), 0u) << "waits for clock A";
  EXPECT_TRUE(periods.empty());

  wr(pwm_reg(0, kPwmClk), 0x3u);
  const Cycles started = chip.now();
  ASSERT_EQ(periods.size(), 1u) << "the clock starts the waiting channel";
  EXPECT_EQ(periods[0].start_cycles, started);
  EXPECT_EQ(periods[0].period_cycles, 300u);

  wr(pwm_reg(0, kPwmClk), 0x6u);
  EXPECT_EQ(pwm.period_cycles(2), 300u) << "the period in progress keeps its clock";
  run_until(started + 300);
  ASSERT_EQ(periods.size(), 2u);
  EXPECT_EQ(periods[1].start_cycles, started + 300);
  EXPECT_EQ(periods[1].period_cycles, 600u);

  // PREA 11 is reserved: accepted by the write, refused when the next period takes it.
  wr(pwm_reg(0, kPwmClk), 0xB03u);
  EXPECT_EQ(pwm.period_cycles(2), 600u);
  const std::string message = stop_message_of([&] { run_until(started + 900); });
  EXPECT_NE(message.find("PWM_CLK PREA above 10 is reserved"), std::string::npos) << message;
}

TEST_F(PwmModel, CentreAlignedCounterRunsUpThenDown) {
  const Cycles enabled_at = start_motor_channels(50);
  struct Case {
    Cycles tau;
    uint32_t count;
  };
  for (const Case c : {Case{1500, 500}, Case{2999, 999}, Case{3000, 1000}, Case{4500, 500},
                       Case{5999, 1}, Case{6000, 0}}) {
    run_until(enabled_at + c.tau);
    EXPECT_EQ(chip.pwm(0).counter(1), c.count) << "tau " << c.tau;
  }
  // Through PWM_CCNT: the read lands one access later.
  run_until(enabled_at + 6000 + 4500 - chip.costs().thread_access_cycles);
  EXPECT_EQ(rd(pwm_ch_reg(0, 1, kPwmCcnt)), 500u);
}

TEST_F(PwmModel, DutyUpdateTakesEffectAtTheNextPeriod) {
  vchip::Pwm& pwm = chip.pwm(0);
  std::vector<uint32_t> duties;
  pwm.on_period(1, [&](const vchip::Pwm::Period& p) { duties.push_back(p.duty_counts); });
  const Cycles enabled_at = start_motor_channels(50);
  run_until(enabled_at + 1000);
  wr(pwm_ch_reg(0, 1, kPwmCdtyupd), 400u);
  EXPECT_EQ(rd(pwm_ch_reg(0, 1, kPwmCdty)), 1000u) << "still the old duty";
  run_until(enabled_at + 3000);
  EXPECT_FALSE(pwm.pwmh(1)) << "no on-time in the period of the write";
  run_until(enabled_at + 6000 + 1200);
  EXPECT_TRUE(pwm.pwmh(1));
  EXPECT_EQ(rd(pwm_ch_reg(0, 1, kPwmCdty)), 400u);
  EXPECT_EQ(duties, (std::vector<uint32_t>{1000, 400}));
}

TEST_F(PwmModel, OverrideHoldsPwml0LowUntilReleased) {
  vchip::Pwm& pwm = chip.pwm(0);
  std::vector<Cycles> rises;
  bool last_pwml = pwm.pwml(0);
  pwm.on_output_change(0, [&](Cycles when, bool, bool pwml) {
    if (pwml && !last_pwml) rises.push_back(when);
    last_pwml = pwml;
  });
  // PWML0 of the disabled channel is already high (OCx at CPOL), so the enable itself is
  // no rising edge; the next one comes with the second period.
  const Cycles t0 = start_motor_channels(50);
  EXPECT_TRUE(rises.empty());
  // Mid-pulse: OOVL0 cleared, OSL0 set, as the PWM interrupt does when a read-out starts.
  run_until(t0 + 60);
  wr(pwm_reg(0, kPwmOov), rd(pwm_reg(0, kPwmOov)) & ~(1u << 16));
  wr(pwm_reg(0, kPwmOs), rd(pwm_reg(0, kPwmOs)) | (1u << 16));
  EXPECT_FALSE(pwm.pwml(0));
  run_until(t0 + 7000);  // the next period starts with PWML0 still held low
  EXPECT_TRUE(rises.empty());
  wr(pwm_reg(0, kPwmOsc), 1u << 16);  // released after the pulse time: still low
  EXPECT_FALSE(pwm.pwml(0));
  run_until(t0 + 12000);
  EXPECT_EQ(rises, std::vector<Cycles>{t0 + 12000});
  // OSSUPD waits for the next period: the pulse in progress ends normally.
  run_until(t0 + 12060);
  wr(pwm_reg(0, kPwmOssupd), 1u << 16);
  EXPECT_TRUE(pwm.pwml(0));
  run_until(t0 + 20000);
  EXPECT_EQ(rises.size(), 1u);
  EXPECT_EQ(rd(pwm_reg(0, kPwmOs)) & (1u << 16), 1u << 16);
}

// An override write tells a watched channel's observers only a level it changes, with the
// other output at its waveform level then.
TEST_F(PwmModel, OverrideWritesTellOnlyTheLevelsTheyChange) {
  struct Heard {
    Cycles when;
    bool pwmh, pwml;
    bool operator==(const Heard&) const = default;
  };
  std::vector<Heard> heard;
  chip.pwm(0).on_output_change(1, [&](Cycles when, bool pwmh, bool pwml) {
    heard.push_back({when, pwmh, pwml});
  });
  const Cycles t0 = start_motor_channels(50);
  wr(pwm_ch_reg(0, 1, kPwmCdty), 400u);  // PWMH1 high from 1200 to 4800 of 6000 cycles
  heard.clear();
  run_until(t0 + 2000);
  wr(pwm_reg(0, kPwmOss), 1u << 17);  // PWML1 held at OOVL1 = 0, where it is already
  run_until(t0 + 5500);
  wr(pwm_reg(0, kPwmOsc), 1u << 17);
  const Cycles released = chip.now();
  EXPECT_EQ(heard,
            (std::vector<Heard>{
                {t0 + 1200, true, false}, {t0 + 4800, false, false}, {released, false, true}}));
}

// A CPRD write moves the running period's edges without their events; the next write that
// has the outputs reported (here an override of another channel) tells the level the new
// period has made by then.
TEST_F(PwmModel, PeriodWrittenWhileRunningShowsAtTheNextOverrideWrite) {
  vchip::Pwm& pwm = chip.pwm(0);
  std::vector<std::pair<Cycles, bool>> pwmh1;
  pwm.on_output_change(1, [&](Cycles when, bool pwmh, bool) { pwmh1.emplace_back(when, pwmh); });
  const Cycles t0 = start_motor_channels(50);
  wr(pwm_ch_reg(0, 1, kPwmCdty), 400u);  // PWMH1 high from 1200 to 4800 of 6000 cycles
  run_until(t0 + 2000);
  ASSERT_FALSE(pwmh1.empty());
  EXPECT_EQ(pwmh1.back(), std::make_pair(t0 + 1200, true));
  wr(pwm_ch_reg(0, 1, kPwmCprd), 600u);  // now high from 1200 to 2400 of 3600
  run_until(t0 + 3000);
  const size_t heard = pwmh1.size();
  wr(pwm_reg(0, kPwmOss), 1u << 3);  // PWMH3 overridden
  ASSERT_EQ(pwmh1.size(), heard + 1);
  EXPECT_EQ(pwmh1.back(), std::make_pair(chip.now(), false));
}

TEST_F(PwmModel, SynchronousChannelsTakeTheirDutiesTogetherOnUnlock) {
  clock_on(60);
  // The LED set-up: MCK/1024, period 256, channels 0..3 synchronous, manual update.
  wr(pwm_reg(1, kPwmWpcr), 0x50574D34u);
  wr(pwm_reg(1, kPwmClk), 0);
  for (unsigned ch = 0; ch < 3; ++ch) wr(pwm_ch_reg(1, ch, kPwmCmr), 0x0008100Au);
  wr(pwm_ch_reg(1, 3, kPwmCmr), 0x0008120Au);
  for (unsigned ch = 0; ch < 4; ++ch) wr(pwm_ch_reg(1, ch, kPwmCprd), 256u);
  wr(pwm_reg(1, kPwmScm), 0xFu);
  wr(pwm_reg(1, kPwmScup), 1u);
  wr(pwm_reg(1, kPwmEna), 0xFu);
  wr(pwm_reg(1, kPwmWpcr), 0x50574D35u);
  vchip::Pwm& pwm = chip.pwm(1);
  const Cycles period = 1024 * 256;
  EXPECT_EQ(pwm.period_cycles(3), period);

  const uint32_t colour[4] = {255, 0, 7, 7};
  for (unsigned ch = 0; ch < 4; ++ch) wr(pwm_ch_reg(1, ch, kPwmCdtyupd), colour[ch]);
  run_us(2 * 1e6 * period / 150e6);
  for (unsigned ch = 0; ch < 4; ++ch)
    EXPECT_EQ(pwm.duty(ch), 0u) << "channel " << ch << " waits for UPDULOCK";

  wr(pwm_reg(1, kPwmScuc), 1u);
  EXPECT_EQ(rd(pwm_reg(1, kPwmScuc)), 1u);
  const Cycles next_start = pwm.period_start(0) + period;
  run_until(next_start - 1);
  EXPECT_EQ(pwm.duty(0), 0u);
  run_until(next_start);
  for (unsigned ch = 0; ch < 4; ++ch) {
    EXPECT_EQ(pwm.duty(ch), colour[ch]) << "channel " << ch;
    EXPECT_EQ(pwm.period_start(ch), next_start);
  }
  EXPECT_EQ(rd(pwm_reg(1, kPwmScuc)), 0u) << "UPDULOCK clears once applied";
  // Channel 3 (CPOL set) gives PWML3 low for its 7 counts; red at 255 of 256 leaves
  // PWMH0 (CPOL clear) low for 255 counts.
  run_until(next_start + 6 * 1024);
  EXPECT_FALSE(pwm.pwml(3));
  run_until(next_start + 7 * 1024);
  EXPECT_TRUE(pwm.pwml(3));
  run_until(next_start + 254 * 1024);
  EXPECT_FALSE(pwm.pwmh(0));
  run_until(next_start + 255 * 1024);
  EXPECT_TRUE(pwm.pwmh(0));
}

TEST_F(PwmModel, EachRegisterBlockKeepsItsRegistersAndRefusesTheRest) {
  struct Case {
    const char* name;
    uint32_t written, read, value;  // offsets: an update register reads back at its target
  };
  const Case kept[] = {
      {"PWM_SCUP (controller)", 0x2C, 0x2C, 0x5},
      {"PWM_CMPV0", 0x130, 0x130, 0x00A5A5A5},
      {"PWM_CMPVUPD7 into CMPV7", 0x1A4, 0x1A0, 0x123},
      {"PWM_CMPMUPD3 into CMPM3", 0x16C, 0x168, 0x0F01},
      {"PWM_DT3 (last channel block)", 0x278, 0x278, 0x00100010},
      {"PWM_ETRG1 (between the CMUPD registers)", 0x42C, 0x42C, 0x10},
      {"PWM_LEBR2", 0x450, 0x450, 0x7F},
  };
  for (const Case& c : kept) {
    wr(pwm_reg(0, c.written), c.value);
    EXPECT_EQ(rd(pwm_reg(0, c.read)), c.value) << c.name;
  }
  // Past the comparison units, past the channel blocks, write-only registers, CCNT.
  for (uint32_t offset : {0x1B0u, 0x280u, 0x208u, 0x420u, 0x134u}) {
    const std::string message = stop_message_of([&] { (void)rd(pwm_reg(0, offset)); });
    EXPECT_NE(message.find("not modelled"), std::string::npos) << std::hex << offset << message;
  }
  for (uint32_t offset : {0x1B0u, 0x280u, 0x414u, 0x214u}) {
    const std::string message = stop_message_of([&] { wr(pwm_reg(0, offset), 0); });
    EXPECT_NE(message.find("not modelled"), std::string::npos) << std::hex << offset << message;
  }
}

TEST_F(PwmModel, WriteProtectionLocksRegisterGroups) {
  wr(pwm_reg(0, kPwmWpcr), 0x50574D35u);  // software lock of groups 0, 2, 3
  EXPECT_EQ(rd(pwm_reg(0, kPwmWpsr)) & 0x3Fu, 0x0Du);
  struct Case {
    uint32_t address;
    const char* name;
    bool stops;
  };
  const Case cases[] = {
      {pwm_reg(0, kPwmClk), "PWM_CLK", true},
      {pwm_ch_reg(0, 2, kPwmCmr), "PWM_CMR2", true},
      {pwm_ch_reg(0, 1, kPwmCprd), "PWM_CPRD1", true},
      {pwm_ch_reg(0, 1, kPwmCdtyupd), "PWM_CDTYUPD1", false},
      {pwm_reg(0, kPwmScuc), "PWM_SCUC", false},
      {pwm_reg(0, kPwmDis), "PWM_DIS", false},
      {pwm_reg(0, 0x400u + 0x20u * 3), "PWM_CMUPD3", true},  // group 2, the last CMUPD
  };
  for (const Case& c : cases) {
    const std::string message = stop_message_of([&] { wr(c.address, 0); });
    if (c.stops) {
      EXPECT_NE(message.find(c.name), std::string::npos) << message;
      EXPECT_NE(message.find("group"), std::string::npos) << message;
    } else {
      EXPECT_EQ(message, "") << c.name;
    }
  }
  wr(pwm_reg(0, kPwmWpcr), 0x50574D34u);  // unlock the same groups
  EXPECT_EQ(stop_message_of([&] { wr(pwm_ch_reg(0, 2, kPwmCmr), 0x0Bu); }), "");
  // Hardware protection stays until reset, whatever the software commands say.
  wr(pwm_reg(0, kPwmWpcr), 0x50574D00u | (1u << 3) | 2u);
  wr(pwm_reg(0, kPwmWpcr), 0x50574D00u | (1u << 3));
  EXPECT_NE(stop_message_of([&] { wr(pwm_reg(0, kPwmDis), 1u); }).find("hardware"),
            std::string::npos);
  EXPECT_NE(stop_message_of([&] { wr(pwm_reg(0, kPwmWpcr), 0x12345635u); }).find("key"),
            std::string::npos);
}

}  // namespace
}  // namespace vchip_models_test
