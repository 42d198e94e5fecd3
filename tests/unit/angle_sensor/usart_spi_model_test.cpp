// The virtual USART in SPI master mode against the chip's documented behaviour: set-up,
// character timing at MCK / CD, TXRDY/TXEMPTY with the holding register, RXRDY/OVRE and
// RHR, chip select forced and released, the interrupt line, and the modes that are not
// modelled stopping the run.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "same70.h"

namespace {

using vchip::Cycles;

constexpr uint32_t kUsart2 = 0x4002C000u;
constexpr uint32_t kCr = kUsart2 + 0x00, kMr = kUsart2 + 0x04, kIer = kUsart2 + 0x08,
                   kCsr = kUsart2 + 0x14, kRhr = kUsart2 + 0x18, kThr = kUsart2 + 0x1C,
                   kBrgr = kUsart2 + 0x20, kWpmr = kUsart2 + 0xE4;
constexpr uint32_t kPmcPcer0 = 0x400E0610u;
constexpr unsigned kUsart2Id = 15;

constexpr uint32_t kRxRdy = 1u << 0, kTxRdy = 1u << 1, kOvre = 1u << 5, kTxEmpty = 1u << 9;
constexpr uint32_t kCrRxEn = 1u << 4, kCrTxEn = 1u << 6, kCrRstSta = 1u << 8, kCrFcs = 1u << 18,
                   kCrRcs = 1u << 19;
constexpr uint32_t kModeSpiMaster = 0xE, kChrl8 = 3u << 6, kCpha = 1u << 8, kCpol = 1u << 16,
                   kClko = 1u << 18;
// SPI mode 1 as the platform's usart_init_spi_master sets it: no CPHA bit, no CPOL.
constexpr uint32_t kMode1 = kModeSpiMaster | kChrl8 | kClko;
// A bit lasts CD cycles of the clock that Cycles counts, so one 8-bit character takes 8 * 150 =
// 1200 cycles; the timing checks below build on this.
constexpr uint32_t kCd = 150;  // 1 Mbit/s at 150 MHz

// USART2 with its clock on and a slave that records every character and answers from a
// list.
class SpiBench {
 public:
  // The peripheral clock is switched on through bit 15 of PCER0 before anything touches the USART.
  // The slave callback keeps a pointer to this bench, so the bench has to stay at one address
  // while its chip runs.
  SpiBench() {
    chip.cpu_write(kPmcPcer0, 1u << kUsart2Id, 4);
    chip.usart(2).connect_spi_slave([this](const vchip::SpiCharacter& c) {
      seen.push_back(c);
      // The character is already in the list here, so the first one gets answers[0]. The list
      // repeats: with two answers the third character gets answers[0] again. An empty list answers
      // 0 and avoids a modulo by zero.
      return answers.empty() ? uint16_t{0} : answers[(seen.size() - 1) % answers.size()];
    });
  }
  // Leaves the chip select released. A test that sends a character has to write kCrFcs itself
  // first, and one of the stop cases relies on that being left out.
  void set_up(uint32_t mode = kMode1, uint32_t cd = kCd) {
    chip.cpu_write(kMr, mode, 4);
    chip.cpu_write(kBrgr, cd, 4);
    chip.cpu_write(kCr, kCrTxEn | kCrRxEn, 4);
  }
  uint32_t csr() { return chip.cpu_read(kCsr, 4); }
  // Returns an empty string when the action runs through, so a search for an expected message then
  // finds nothing and the test fails. Exceptions of other types pass through to the test
  // framework.
  std::string stop_message_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const vchip::RunStopped& stopped) {
      return stopped.what();
    }
    return "";
  }

  vchip::Same70 chip;
  std::vector<vchip::SpiCharacter> seen;
  std::vector<uint16_t> answers;
};

class UsartSpi : public ::testing::Test, public SpiBench {};

TEST_F(UsartSpi, CharacterTakesEightBitTimesAndDeliversTheSlavesAnswer) {
  set_up();
  answers = {0x5A};
  chip.cpu_write(kCr, kCrFcs, 4);
  EXPECT_TRUE(csr() & kTxRdy);
  chip.cpu_write(kThr, 0xA5, 4);
  const Cycles written_at = chip.now();
  // The slave is called when the character starts, not when it ends: the entry is already there,
  // with an end time 1200 cycles ahead.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].mosi, 0xA5);
  EXPECT_EQ(seen[0].bits, 8u);
  EXPECT_EQ(seen[0].spi_mode, 1u);
  EXPECT_EQ(seen[0].start_cycles, written_at);
  EXPECT_EQ(seen[0].end_cycles, written_at + 8 * kCd);
  EXPECT_TRUE(seen[0].chip_select_low);

  // The shifter took the character at once: THR is free, the transmitter is not empty.
  EXPECT_EQ(csr() & (kTxRdy | kTxEmpty | kRxRdy), kTxRdy);
  // A thread-level access costs 40 cycles: this read lands one cycle before the end.
  chip.run_until(seen[0].end_cycles - 41);
  EXPECT_FALSE(csr() & kRxRdy);
  // This second read comes another 40 cycles later, 39 cycles after the end, so the received
  // character and the empty transmitter both show.
  EXPECT_EQ(csr() & (kTxRdy | kTxEmpty | kRxRdy), kTxRdy | kTxEmpty | kRxRdy);
  EXPECT_EQ(chip.cpu_read(kRhr, 4), 0x5Au);
  EXPECT_FALSE(csr() & kRxRdy);  // reading RHR cleared it
}

