// Bus-transaction tests of the platform operations, for the chip the build names.
//
// Each test runs an operation against the scripted bus and compares the register accesses
// with the addresses and values the chip's documentation fixes (written out here as
// numbers, so a wrong offset or field in chip.h shows as well).
#include <gtest/gtest.h>

#include <vector>

#include "fake_bus.h"
#include "ioport.h"
#include "nvic.h"
#include "pmc.h"
#include "pwm.h"
#include "stdio_serial.h"
#include "sysclk.h"
#include "tc.h"
#include "uart.h"
#include "usart.h"
#if defined(PLATFORM_CHIP_SAME70)
#include "xdmac.h"
#else
#include "afec.h"
#include "can.h"
#include "pdc.h"
#include "spi.h"
#endif

namespace ops_test {
// fake_bus.h does not declare this counter, so the type here must be kept equal to the definition
// in fake_bus.cpp.
extern unsigned g_console_inits;
}

namespace {

using ops_test::Access;
using ops_test::FakeBus;
using ops_test::R;
using ops_test::W;

#if defined(PLATFORM_CHIP_SAME70)
constexpr uint32_t kPmc = 0x400E0600;
constexpr uint32_t kUart0 = 0x400E0800;
constexpr uint32_t kEefc = 0x400E0C00;
constexpr uint32_t kTc1 = 0x40010000;
constexpr uint32_t kPwm = 0x40020000;
constexpr uint32_t kUsartSpi = 0x4002C000;  // USART2
// Priorities sit in the top bits of their byte. With 3 bits, priority 3 is stored as 3 << 5 =
// 0x60; with 4 bits as 3 << 4 = 0x30.
constexpr uint32_t kPriorityBits = 3;
constexpr uint32_t kHighBankId = ID_XDMAC;  // 58: bit 26 of the second bank
#define TEST_PWM PWM0
#define TEST_USART USART2
#else
constexpr uint32_t kPmc = 0x400E0400;
constexpr uint32_t kUart0 = 0x400E0600;
constexpr uint32_t kEefc = 0x400E0A00;
constexpr uint32_t kTc1 = 0x40094000;
constexpr uint32_t kPwm = 0x40000000;
constexpr uint32_t kUsartSpi = 0x400A4000;  // USART1
constexpr uint32_t kPriorityBits = 4;
constexpr uint32_t kHighBankId = ID_PWM;  // 36: bit 4 of the second bank
#define TEST_PWM PWM
#define TEST_USART USART1
#endif
constexpr uint32_t kPioc = 0x400E1200;
constexpr uint32_t kPmcSr = kPmc + 0x68;

class OpsTest : public ::testing::Test {
 protected:
  // The bus is one object for the whole process. Without this reset, presets and log entries of an
  // earlier test would show up in the next one.
  void SetUp() override { bus().reset(); }
  static FakeBus& bus() { return FakeBus::instance(); }

  static void expect_accesses(const std::vector<Access>& expected,
                              const std::vector<Access>& actual) {
    // The size check must come first, because the loop indexes both lists by the expected size. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(expected.size(), actual.size()) << "number of bus accesses";
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(expected[i], actual[i])
          << "access " << i << ": expected " << ops_test::describe(expected[i]) << ", got "
          << ops_test::describe(actual[i]);
    }
  }
};

// --- Timer/counter -------------------------------------------------------------------

TEST_F(OpsTest, TcInitStopsMasksClearsAndWritesTheMode) {
  // The channels of a module lie 0x40 apart, so channel 1 starts at 0x40010040 on the SAME70 and
  // 0x40094040 on the SAM4E.
  const uint32_t channel1 = kTc1 + 0x40;
  bus().preset(channel1 + 0x20, 0x10);  // a pending RC compare, cleared by the read
  tc_init(TC1, 1, 0x0000C000);
  // The order matters: with the clock stopped and the interrupts masked first, nothing new can be
  // raised between the status read, which drops old flags, and the new mode.
  expect_accesses({W(channel1 + 0x00, 0x2), W(channel1 + 0x28, 0xFFFFFFFF),
                   R(channel1 + 0x20, 0x10), W(channel1 + 0x04, 0x0000C000)},
                  bus().log());
}

TEST_F(OpsTest, TcChannelOutsideTheModuleTouchesNothing) {
  tc_init(TC1, 3, 0x1234);
  tc_start(TC1, 3);
  tc_write_rc(TC1, 7, 5);
  // The status of a missing channel is 0 without a bus read. An unchecked channel 3 would land at
  // offset 0xC0, where the module's common registers begin.
  EXPECT_EQ(0u, tc_get_status(TC1, 3));
  EXPECT_TRUE(bus().log().empty());
}

TEST_F(OpsTest, TcStartCompareAndSyncWrites) {
  tc_write_rc(TC1, 1, 15000);
  tc_enable_interrupt(TC1, 1, 0x10);
  tc_start(TC1, 1);
  tc_sync_trigger(TC1);
  // All three channel registers are those of channel 1: 0x5C, 0x64 and 0x40 are its base 0x40 plus
  // 0x1C, 0x24 and 0. The start value 0x5 both enables the clock and triggers the counter. The
  // sync trigger goes to the module's own register at 0xC0, not to a channel.
  expect_accesses(
      {W(kTc1 + 0x5C, 15000), W(kTc1 + 0x64, 0x10), W(kTc1 + 0x40, 0x5), W(kTc1 + 0xC0, 0x1)},
      bus().log());
}

struct DivisorCase {
  uint32_t freq, mck, boardmck;
  uint32_t found, divisor, tcclks;
};

