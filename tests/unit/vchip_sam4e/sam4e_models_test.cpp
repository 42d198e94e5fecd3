// The SAM4E's own layouts and options on the shared models: 32-bit timer/counters with
// TIMER_CLOCK1 = MCK/2 on ids 21..29, the PWM controller (id 36) without the SAM E70's
// extra registers, the DACC with one data register, AFEC0's calibration flag, CAN1's
// set-up registers, and the strictness of what is not modelled.
#include <vector>

#include "sam4e_fixture.h"

namespace vchip_sam4e_test {
namespace {

using vchip::Cycles;

constexpr uint32_t kCcr = 0x00, kCmr = 0x04, kCv = 0x10, kRa = 0x14, kRb = 0x18, kRc = 0x1C,
                   kSr = 0x20, kIer = 0x24;
constexpr uint32_t kClken = 1u << 0, kSwtrg = 1u << 2;
constexpr uint32_t kTc1Base = 0x40094000u;

TEST_F(Sam4eTest, TimerClock1IsMckOverTwoAndTheCounterIs32BitsWide) {
  clock_on(24);
  wr(kTc1Base + kCmr, 0);  // TIMER_CLOCK1, capture mode
  wr(kTc1Base + kCcr, kClken | kSwtrg);
  const Cycles started = chip.now();
  chip.run_for(240000);  // 2 ms
  const uint32_t count = rd(kTc1Base + kCv);
  const Cycles ticks = (chip.now() - started) / 2;
  EXPECT_NEAR(static_cast<double>(count), static_cast<double>(ticks), 2.0);
  EXPECT_GT(count, 0xFFFFu) << "a 16-bit counter would have wrapped at 65535";
  EXPECT_EQ(chip.tc(1).counter_mask(), 0xFFFFFFFFu);
  EXPECT_EQ(chip.tc(1).channel_id(1), 25u);
}

TEST_F(Sam4eTest, TheFiveKilohertzLoopTimerInterruptsOnTc4AtRcOf12000) {
  clock_on(25);
  enable_irq(25);
  std::vector<Cycles> entries;
  on_irq(25, [&] {
    (void)rd(kTc1Base + 0x40 + kSr);
    entries.push_back(chip.now());
  });
  wr(kTc1Base + 0x40 + kCmr, 1u << 14);  // TIMER_CLOCK1, CPCTRG
  wr(kTc1Base + 0x40 + kRc, 12000);
  wr(kTc1Base + 0x40 + kIer, 1u << 4);
  wr(kTc1Base + 0x40 + kCcr, kClken | kSwtrg);
  run_us(1010);
  ASSERT_GE(entries.size(), 5u);
  // RC + 1 ticks of 60 MHz per period (the reset comes at the tick after the match).
  for (size_t i = 1; i < entries.size(); ++i)
    EXPECT_NEAR(static_cast<double>(entries[i] - entries[i - 1]), 2.0 * 12001, 16.0);
}

TEST_F(Sam4eTest, CaptureChannelsLatchEdgesAcrossTheWrap) {
  clock_on(22);
  wr(kTc0 + 0x40 + kCmr, 0xF0000u);  // LDRA and LDRB on every edge of TIOA1
  wr(kTc0 + 0x40 + kCcr, kClken | kSwtrg);
  chip.run_for(1000);
  chip.tc(0).drive_tioa(1, true);
  const uint32_t first = chip.tc(0).counter_value(1);
  chip.run_for(600);
  chip.tc(0).drive_tioa(1, false);
  EXPECT_EQ(rd(kTc0 + 0x40 + kRa), first);
  EXPECT_EQ(rd(kTc0 + 0x40 + kRb), first + 300);
  EXPECT_EQ(rd(kTc0 + 0x40 + kSr) & 0x60u, 0x60u) << "LDRAS and LDRBS";
  EXPECT_EQ(rd(kTc0 + 0x40 + kSr) & 0x60u, 0u) << "cleared by the read";
}

TEST_F(Sam4eTest, TimerPdcBlocksAreNotModelled) {
  clock_on(21);
  EXPECT_NE(stop_message_of([&] { (void)rd(kTc0 + 0x100); }).find("no peripheral model claims"),
            std::string::npos);
}

TEST_F(Sam4eTest, PwmChannelsRunOnClockAAndChannel2RaisesThePwmInterrupt) {
  clock_on(36);
  enable_irq(36);
  std::vector<Cycles> entries;
  on_irq(36, [&] {
    (void)rd(kPwm + 0x1C);
    entries.push_back(chip.now());
  });
  wr(kPwm + 0x00, 2u);  // clock A = MCK / 2 = 60 MHz
  for (unsigned ch = 1; ch <= 3; ++ch) {
    wr(kPwm + 0x200 + 0x20 * ch + 0x00, 0x10Bu);  // centre-aligned, clock A
    wr(kPwm + 0x200 + 0x20 * ch + 0x0C, 1000u);
  }
  wr(kPwm + 0x200 + 0x00, 0x20Bu);  // left-aligned, CPOL set
  wr(kPwm + 0x200 + 0x0C, 2000u);
  wr(kPwm + 0x200 + 0x04, 50u);
  wr(kPwm + 0x04, 0xFu);
  wr(kPwm + 0x10, 1u << 2);  // IER1 CHID2
  run_us(200);
  ASSERT_GE(entries.size(), 5u);
  for (size_t i = 1; i < entries.size(); ++i)
    EXPECT_EQ(entries[i] - entries[i - 1], 4000u) << "2 x 1000 counts of 60 MHz = 33.3 us";
  EXPECT_EQ(chip.pwm().period(0), 2000u);
}

TEST_F(Sam4eTest, PwmRegistersTheSam4eLacksStopTheRun) {
  clock_on(36);
  for (uint32_t offset : {0x24u, 0x6Cu, 0xA0u, 0xC0u, 0x42Cu}) {
    const std::string message = stop_message_of([&] { wr(kPwm + offset, 0); });
    EXPECT_NE(message.find("not modelled"), std::string::npos) << std::hex << offset << message;
  }
  wr(kPwm + 0x68, 0);  // PWM_FPV exists
  EXPECT_EQ(chip.pwm().register_name(0x68), "PWM_FPV");
}

class DaccModel : public Sam4eTest {
 protected:
  DaccModel() {
    clock_on(32);
    wr(kDacc + 0x00, 1u);           // SWRST
    wr(kDacc + 0x04, 0x08410100u);  // STARTUP_512, CLKDIV_DIV_4, USER_SEL 1, ONE
    wr(kDacc + 0x10, 1u << 1);      // CHER channel 1
    wr(kDacc + 0x94, 1u << 8);      // ACR IBCTLDACCORE(1)
  }
};

TEST_F(DaccModel, TheTripLevelCodeReachesChannelOneAfterOneConversion) {
  std::vector<std::pair<unsigned, uint16_t>> changes;
  chip.dacc().on_output_change(
      [&](unsigned channel, uint16_t code, Cycles) { changes.emplace_back(channel, code); });
  EXPECT_EQ(rd(kDacc + 0x30) & 1u, 1u) << "TXRDY";
  wr(kDacc + 0x20, 3040u);
  const Cycles written = chip.now();
  chip.run_until(written + chip.dacc().conversion_cycles() - 1);
  EXPECT_EQ(chip.dacc().output_code(1), 0u);
  chip.run_until(written + chip.dacc().conversion_cycles());
  EXPECT_EQ(chip.dacc().output_code(1), 3040u);
  EXPECT_EQ(chip.dacc().conversion_cycles(), 25u * 4u);
  EXPECT_EQ((std::vector<std::pair<unsigned, uint16_t>>{{1u, 3040u}}), changes);
  EXPECT_EQ(rd(kDacc + 0x30) & 2u, 2u) << "EOC";
  EXPECT_EQ(rd(kDacc + 0x30) & 2u, 0u) << "EOC cleared by reading ISR";
}

TEST_F(DaccModel, FifoFullAndDisabledChannelStopTheRun) {
  chip.costs().thread_access_cycles = 1;  // writes faster than the converter empties the FIFO
  unsigned written = 0;
  while ((rd(kDacc + 0x30) & 1u) != 0 && written < 100) wr(kDacc + 0x20, 100u + written++);
  EXPECT_GE(written, 5u) << "one converting and four waiting before TXRDY falls";
  EXPECT_LT(written, 100u);
  EXPECT_NE(stop_message_of([&] { wr(kDacc + 0x20, 1u); }).find("FIFO is full"), std::string::npos);
}

TEST_F(DaccModel, AnEntryForADisabledChannelStopsTheRun) {
  wr(kDacc + 0x04, 0x08400100u);  // USER_SEL 0: channel 0, not enabled
  EXPECT_NE(stop_message_of([&] { wr(kDacc + 0x20, 1u); }).find("not enabled"), std::string::npos);
}

TEST_F(Sam4eTest, Afec0CalibrationEndsWithBit31OfTheStatus) {
  clock_on(30);
  wr(kAfec0 + 0x04, 19u << 8);  // PRESCAL 19
  wr(kAfec0 + 0x00, 1u << 3);   // AUTOCAL
  EXPECT_TRUE(chip.afec0().calibrating());
  EXPECT_EQ(rd(kAfec0 + 0x30) & (1u << 31), 0u);
  chip.run_for(vchip::Afec::kCalibrationClocks * 20);
  const uint32_t status = rd(kAfec0 + 0x30);
  EXPECT_NE(status & (1u << 31), 0u);
  EXPECT_EQ(rd(kAfec0 + 0x30) & (1u << 31), 0u) << "cleared when read";
  EXPECT_EQ(chip.afec0().calibrations(), 1u);
}

TEST_F(Sam4eTest, Can1ComesUpAtOneMegabitWithOneReceiveMailbox) {
  clock_on(38);
  // 1 Mbit/s from 120 MHz: 12 quanta of 10 cycles (BRP 9; sync 1, propagation 4, phase 1
  // 4, phase 2 3 quanta: each field holds its length minus one).
  wr(kCan1 + 0x14, (9u << 16) | (1u << 12) | (3u << 8) | (3u << 4) | 2u);
  EXPECT_EQ(chip.can(1).bit_cycles(), 120u);
  wr(kCan1 + 0x08, 0xFFFFFFFFu);  // IDR: all
  wr(kCan1 + 0x00, 1u);           // CANEN
  EXPECT_EQ(rd(kCan1 + 0x10) & (1u << 21), 0u);
  chip.run_for(11 * 120);
  EXPECT_NE(rd(kCan1 + 0x10) & (1u << 21), 0u) << "WAKEUP after 11 recessive bits";
  // Mailbox 0: receive, standard identifier 7, every identifier bit compared.
  wr(kCan1 + 0x204, 0x1FFFFFFFu);
  wr(kCan1 + 0x208, 0x1C0000u);
  wr(kCan1 + 0x200, 1u << 24);
  EXPECT_EQ(chip.can(1).object_type(0), 1u);
  EXPECT_EQ(chip.can(1).mailbox(0).mid, 0x1C0000u);
  EXPECT_EQ(rd(kCan1 + 0x210), 0u) << "nothing is ever received";
  EXPECT_FALSE(chip.nvic().line(38));
  EXPECT_NE(stop_message_of([&] { wr(kCan1 + 0x14, 0); }).find("while the controller is enabled"),
            std::string::npos);
  EXPECT_NE(stop_message_of([&] { wr(kCan1 + 0x24, 1); }).find("not modelled"), std::string::npos);
}

TEST_F(Sam4eTest, RegistersNeedTheirPeripheralClock) {
  const std::string message = stop_message_of([&] { (void)rd(kSpi + 0x10); });
  EXPECT_NE(message.find("SPI"), std::string::npos);
  EXPECT_NE(message.find("(id 19) is off"), std::string::npos) << message;
}

TEST_F(Sam4eTest, HandlerNamesAndPriorityBitsAreTheSam4es) {
  EXPECT_EQ(chip.exception_name(16 + 36), "PWM_Handler (IRQ 36)");
  EXPECT_EQ(chip.exception_name(16 + 19), "SPI_Handler (IRQ 19)");
  EXPECT_EQ(chip.exception_name(16 + 24), "TC3_Handler (IRQ 24)");
  EXPECT_EQ(chip.exception_name(16 + 25), "TC4_Handler (IRQ 25)");
  EXPECT_EQ(chip.description().priority_bits, 4u);
  EXPECT_EQ(chip.mck_hz(), 120000000u);
}

TEST_F(Sam4eTest, TheWatchdogDisabledAtStartUpNeverExpiresAndItsModeIsWrittenOnce) {
  constexpr uint32_t kWdtMr = 0x400E1854u, kWdtSr = 0x400E1858u;
  wr(kWdtMr, 0x8000u);                           // WDDIS, as the brevant board's start-up writes it
  chip.run_for(chip.cycles_from_seconds(30.0));  // the reset timeout is 16 s
  EXPECT_EQ(rd(kWdtSr), 0u);
  EXPECT_NE(stop_message_of([&] { wr(kWdtMr, 0x8000u); }).find("WDT"), std::string::npos);
}

}  // namespace
}  // namespace vchip_sam4e_test