TEST_F(UsartSpi, SecondCharacterWaitsInTheHoldingRegisterAndFollowsBackToBack) {
  set_up();
  chip.cpu_write(kCr, kCrFcs, 4);
  chip.cpu_write(kThr, 0x11, 4);
  chip.cpu_write(kThr, 0x22, 4);
  // 0x11 is in the shifter and 0x22 in THR, so neither flag may be set.
  EXPECT_EQ(csr() & (kTxRdy | kTxEmpty), 0u);
  ASSERT_EQ(seen.size(), 1u);
  // Stopping exactly on the end cycle is enough: the waiting character starts in that same cycle,
  // with no idle bit between the two.
  chip.run_until(seen[0].end_cycles);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].mosi, 0x22);
  EXPECT_EQ(seen[1].start_cycles, seen[0].end_cycles);
  EXPECT_TRUE(csr() & kTxRdy);

  chip.cpu_write(kThr, 0x33, 4);  // into THR again while the second is shifting
  // The second character still has most of its 1200 cycles to go, so 0x33 occupies THR and a
  // further write has to stop the run instead of replacing it.
  EXPECT_NE(stop_message_of([&] { chip.cpu_write(kThr, 0x44, 4); }).find("TXRDY is 0"),
            std::string::npos);
}

TEST_F(UsartSpi, UnreadCharacterIsOverwrittenWithOverrunUntilStatusReset) {
  set_up();
  answers = {0x01, 0x02};
  chip.cpu_write(kCr, kCrFcs, 4);
  chip.cpu_write(kThr, 0, 4);
  chip.cpu_write(kThr, 0, 4);
  // Two characters take 2400 cycles from the first start, and the second write has already used up
  // some of them, so both have ended by now.
  chip.run_for(16 * kCd + 1);
  EXPECT_EQ(csr() & (kRxRdy | kOvre), kRxRdy | kOvre);
  // The newer answer has replaced the unread 0x01. Reading it does not clear OVRE; only the status
  // reset below does.
  EXPECT_EQ(chip.cpu_read(kRhr, 4), 0x02u);
  EXPECT_TRUE(csr() & kOvre);
  chip.cpu_write(kCr, kCrRstSta, 4);
  EXPECT_FALSE(csr() & kOvre);
}

TEST_F(UsartSpi, ChipSelectFollowsForceAndReleaseWithTheirTimes) {
  set_up();
  std::vector<std::pair<bool, Cycles>> changes;
  chip.usart(2).on_chip_select([&](bool high, Cycles when) { changes.emplace_back(high, when); });
  EXPECT_TRUE(chip.usart(2).chip_select_high());
  chip.cpu_write(kCr, kCrFcs, 4);
  const Cycles forced_at = chip.now();
  chip.cpu_write(kCr, kCrFcs, 4);  // forcing again changes nothing
  chip.cpu_write(kCr, kCrRcs, 4);
  // A repeated force that reported a change would make this three entries. The first entry also
  // has to carry the time of the first force, not of the repeat.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0], std::make_pair(false, forced_at));
  EXPECT_EQ(changes[1], std::make_pair(true, chip.now()));
  EXPECT_TRUE(chip.usart(2).chip_select_high());
}

TEST_F(UsartSpi, ClockEdgesFollowTheSpiMode) {
  struct Case {
    uint32_t mode_bits;
    unsigned spi_mode;
    Cycles first_edge;  // after the start
    Cycles last_edge;
  };
  // The CPHA bit works the opposite way round from the SPI mode number: set, it gives modes 0 and
  // 2, whose first edge comes half a bit after the start (75 cycles) and last edge at 1200. Clear,
  // it gives modes 1 and 3, with edges from 0 to 7 * 150 + 75 = 1125.
  const Case cases[] = {
      {kCpha, 0, kCd / 2, 8 * kCd},
      {0, 1, 0, 7 * kCd + kCd / 2},
      {kCpol | kCpha, 2, kCd / 2, 8 * kCd},
      {kCpol, 3, 0, 7 * kCd + kCd / 2},
  };
  set_up();
  chip.cpu_write(kCr, kCrFcs, 4);
  for (const Case& c : cases) {
    // Only the mode register changes between cases; the divider, the enables and the forced chip
    // select carry over from before the loop.
    chip.cpu_write(kMr, kModeSpiMaster | kChrl8 | kClko | c.mode_bits, 4);
    chip.cpu_write(kThr, 0, 4);
    // Runs to the end of the character, so that the next case changes the mode with the shifter
    // idle. RHR is left unread, which is harmless here because an overrun does not stop the run.
    chip.run_for(8 * kCd);
    const vchip::SpiCharacter& last = seen.back();
    EXPECT_EQ(last.spi_mode, c.spi_mode);
    EXPECT_EQ(last.first_edge_cycles - last.start_cycles, c.first_edge);
    EXPECT_EQ(last.last_edge_cycles - last.start_cycles, c.last_edge);
  }
}