TEST_F(OpsTest, TcFindMckDivisorTakesTheFirstClockWhoseCountFits) {
#if defined(PLATFORM_CHIP_SAME70)
  // A clock fits when its counts per period are at least 1 and at most 65535. At 100 Hz, /2 gives
  // 750000 counts and /8 gives 187500, but /32 gives 46875. At 1 Hz even /128 gives 1171875, which
  // leaves the 32768 Hz clock: 150000000 / 32768 = 4577 after truncation.
  const DivisorCase cases[] = {
      {5000, 150000000, 150000000, 1, 2, 0},      // RC 15000 of PCK6 = MCK/2 (the TC4 loop)
      {1145, 150000000, 150000000, 1, 2, 0},      // 65502 counts: still fits 16 bits
      {1144, 150000000, 150000000, 1, 8, 1},      // 65559 counts at /2: next clock
      {100, 150000000, 150000000, 1, 32, 2},      // /2 and /8 overflow 16 bits
      {1, 150000000, 150000000, 1, 4577, 4},      // only the slow clock is slow enough
      {75000000, 150000000, 150000000, 1, 2, 0},  // exactly one count per period
      {75000001, 150000000, 150000000, 0, 0, 0},  // faster than the fastest clock
      {0, 150000000, 150000000, 0, 0, 0},
  };
#else
  // MCK/2 is 60 MHz, so 60000001 Hz would need less than one count per period and finds no clock.
  const DivisorCase cases[] = {
      {5000, 120000000, 120000000, 1, 2, 0},  // RC 12000 (the TC4 loop)
      {1, 120000000, 120000000, 1, 2, 0},     // 32-bit counters: 60 M counts fit
      {60000001, 120000000, 120000000, 0, 0, 0},
  };
#endif
  for (const DivisorCase& c : cases) {
    // Both start at 0, so the rows without a clock pass whether the function clears its outputs or
    // leaves them as they were.
    uint32_t divisor = 0, tcclks = 0;
    EXPECT_EQ(c.found, tc_find_mck_divisor(c.freq, c.mck, &divisor, &tcclks, c.boardmck))
        << c.freq << " Hz";
    EXPECT_EQ(c.divisor, divisor) << c.freq << " Hz";
    EXPECT_EQ(c.tcclks, tcclks) << c.freq << " Hz";
  }
  // The output pointers are optional: a caller that only asks whether a clock exists may pass null
  // for both.
  EXPECT_EQ(1u, tc_find_mck_divisor(5000, 150000000, nullptr, nullptr, 150000000));
  EXPECT_TRUE(bus().log().empty());
}

// --- PMC and clocks ------------------------------------------------------------------

TEST_F(OpsTest, PeripheralClockGoesToTheRightBankOnce) {
  // Each enable first reads the status register of its bank and writes the enable register only if
  // the bit is clear. ID 7 is bit 7 of the first bank; IDs from 32 up use the second bank with bit
  // ID - 32.
  EXPECT_EQ(0u, pmc_enable_periph_clk(ID_UART0));
  EXPECT_EQ(0u, pmc_enable_periph_clk(kHighBankId));
  expect_accesses({R(kPmc + 0x18, 0), W(kPmc + 0x10, 1u << 7), R(kPmc + 0x108, 0),
                   W(kPmc + 0x100, 1u << (kHighBankId - 32))},
                  bus().log());
  bus().reset();
  bus().preset(kPmc + 0x18, 1u << 7);  // already running: no second enable
  EXPECT_EQ(0u, pmc_enable_periph_clk(ID_UART0));
  expect_accesses({R(kPmc + 0x18, 1u << 7)}, bus().log());
}

TEST_F(OpsTest, PeripheralClockIdsOutsideTheGatesNeedNoWrite) {
  EXPECT_EQ(0u, pmc_enable_periph_clk(4));  // watchdog: always clocked
  // Enabling an ungated ID succeeds, since its clock runs anyway, but disabling it is reported as
  // a failure because it cannot be done.
  EXPECT_EQ(1u, pmc_disable_periph_clk(4));
#if defined(PLATFORM_CHIP_SAME70)
  EXPECT_EQ(1u, pmc_enable_periph_clk(74));
#else
  EXPECT_EQ(1u, pmc_enable_periph_clk(48));
#endif
  EXPECT_TRUE(bus().log().empty());
}

#if defined(PLATFORM_CHIP_SAME70)
TEST_F(OpsTest, PeripheralClockAbove63GoesThroughPcr) {
  const uint32_t pcr = kPmc + 0x10C;
  // ID 69 lies beyond the two banks of 32 bits. The bus is plain storage, so the read-back returns
  // the 69 just written by the selecting write, and the last write adds the two command bits to
  // it.
  EXPECT_EQ(0u, pmc_enable_periph_clk(69));
  // Select the peripheral, read its settings back, write them with CMD and EN.
  expect_accesses({W(pcr, 69), R(pcr, 69), W(pcr, 69u | (1u << 12) | (1u << 28))}, bus().log());
}
#endif

TEST_F(OpsTest, ProgrammableClockFromMckThenEnabled) {
#if defined(PLATFORM_CHIP_SAME70)
  const uint32_t id = 6;
#else
  const uint32_t id = 2;
#endif
  // The same bit number 8 + id serves the enable, the enabled status and the ready flag. For id 6
  // the clock's register is at PMC + 0x58 and the bit is 14; for id 2 they are PMC + 0x48 and 10.
  const uint32_t pck = kPmc + 0x40 + 4 * id, scsr = kPmc + 0x08, bit = 1u << (8 + id);
  // Not yet enabled: the source and prescaler are set, there is no ready flag to wait for.
  EXPECT_EQ(0u, pmc_switch_pck_to_mck(id, PMC_PCK_PRES(1)));
  // 0x14 is source 4 (MCK) in the low bits and prescaler field 1 from bit 4 up. The status read
  // that follows decides whether to wait at all: a disabled clock never becomes ready, so waiting
  // would only end in a timeout.
  expect_accesses({W(pck, 0x14), R(scsr, 0)}, bus().log());

  bus().reset();
  pmc_enable_pck(id);
  expect_accesses({W(kPmc + 0x00, bit)}, bus().log());

  // Already running: the switch waits for PCKRDY.
  bus().reset();
  bus().preset(scsr, bit);
  // Ready is preset, so a single poll of the status register ends the wait.
  bus().preset(kPmcSr, bit);
  EXPECT_EQ(0u, pmc_switch_pck_to_mck(id, PMC_PCK_PRES(3)));
  expect_accesses({W(pck, 0x34), R(scsr, bit), R(kPmcSr, bit)}, bus().log());
}

TEST_F(OpsTest, ProgrammableClockWaitIsBoundedAndReportsFailure) {
  bus().preset(kPmc + 0x08, 1u << 9);  // PCK1 enabled, but PCKRDY1 never comes
  EXPECT_EQ(1u, pmc_switch_pck_to_mck(1, PMC_PCK_PRES(1)));
  // The limit is part of the expectation: 4096 polls, then a failure return instead of a hang
  // during start-up.
  EXPECT_EQ(4096u, bus().reads_of(kPmcSr));
  bus().reset();
  // The chip has fewer clocks than this number, and 8 + 8 would address a bit outside the clock's
  // range, so the call must fail before any access.
  EXPECT_EQ(1u, pmc_switch_pck_to_mck(8, 0));  // no such clock
  EXPECT_TRUE(bus().log().empty());
}

TEST_F(OpsTest, SysclkInitReachesThePllClock) {
  bus().preset(kPmcSr, 0xFFFFFFFF);  // every clock ready at once
  sysclk_init();
  // value_at() gives the last value written to a register, so the checks below cover the state at
  // the end of the start-up and not the order of its steps.
  const uint32_t fmr = bus().value_at(kEefc);
  const uint32_t pllar = bus().value_at(kPmc + 0x28);
  const uint32_t mckr = bus().value_at(kPmc + 0x30);
  const uint32_t mor = bus().value_at(kPmc + 0x20);
#if defined(PLATFORM_CHIP_SAME70)
  EXPECT_EQ(6u, (fmr >> 8) & 0xF);
  // With DIVA 1 and a multiplier of 25, the 300 MHz CPU clock comes from a 12 MHz crystal; MDIV
  // then halves it to the 150 MHz peripheral clock.
  EXPECT_EQ(0x20183F01u, pllar);    // ONE, MULA 24 (x25), PLLACOUNT 63, DIVA 1
  // The mask keeps only MDIV (bits 9:8), PRES (6:4) and CSS (1:0), so other bits of MCKR cannot
  // fail the check.
  EXPECT_EQ(0x102u, mckr & 0x373);  // MDIV /2, PRES /1, CSS PLLA
  EXPECT_EQ(150000000u, sysclk_get_peripheral_hz());
  EXPECT_EQ(300000000u, sysclk_get_cpu_hz());
#else
  EXPECT_EQ(5u, (fmr >> 8) & 0xF);
  // The multiplier field holds one less than the factor: 9 + 1 = 10 times 12 MHz is 120 MHz, used
  // undivided for both the CPU and the peripherals.
  EXPECT_EQ(0x20093F01u, pllar);  // ONE, MULA 9 (x10), PLLACOUNT 63, DIVA 1
  EXPECT_EQ(0x002u, mckr & 0x073);
  EXPECT_EQ(120000000u, sysclk_get_peripheral_hz());
  EXPECT_EQ(120000000u, sysclk_get_cpu_hz());
#endif
  EXPECT_EQ(0x37u, (mor >> 16) & 0xFF);  // every MOR write carries the key
  EXPECT_NE(0u, mor & (1u << 24));       // crystal selected
  EXPECT_NE(0u, mor & (1u << 0));        // crystal enabled
}

TEST_F(OpsTest, SysclkInitKeepsTheRcClockWhenTheCrystalNeverStarts) {
  // That the call returns at all shows that its wait for the crystal is bounded. It must then
  // leave the clock tree alone, since switching to a source that does not run would stop the CPU.
  sysclk_init();  // PMC_SR reads 0 for ever
  EXPECT_EQ(0u, bus().value_at(kPmc + 0x28)) << "PLLA must not be touched";
  EXPECT_EQ(0u, bus().value_at(kPmc + 0x30)) << "MCKR must not be touched";
  EXPECT_EQ(0u, bus().value_at(kPmc + 0x20) & (1u << 24)) << "crystal must not be selected";
}

// --- Pins ----------------------------------------------------------------------------

TEST_F(OpsTest, PinModeSetsEveryPadFeatureAndTheFunction) {
  const uint32_t bit = 1u << 13;
  // Opposite presets for the two function registers make both changes visible, the cleared bit in
  // the first and the set bit in the second, and show that the other 31 pins keep their function.
  bus().preset(kPioc + 0x70, 0xFFFFFFFF);
  bus().preset(kPioc + 0x74, 0x0);
  // Features that are not asked for are switched off explicitly, here pull-down and open drain, so
  // the result does not depend on how the pin was set before.
  ioport_set_pin_mode(IOPORT_CREATE_PIN(IOPORT_PIOC, 13),
                      IOPORT_MODE_PULLUP | IOPORT_MODE_DEBOUNCE | IOPORT_MODE_MUX_C);
  const std::vector<Access> expected = {
      W(kPioc + 0x64, bit),                // pull-up on
      W(kPioc + 0x90, bit),                // pull-down off
      W(kPioc + 0x54, bit),                // open drain off
      W(kPioc + 0x20, bit),                // input filter on
      W(kPioc + 0x84, bit),                // slow-clock (debounce) filter
      W(kPioc + 0x70, 0xFFFFFFFF & ~bit),  // function C: ABCDSR[0] bit clear
      W(kPioc + 0x74, bit),                //             ABCDSR[1] bit set
  };
  // Only writes are compared, because changing one bit of the function registers also needs reads,
  // which the list leaves out.
  expect_accesses(expected, bus().writes());
}