TEST_F(UsartSpi, ReceiveReadyRaisesTheInterruptLineUntilRhrIsRead) {
  set_up();
  chip.cpu_write(kIer, kRxRdy, 4);
  chip.cpu_write(kCr, kCrFcs, 4);
  chip.cpu_write(kThr, 0, 4);
  // Enabling the interrupt must not raise the line by itself, nor may the start of a character;
  // only the received character does, 1200 cycles later.
  EXPECT_FALSE(chip.nvic().line(kUsart2Id));
  chip.run_for(8 * kCd);
  EXPECT_TRUE(chip.nvic().line(kUsart2Id));
  (void)chip.cpu_read(kRhr, 4);
  // The line follows RXRDY: reading RHR drops it without any separate acknowledgement.
  EXPECT_FALSE(chip.nvic().line(kUsart2Id));
}

TEST_F(UsartSpi, TransmitterDisabledIsNeverReady) {
  chip.cpu_write(kMr, kMode1, 4);
  chip.cpu_write(kBrgr, kCd, 4);
  chip.cpu_write(kCr, kCrRxEn, 4);
  // More than 80 character times, so a flag that merely came up late would be caught too.
  chip.run_for(100000);
  EXPECT_EQ(csr() & (kTxRdy | kTxEmpty), 0u);
}

TEST_F(UsartSpi, WhatIsNotModelledStopsTheRun) {
  struct Case {
    const char* what;
    std::function<void(SpiBench&)> action;
    // A part of the expected stop text, enough to tell that the run stopped for this reason and
    // not for another.
    const char* message;
  };
  const Case cases[] = {
      {"asynchronous mode", [](SpiBench& t) { t.chip.cpu_write(kMr, kChrl8, 4); }, "USART_MODE 0"},
      {"SPI slave", [](SpiBench& t) { t.chip.cpu_write(kMr, 0xF | kChrl8, 4); }, "USART_MODE 15"},
      {"clock from PCK", [](SpiBench& t) { t.chip.cpu_write(kMr, kMode1 | (2u << 4), 4); },
       "USCLKS 2"},
      {"9-bit characters", [](SpiBench& t) { t.chip.cpu_write(kMr, kMode1 | (1u << 17), 4); },
       "not modelled"},
      {"local loop-back", [](SpiBench& t) { t.chip.cpu_write(kMr, kMode1 | (2u << 14), 4); },
       "CHMODE"},
      {"fractional divider", [](SpiBench& t) { t.chip.cpu_write(kBrgr, kCd | (1u << 16), 4); },
       "FP"},
      {"character without forced chip select",
       [](SpiBench& t) {
         t.set_up();
         t.chip.cpu_write(kThr, 0, 4);
       },
       "chip select not forced"},
      {"THR with the transmitter off",
       [](SpiBench& t) {
         // The mode is valid and the chip select is forced, so neither can be the reason for the
         // stop. The divider is not written either, yet the message has to name the transmitter.
         t.chip.cpu_write(kMr, kMode1, 4);
         t.chip.cpu_write(kCr, kCrFcs, 4);
         t.chip.cpu_write(kThr, 0, 4);
       },
       "transmitter is disabled"},
      {"divider 0",
       [](SpiBench& t) {
         t.set_up(kMode1, 0);
         t.chip.cpu_write(kCr, kCrFcs, 4);
         t.chip.cpu_write(kThr, 0, 4);
       },
       "CD is 0"},
      {"master without CLKO",
       [](SpiBench& t) {
         // Same as the default mode except for CLKO; chip select and divider are in order, which
         // leaves the missing clock output as the cause.
         t.set_up(kModeSpiMaster | kChrl8);
         t.chip.cpu_write(kCr, kCrFcs, 4);
         t.chip.cpu_write(kThr, 0, 4);
       },
       "CLKO"},
      {"US_CR break", [](SpiBench& t) { t.chip.cpu_write(kCr, 1u << 9, 4); }, "US_CR bits"},
      {"protected US_MR",
       [](SpiBench& t) {
         // The key fills the bits above the low byte and bit 0 turns the protection on. The mode
         // written next is the one other tests use successfully, so only the protection can stop
         // it.
         t.chip.cpu_write(kWpmr, (0x555341u << 8) | 1u, 4);
         t.chip.cpu_write(kMr, kMode1, 4);
       },
       "write-protected"},
  };
  for (const Case& c : cases) {
    // Registers written by one case, such as the write protection, would otherwise change the
    // outcome of the next.
    SpiBench t;  // a fresh chip for each case
    const std::string message = t.stop_message_of([&] { c.action(t); });
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
  }
}

}  // namespace