TEST_F(OpsTest, PinDirectionLevelAndToggle) {
  const ioport_pin_t pd19 = IOPORT_CREATE_PIN(IOPORT_PIOD, 19);
  const uint32_t piod = 0x400E1400, bit = 1u << 19;
  // The level is set before the direction, so the pin drives the wanted level from the moment it
  // becomes an output.
  ioport_set_pin_level(pd19, false);
  ioport_set_pin_dir(pd19, IOPORT_DIR_OUTPUT);
  expect_accesses({W(piod + 0x34, bit), W(piod + 0x10, bit), W(piod + 0xA0, bit)}, bus().log());

  bus().reset();
  bus().preset(piod + 0x38, bit);  // driven high
  ioport_toggle_pin_level(pd19);
  // The toggle reads the output register at 0x38, not the pad, and then writes a set or clear
  // register that affects this pin alone.
  expect_accesses({R(piod + 0x38, bit), W(piod + 0x34, bit)}, bus().log());

  bus().reset();
  // The level is read from the pad register at 0x3C. Pin 18 of the same port reads low, which
  // shows that the other bits are masked off.
  bus().preset(piod + 0x3C, bit);
  EXPECT_TRUE(ioport_get_pin_level(pd19));
  EXPECT_FALSE(ioport_get_pin_level(IOPORT_CREATE_PIN(IOPORT_PIOD, 18)));
}

TEST_F(OpsTest, PinOfAPortBeyondETouchesNothing) {
  // Ports A to E are numbers 0 to 4, so 5 is the first one without registers.
  const ioport_pin_t bad = IOPORT_CREATE_PIN(5, 0);
  ioport_set_pin_mode(bad, IOPORT_MODE_PULLUP);
  ioport_set_pin_level(bad, true);
  ioport_toggle_pin_level(bad);
  EXPECT_FALSE(ioport_get_pin_level(bad));
  EXPECT_TRUE(bus().log().empty());
}

// --- PWM -----------------------------------------------------------------------------

struct PwmClockCase {
  uint32_t clka, clkb, mck;
  uint32_t result, clk_register;
};

TEST_F(OpsTest, PwmInitFindsPrescalerAndDivider) {
  // The clock is MCK / (2^PRE * DIV) with DIV at most 255, and the smallest PRE that allows it is
  // taken. For 1 kHz, PRE 9 would need DIV 292, so PRE 10 with 146 is used: 0xA92. For 25 kHz, PRE
  // 5 gives 187.5, cut to 187 (0xBB).
  const PwmClockCase cases[] = {
      {50000000, 0, 150000000, 0, 0x3},                         // motor PWM: MCK/3
      {60000000, 0, 120000000, 0, 0x2},                         // SAM4E motor PWM: MCK/2
      {1000, 0, 150000000, 0, 0xA92},                           // PRE 10, DIV 146
      {0, 25000, 150000000, 0, 0x5BBu << 16},                   // clock B: PRE 5, DIV 187
      {150000001, 0, 150000000, PWM_INVALID_ARGUMENT, 0xDEAD},  // faster than MCK
      {100, 0, 150000000, PWM_INVALID_ARGUMENT, 0xDEAD},        // DIV > 255 even at PRE 10
  };
  for (const PwmClockCase& c : cases) {
    bus().reset();
    // A marker in the clock register: the rejected rows expect it to be still there, so a refused
    // setting must not write anything.
    bus().preset(kPwm, 0xDEAD);
    pwm_clock_t clocks = {c.clka, c.clkb, c.mck};
    EXPECT_EQ(c.result, pwm_init(TEST_PWM, &clocks)) << c.clka << "/" << c.clkb;
    EXPECT_EQ(c.clk_register, bus().value_at(kPwm)) << c.clka << "/" << c.clkb;
  }
}

TEST_F(OpsTest, PwmChannelInitWritesModeDutyPeriod) {
  pwm_channel_t channel = {};
  channel.channel = 2;
  channel.ul_prescaler = PWM_CMR_CPRE_CLKA;
  channel.alignment = PWM_ALIGN_CENTER;
  channel.polarity = PWM_HIGH;
  channel.ul_duty = 10;
  channel.ul_period = 1000;
  EXPECT_EQ(0u, pwm_channel_init(TEST_PWM, &channel));
  const uint32_t ch2 = kPwm + 0x200 + 0x20 * 2;
  // 0x30B combines the clock selection 0xB with the centre alignment (bit 8) and the polarity (bit
  // 9). The duty goes straight to its register here because the channel is not running yet.
  expect_accesses({W(ch2 + 0x0, 0x30B), W(ch2 + 0x4, 10), W(ch2 + 0xC, 1000)}, bus().log());

  bus().reset();
  // The duty may not exceed the period of 1000 held in the channel structure. The rejected 1001
  // leaves no access, so the list below holds only the 400.
  EXPECT_EQ(PWM_INVALID_ARGUMENT, pwm_channel_update_duty(TEST_PWM, &channel, 1001));
  EXPECT_EQ(0u, pwm_channel_update_duty(TEST_PWM, &channel, 400));
  // The update goes to offset 0x8, not to the duty register at 0x4 used by the init: the hardware
  // takes it over at a period boundary, so a running pulse is not cut.
  expect_accesses({W(ch2 + 0x8, 400)}, bus().log());

  bus().reset();
  pwm_channel_disable(TEST_PWM, 3);
  pwm_channel_disable(TEST_PWM, 4);  // no such channel
  bus().preset(kPwm + 0x1C, 0x4);
  EXPECT_EQ(0x4u, pwm_channel_get_interrupt_status(TEST_PWM));
  // Only channel 3 appears, as bit 3 of the disable register; the call for channel 4 was dropped
  // without an access.
  expect_accesses({W(kPwm + 0x08, 0x8), R(kPwm + 0x1C, 0x4)}, bus().log());
}

// --- USART as SPI master -------------------------------------------------------------

TEST_F(OpsTest, UsartSpiMasterModesAndDivider) {
  // SPI mode -> CPOL (bit 16) and the USART's CPHA (bit 8, set = sample on leading edge).
  const uint32_t expected_mode_bits[] = {1u << 8, 0, (1u << 16) | (1u << 8), 1u << 16};
  const uint32_t spi_master = 0xE | (3u << 6) | (1u << 18);  // mode, 8 bits, CLKO
  // The mode serves as an index into the four expected patterns, so this loop needs SPI_MODE_0 to
  // SPI_MODE_3 to be the numbers 0 to 3.
  for (uint32_t mode = SPI_MODE_0; mode <= SPI_MODE_3; ++mode) {
    bus().reset();
    const usart_spi_opt_t options = {1000000, US_MR_CHRL_8_BIT, mode, US_MR_CHMODE_NORMAL};
    EXPECT_EQ(0u, usart_init_spi_master(TEST_USART, &options, 150000000));
    EXPECT_EQ(spi_master | expected_mode_bits[mode], bus().value_at(kUsartSpi + 0x04))
        << "SPI mode " << mode;
    // The divider in SPI mode is MCK / baud without the factor 16 of asynchronous mode: 150 MHz /
    // 1 MHz = 150.
    EXPECT_EQ(150u, bus().value_at(kUsartSpi + 0x20));
  }
}

TEST_F(OpsTest, UsartSpiMasterRejectsRatesItCannotMake) {
  struct Case {
    uint32_t baud, spi_mode;
  } cases[] = {{40000000, SPI_MODE_1},  // CD 4 is the smallest: 150 MHz / 40 MHz rounds to 4
               {50000000, SPI_MODE_1},  // CD 3
               {2000, SPI_MODE_1},      // CD 75000 > 65535
               {0, SPI_MODE_1},
               {1000000, 4}};
  // One result per row above, in the same order; a new case needs an entry in both tables.
  const uint32_t results[] = {0, 1, 1, 1, 1};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    bus().reset();
    // A non-zero mode register before the call shows that a refused set-up still resets the port
    // instead of leaving an old mode active.
    bus().preset(kUsartSpi + 0x04, 0xFFFF);
    const usart_spi_opt_t options = {cases[i].baud, US_MR_CHRL_8_BIT, cases[i].spi_mode,
                                     US_MR_CHMODE_NORMAL};
    EXPECT_EQ(results[i], usart_init_spi_master(TEST_USART, &options, 150000000)) << i;
    if (results[i] != 0) {
      EXPECT_EQ(0u, bus().value_at(kUsartSpi + 0x04)) << "mode register left reset, case " << i;
    }
  }
  EXPECT_EQ(1u, usart_init_spi_master(TEST_USART, nullptr, 150000000));
}

TEST_F(OpsTest, UsartChipSelectAndCharacters) {
  usart_spi_force_chip_select(TEST_USART);
  usart_spi_release_chip_select(TEST_USART);
  expect_accesses({W(kUsartSpi, 1u << 18), W(kUsartSpi, 1u << 19)}, bus().log());

  bus().reset();
  uint32_t c = 0;
  // After the reset the status register reads 0, so both calls return 1 at once without waiting.
  EXPECT_EQ(1u, usart_read(TEST_USART, &c));     // nothing received
  EXPECT_EQ(1u, usart_write(TEST_USART, 0x55));  // transmitter busy
  bus().preset(kUsartSpi + 0x14, 0x3);           // RXRDY | TXRDY
  bus().preset(kUsartSpi + 0x18, 0x3A5);
  EXPECT_EQ(0u, usart_read(TEST_USART, &c));
  // 0x3A5 & 0x1FF = 0x1A5: bit 9 of the receive register is not data and must not reach the
  // caller.
  EXPECT_EQ(0x1A5u, c);  // 9 data bits
  EXPECT_EQ(0u, usart_putchar(TEST_USART, 0x1C3));
  EXPECT_EQ(0x1C3u, bus().value_at(kUsartSpi + 0x1C));
}

TEST_F(OpsTest, UsartPutcharGivesUpOnAStuckTransmitter) {
  EXPECT_EQ(1u, usart_putchar(TEST_USART, 0x12));
  EXPECT_TRUE(bus().writes().empty());
  // The wait ends after 2^18 = 262144 status reads, and the character is then dropped without a
  // write to the transmit register.
  EXPECT_EQ(1u << 18, bus().reads_of(kUsartSpi + 0x14));
}

// --- UART and console ----------------------------------------------------------------

TEST_F(OpsTest, UartInitSetsDividerModeAndEnables) {
#if defined(PLATFORM_CHIP_SAME70)
  const sam_uart_opt_t options = {150000000, 468750, UART_MR_PAR_NO};
  // The divider is MCK / (16 * baud): 150000000 / (16 * 468750) is exactly 20.
  const uint32_t cd = 20;
#else
  const sam_uart_opt_t options = {120000000, 921600, UART_MR_PAR_NO};
  const uint32_t cd = 8;  // 8.14 rounded
#endif
  EXPECT_EQ(0u, uart_init(UART0, &options));
  // Receiver and transmitter are reset and disabled before the divider and the mode change, so no
  // character is handled with half-set timing.
  std::vector<Access> expected = {W(kUart0 + 0x00, 0x1AC), W(kUart0 + 0x20, cd),
                                  W(kUart0 + 0x04, 4u << 9)};
#if defined(PLATFORM_CHIP_SAM4E)
  expected.push_back(W(kUart0 + 0x120, 0x202));  // PDC stopped in both directions
#endif
  // Enabling both directions comes last, when the rate and the mode are in place.
  expected.push_back(W(kUart0 + 0x00, 0x50));
  expect_accesses(expected, bus().log());

  bus().reset();
  // A rate of 0 must be refused before it is used as a divisor.
  const sam_uart_opt_t no_rate = {150000000, 0, 0};
  EXPECT_EQ(1u, uart_init(UART0, &no_rate));
  const sam_uart_opt_t too_fast = {150000000, 10000000, 0};  // CD 0.9 rounds to 1: fine
  EXPECT_EQ(0u, uart_init(UART0, &too_fast));
  // 93750 does not fit the 16-bit divider field; cut to 16 bits it would give a quite different
  // rate.
  const sam_uart_opt_t too_slow = {150000000, 100, 0};  // CD 93750
  EXPECT_EQ(1u, uart_init(UART0, &too_slow));
}

TEST_F(OpsTest, StdioSerialInitSetsUpTheUartAndBindsTheConsole) {
  // The bus reset in SetUp does not touch this counter, and other tests may have raised it.
  ops_test::g_console_inits = 0;
  const usart_serial_options_t options = {57600, 0, UART_MR_PAR_NO, 0};
  stdio_serial_init(UART0, &options);
  EXPECT_EQ(1u, ops_test::g_console_inits);
  // Adding half the divisor rounds to the nearest whole number: at 150 MHz, 162.76 becomes 163; at
  // 120 MHz, 130.2 becomes 130.
  const uint32_t cd = (sysclk_get_peripheral_hz() + 8 * 57600) / (16 * 57600);
  EXPECT_EQ(cd, bus().value_at(kUart0 + 0x20));
  EXPECT_EQ(0x50u, bus().value_at(kUart0 + 0x00));
  EXPECT_EQ(1u << 7, bus().value_at(kPmc + 0x10));  // UART0 clock on

  bus().reset();
  int not_a_uart = 0;
  // An address that is no UART still binds the console, so the count rises to 2, but no register
  // is written.
  stdio_serial_init(&not_a_uart, &options);
  EXPECT_EQ(2u, ops_test::g_console_inits);
  EXPECT_TRUE(bus().log().empty());
}

// --- NVIC ----------------------------------------------------------------------------

TEST_F(OpsTest, NvicEnablePendAndPriorityOfAPeripheral) {
  // 37 = 32 + 5, so the interrupt is bit 5 of the second word (offset 4) in the enable and pending
  // registers, and byte 0x25 of the priority table.
  const IRQn_Type irq = static_cast<IRQn_Type>(37);
  NVIC_ClearPendingIRQ(irq);
  NVIC_SetPriority(irq, 3);
  NVIC_EnableIRQ(irq);
  // The stale pending state is cleared and the priority set before the enable; otherwise the
  // handler could run at once, for an old event or at the wrong priority.
  expect_accesses(
      {W(0xE000E284, 1u << 5), W(0xE000E425, 3u << (8 - kPriorityBits), 1), W(0xE000E104, 1u << 5)},
      bus().log());
  // The read shifts the stored byte back down, so the caller gets 3 again and not the register's
  // form.
  EXPECT_EQ(3u, NVIC_GetPriority(irq));

  bus().reset();
  NVIC_DisableIRQ(irq);
  expect_accesses({W(0xE000E184, 1u << 5)}, bus().log());
  EXPECT_EQ(2u, bus().barriers()) << "disable waits for DSB and ISB";
}

TEST_F(OpsTest, NvicPriorityOfCoreExceptionsGoesToShpr) {
  // The largest value is the lowest urgency: 7 with three priority bits, 15 with four.
  const uint32_t lowest = (1u << kPriorityBits) - 1;
  NVIC_SetPriority(static_cast<IRQn_Type>(-2), lowest);  // PendSV: SHPR3 bits 23:16
  NVIC_SetPriority(static_cast<IRQn_Type>(-1), 1);       // SysTick: SHPR3 bits 31:24
  NVIC_SetPriority(static_cast<IRQn_Type>(-12), 2);      // MemoryManagement: SHPR1 bits 7:0
  NVIC_SetPriority(static_cast<IRQn_Type>(-13), 2);      // HardFault: fixed, ignored
  // Core exceptions use the byte at 0xE000ED18 + number + 12: -2 gives 0xE000ED22, -1 gives
  // 0xE000ED23 and -12 gives 0xE000ED18. The mask keeps the shifted value within its byte.
  expect_accesses(
      {W(0xE000ED22, 0xFF & (lowest << (8 - kPriorityBits)), 1),
       W(0xE000ED23, 1u << (8 - kPriorityBits), 1), W(0xE000ED18, 2u << (8 - kPriorityBits), 1)},
      bus().log());
  EXPECT_EQ(lowest, NVIC_GetPriority(static_cast<IRQn_Type>(-2)));
  bus().reset();
  // Core exceptions have no bit in the enable and pending registers. A negative number used as a
  // shift count or index would hit a foreign bit, so the calls must do nothing.
  NVIC_EnableIRQ(static_cast<IRQn_Type>(-2));
  EXPECT_EQ(0u, NVIC_GetPendingIRQ(static_cast<IRQn_Type>(-2)));
  EXPECT_TRUE(bus().log().empty());
}

#if defined(PLATFORM_CHIP_SAME70)
// --- XDMAC ---------------------------------------------------------------------------

TEST_F(OpsTest, XdmacConfigureTransferWritesTheChannelThenItsConfiguration) {
  // The channel registers start at offset 0x50 and lie 0x40 apart.
  const uint32_t ch1 = 0x40078000 + 0x50 + 0x40;
  // The fields not set below stay 0 and account for the four zero writes in the expected list.
  // They are written all the same, so nothing of an earlier transfer remains.
  xdmac_channel_config_t config = {};
  config.mbr_ubc = 7;
  config.mbr_sa = 0x4007C008;  // QSPI_RDR
  config.mbr_da = 0x20401000;
  config.mbr_cfg = 0x06046801;
  xdmac_configure_transfer(XDMAC, 1, &config);
  // The status read at 0x0C comes first and clears old channel flags; the configuration at 0x28 is
  // written last, after the addresses and the length.
  expect_accesses({R(ch1 + 0x0C, 0), W(ch1 + 0x10, 0x4007C008), W(ch1 + 0x14, 0x20401000),
                   W(ch1 + 0x20, 7), W(ch1 + 0x24, 0), W(ch1 + 0x2C, 0), W(ch1 + 0x30, 0),
                   W(ch1 + 0x34, 0), W(ch1 + 0x28, 0x06046801)},
                  bus().log());
}

TEST_F(OpsTest, XdmacEnableAndInterrupts) {
  xdmac_channel_enable_interrupt(XDMAC, 1, 0x1);
  xdmac_enable_interrupt(XDMAC, 1);
  xdmac_channel_enable(XDMAC, 2);
  xdmac_channel_disable(XDMAC, 24);  // no such channel
  const uint32_t base = 0x40078000;
  // An interrupt needs two enables: the event in the channel's own register and the channel's bit
  // in the controller's register at 0x0C. Channels run from 0 to 23, so the call for 24 leaves no
  // trace.
  expect_accesses({W(base + 0x50 + 0x40, 0x1), W(base + 0x0C, 0x2), W(base + 0x1C, 0x4)},
                  bus().log());
}
#endif

#if defined(PLATFORM_CHIP_SAM4E)
// --- SPI, PDC, CAN (SAM4E) -----------------------------------------------------------

TEST_F(OpsTest, SpiBaudrateDivider) {
  struct Case {
    // -1 reports a rate that cannot be made, which is why the result is signed and wider than the
    // 8-bit divider. 400 kHz would need 300, above 255; 130 MHz rounds to a divider of 1.
    uint32_t baud, mck;
    int16_t divider;
  } cases[] = {{12000000, 120000000, 10}, {11000000, 120000000, 11}, {1000000, 120000000, 120},
               {400000, 120000000, -1},   {130000000, 120000000, 1}, {0, 120000000, -1}};
  for (const Case& c : cases) EXPECT_EQ(c.divider, spi_calc_baudrate_div(c.baud, c.mck)) << c.baud;
}

TEST_F(OpsTest, SpiSetUpOfTheAdcPortGivesTheExpectedRegisters) {
  const uint32_t spi = 0x40088000;
  bus().preset(spi + 0x04, 0);
  spi_reset(SPI);
  spi_set_master_mode(SPI);
  spi_disable_mode_fault_detect(SPI);
  spi_disable_loopback(SPI);
  spi_set_peripheral_chip_select_value(SPI, 0);
  spi_set_fixed_peripheral_select(SPI);
  spi_disable_peripheral_select_decode(SPI);
  spi_enable_tx_on_rx_empty(SPI);
  spi_set_delay_between_chip_select(SPI, 5);
  spi_set_transfer_delay(SPI, 0, 5, 0);
  spi_set_bits_per_transfer(SPI, 0, SPI_CSR_BITS_16_BIT);
  // The cast is harmless only because this rate gives 10; a result of -1 would turn into the
  // divider 255.
  spi_set_baudrate_div(SPI, 0, static_cast<uint8_t>(spi_calc_baudrate_div(12000000, 120000000)));
  spi_configure_cs_behavior(SPI, 0, SPI_CS_RISE_FORCED);
  spi_set_clock_polarity(SPI, 0, 0);
  spi_set_clock_phase(SPI, 0, 0);
  EXPECT_EQ(0x05000031u, bus().value_at(spi + 0x04));   // DLYBCS 5, WDRBT, MODFDIS, MSTR
  EXPECT_EQ(0x00050A84u, bus().value_at(spi + 0x30));   // DLYBS 5, SCBR 10, 16 bits, CSNAAT
  EXPECT_EQ(W(spi + 0x00, 0x80), bus().log().front());  // software reset first
}

TEST_F(OpsTest, PdcBasesFollowTheirPeripherals) {
  EXPECT_EQ(0x40088100u, reinterpret_cast<uintptr_t>(spi_get_pdc_base(SPI)));
  EXPECT_EQ(kUart0 + 0x100, reinterpret_cast<uintptr_t>(uart_get_pdc_base(UART0)));
  pdc_packet_t packet = {0x20001000, 6};
  pdc_packet_t next = {0x20002000, 1};
  pdc_rx_init(spi_get_pdc_base(SPI), &packet, &next);
  // An all-ones mask is cut to the two enable bits, 0x101. Otherwise it would also set the disable
  // bits in the same register.
  pdc_enable_transfer(spi_get_pdc_base(SPI), 0xFFFFFFFF);
  // The first packet fills the current pointer and count, the second the next pair at 0x10 and
  // 0x14, which the controller loads by itself when the first count reaches 0.
  expect_accesses({W(0x40088100, 0x20001000), W(0x40088104, 6), W(0x40088110, 0x20002000),
                   W(0x40088114, 1), W(0x40088120, 0x101)},
                  bus().log());
}

TEST_F(OpsTest, CanBitTimingMakesTheRateWithASamplePointNear75Percent) {
  const uint32_t can1 = 0x40014000, br = can1 + 0x14;
  // A bit has at most 25 quanta and the prescaler at most 128, together 3200 clocks. 50 kbit/s
  // needs 2400 clocks of 120 MHz, but 25 kbit/s needs 4800 and cannot be made.
  struct Case {
    uint32_t kbit;
    bool possible;
  } cases[] = {{1000, true}, {800, true}, {500, true}, {250, true}, {125, true},
               {50, true},   {25, false}, {10, false}, {5, false}};
  for (const Case& c : cases) {
    bus().reset();
    bus().preset(br, 0xDEAD);
    EXPECT_EQ(c.possible ? 1u : 0u, can_set_baudrate(CAN1, 120000000, c.kbit)) << c.kbit;
    const uint32_t value = bus().value_at(br);
    if (!c.possible) {
      EXPECT_EQ(0xDEADu, value) << c.kbit << " kbit/s cannot be made: CAN_BR untouched";
      continue;
    }
    // The fields hold one less than the length they stand for, so 1 is added to each before the
    // sums.
    const uint32_t phase2 = (value & 0x7) + 1, phase1 = ((value >> 4) & 0x7) + 1;
    const uint32_t propagation = ((value >> 8) & 0x7) + 1, jump = ((value >> 12) & 0x3) + 1;
    const uint32_t prescaler = ((value >> 16) & 0x7F) + 1;
    // The leading 1 is the fixed synchronisation quantum, which has no field in the register.
    const uint32_t quanta = 1 + propagation + phase1 + phase2;
    EXPECT_EQ(120000000u, prescaler * quanta * c.kbit * 1000) << c.kbit;
    const double sample_point = double(1 + propagation + phase1) / quanta;
    EXPECT_GE(sample_point, 0.6) << c.kbit;
    EXPECT_LE(sample_point, 0.85) << c.kbit;
    EXPECT_GE(phase2, 2u) << c.kbit;
    // The resynchronisation jump may lengthen phase 1 or shorten phase 2, so it must not be longer
    // than either.
    EXPECT_LE(jump, phase1) << c.kbit;
    EXPECT_LE(jump, phase2) << c.kbit;
  }
}

TEST_F(OpsTest, CanInitOfTheBrevantBusAndItsReceiveMailbox) {
  const uint32_t can1 = 0x40014000;
  bus().preset(can1 + 0x10, 1u << 21);  // WAKEUP: synchronised
  EXPECT_EQ(1u, can_init(CAN1, 120000000, CAN_BPS_1000K));
  // Decoded: prescaler 14 + 1 = 15, propagation 3, both phases 2, so 1 + 3 + 2 + 2 = 8 quanta and
  // 15 * 8 = 120 clocks per bit, which is 1 Mbit/s. The sample point is 6/8 = 75 %.
  EXPECT_EQ(0x000E1211u, bus().value_at(can1 + 0x14));  // 8 quanta of 1/(120 MHz / 15)
  EXPECT_EQ(1u, bus().value_at(can1) & 1u);             // enabled after the timing

  bus().reset();
  can_mb_conf_t mailbox = {};
  mailbox.ul_mb_idx = 0;
  mailbox.uc_obj_type = CAN_MB_RX_MODE;
  mailbox.ul_id_msk = 0x1FFFFFFF;
  // A standard identifier sits from bit 18 up: 7 << 18 = 0x1C0000.
  mailbox.ul_id = 0x1C0000;  // standard identifier 7
  can_mailbox_init(CAN1, &mailbox);
  const uint32_t mb0 = can1 + 0x200;
  // The mode is cleared first, which disables the mailbox while its mask and identifier change,
  // and the receive mode is set last.
  expect_accesses({R(mb0 + 0x0, 0), W(mb0 + 0x0, 0), W(mb0 + 0x4, 0x1FFFFFFF),
                   W(mb0 + 0x8, 0x1C0000), R(mb0 + 0x0, 0), W(mb0 + 0x0, 1u << 24)},
                  bus().log());

  bus().reset();
  // The reset also removed the WAKEUP preset, so the flag never comes and can_init() gives up
  // after 2^20 status reads.
  EXPECT_EQ(0u, can_init(CAN1, 120000000, CAN_BPS_1000K));  // no bus activity: bounded wait
  EXPECT_EQ(1u << 20, bus().reads_of(can1 + 0x10));
}

TEST_F(OpsTest, AfecSetUpOfTheBrevantBoard) {
  const uint32_t afec0 = 0x400B0000;
  afec_config config;
  afec_get_config_defaults(&config);
  config.afec_clock = 3000000;
  config.resolution = AFEC_16_BITS;
  EXPECT_EQ(STATUS_OK, afec_init(AFEC0, &config));
  EXPECT_EQ(0x1u, bus().log().front().value);            // software reset first
  // The clock is MCK / (2 * (PRESCAL + 1)), so 19 gives the divisor 40.
  EXPECT_EQ(0x22841300u, bus().value_at(afec0 + 0x04));  // PRESCAL 19: 120 MHz / 40 = 3 MHz
  EXPECT_EQ(0x03050000u, bus().value_at(afec0 + 0x08));  // OSR256, TAG, STM
  EXPECT_EQ(0x100u, bus().value_at(afec0 + 0x94));

  bus().preset(afec0 + 0x04, 0x22841300u | 0x3u);  // a hardware trigger was selected
  afec_set_trigger(AFEC0, AFEC_TRIG_SW);
  // Choosing the software trigger clears the trigger bits in the lowest part of the register and
  // keeps the prescaler and timing set by afec_init().
  EXPECT_EQ(0x22841300u, bus().value_at(afec0 + 0x04));

  afec_ch_config channel;
  afec_ch_get_config_defaults(&channel);
  channel.gain = AFEC_GAINVALUE_2;
  bus().preset(afec0 + 0x54, 0xFFFFFFFF);
  afec_ch_set_config(AFEC0, AFEC_CHANNEL_3, &channel);
  // The gain takes two bits per channel, so channel 3 has bits 7:6. Writing 2 (binary 10) over all
  // ones clears bit 6 alone, and the other channels keep theirs.
  EXPECT_EQ(0xFFFFFFBFu, bus().value_at(afec0 + 0x54));  // channel 3 gain field = 2
  afec_channel_set_analog_offset(AFEC0, AFEC_CHANNEL_3, 0x1234);
  // The offset register is shared: the channel number must be selected at 0x64 before the offset
  // is written at 0x6C.
  EXPECT_EQ(3u, bus().value_at(afec0 + 0x64));
  EXPECT_EQ(0x234u, bus().value_at(afec0 + 0x6C));  // 10 bits kept
  afec_channel_enable(AFEC0, AFEC_CHANNEL_ALL);
  EXPECT_EQ(0xFFFFu, bus().value_at(afec0 + 0x14));

  bus().reset();
  // The smallest divisor is 2, so 60 MHz is the limit. The check comes before the software reset:
  // a refused configuration leaves the converter as it was.
  config.afec_clock = 60000001;  // above MCK / 2
  EXPECT_EQ(STATUS_ERR_INVALID_ARG, afec_init(AFEC0, &config));
  EXPECT_TRUE(bus().log().empty());
}
#endif

}  // namespace
