// The PDC with its two SAM4E owners: UART0 sending a 92-byte frame (the brevant image's
// telemetry path, polled on ENDTX) and the SPI port reading seven 16-bit words from a
// converter with six words into one buffer and the seventh into the next one (its
// current-sample read-out, ended by the ENDRX interrupt).
#include <array>
#include <vector>

#include "sam4e_fixture.h"

namespace vchip_sam4e_test {

Sam4eTest::Sam4eTest() { chip.set_core(&core); }

namespace {

using vchip::Cycles;

// UART_SR and SPI_SR bits with the PDC.
constexpr uint32_t kUartTxrdy = 1u << 1, kUartEndRx = 1u << 3, kUartEndTx = 1u << 4,
                   kUartTxEmpty = 1u << 9, kUartTxBufe = 1u << 11, kUartRxBuff = 1u << 12;
constexpr uint32_t kSpiEndRx = 1u << 4, kSpiEndTx = 1u << 5, kSpiTdre = 1u << 1;

uint8_t g_frame[92];
uint16_t g_words[6];
uint16_t g_seventh[1];

class UartPdc : public Sam4eTest {
 protected:
  UartPdc() {
    chip.add_memory_region(bus_address(g_frame), bus_address(g_frame) + sizeof g_frame, "frame");
    for (unsigned i = 0; i < sizeof g_frame; ++i) g_frame[i] = static_cast<uint8_t>(3 * i + 1);
    clock_on(7);
    wr(kUart0 + 0x20, 8);        // BRGR: 120 MHz / (16 x 8) = 937500 baud (921600 + 1.7 %)
    wr(kUart0 + 0x04, 4u << 9);  // no parity
    wr(kUart0 + 0x00, 1u << 6);  // TXEN
    chip.uart0().set_transmit_sink([this](uint8_t byte) {
      sent.push_back(byte);
      sent_at.push_back(chip.now());
    });
  }
  uint32_t status() { return rd(kUart0 + 0x14); }
  std::vector<uint8_t> sent;
  std::vector<Cycles> sent_at;
};

TEST_F(UartPdc, AfterResetTheCountersAreZeroAndTheEndFlagsRead1) {
  EXPECT_EQ(status() & (kUartEndRx | kUartEndTx | kUartTxBufe | kUartRxBuff),
            kUartEndRx | kUartEndTx | kUartTxBufe | kUartRxBuff);
  EXPECT_EQ(rd(kUart0 + kPtsr), 0u);
  wr(kUart0 + kPtcr, kRxtdis | kTxtdis);
  wr(kUart0 + kTcr, 0);  // writing 0 does not clear ENDTX
  EXPECT_NE(status() & kUartEndTx, 0u);
}

TEST_F(UartPdc, SendsTheBufferInOrderAndEndsTransmitWhenTheLastByteIsHandedOver) {
  wr(kUart0 + kPtcr, kTxten);
  wr(kUart0 + kTpr, bus_address(g_frame));
  wr(kUart0 + kTcr, sizeof g_frame);
  EXPECT_EQ(status() & (kUartEndTx | kUartTxBufe), 0u) << "a non-zero count clears both";
  const Cycles character = chip.uart0().character_cycles();
  // Two bytes go at once (shifter and holding register); the last is handed over two
  // characters before the line is idle.
  chip.run_for(character * (sizeof g_frame - 2) - 100);
  EXPECT_EQ(status() & kUartEndTx, 0u);
  chip.run_for(200);
  EXPECT_EQ(status() & (kUartEndTx | kUartTxBufe), kUartEndTx | kUartTxBufe);
  EXPECT_EQ(rd(kUart0 + kTcr), 0u);
  EXPECT_EQ(rd(kUart0 + kTpr), bus_address(g_frame) + sizeof g_frame);
  EXPECT_EQ(status() & kUartTxEmpty, 0u) << "the UART still sends";
  chip.run_for(character * 2 + 10);
  ASSERT_EQ(sent.size(), sizeof g_frame);
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), g_frame));
  for (size_t i = 1; i < sent_at.size(); ++i)
    EXPECT_EQ(sent_at[i] - sent_at[i - 1], character) << "back to back, byte " << i;
  EXPECT_NE(status() & (kUartTxEmpty | kUartTxrdy), 0u);
}

TEST_F(UartPdc, EndOfTransmitRaisesTheUartInterruptWhenEnabled) {
  enable_irq(7);
  unsigned entries = 0;
  on_irq(7, [&] {
    ++entries;
    wr(kUart0 + 0x0C, kUartEndTx);  // IDR
  });
  wr(kUart0 + kPtcr, kTxten);
  wr(kUart0 + kTpr, bus_address(g_frame));
  wr(kUart0 + kTcr, 4);
  wr(kUart0 + 0x08, kUartEndTx);  // IER
  EXPECT_EQ(entries, 0u);
  chip.run_for(chip.uart0().character_cycles() * 3);
  EXPECT_EQ(entries, 1u);
}

TEST_F(UartPdc, APointerOutsideTheFirmwareDataStopsTheRun) {
  wr(kUart0 + kPtcr, kTxten);
  wr(kUart0 + kTpr, 0x00400000u);  // flash
  const std::string message = stop_message_of([&] {
    wr(kUart0 + kTcr, 1);
    run_us(5);
  });
  EXPECT_NE(message.find("UART0 PDC addresses 1 byte(s) at 0x00400000"), std::string::npos)
      << message;
}

TEST_F(UartPdc, TheSam4eUartHasNoWriteProtectRegister) {
  EXPECT_NE(stop_message_of([&] { wr(kUart0 + 0xE4, 0x55415201u); }).find("not modelled"),
            std::string::npos);
}

// --- SPI -------------------------------------------------------------------------------

struct Word {
  uint16_t mosi;
  Cycles start, end;
  bool chip_select_low;
};

class SpiPdc : public Sam4eTest {
 protected:
  SpiPdc() {
    chip.add_memory_region(bus_address(g_words), bus_address(g_words) + sizeof g_words, "words");
    chip.add_memory_region(bus_address(g_seventh), bus_address(g_seventh) + sizeof g_seventh,
                           "seventh");
    for (auto& word : g_words) word = 0xAAAA;
    g_seventh[0] = 0xAAAA;
    clock_on(9);  // PIOA
    clock_on(19);
    wr(kPioA + 0x04, 0x7u << 11);  // PDR: PA11, PA12, PA13 to peripheral A
    wr(kPioA + 0x04, 1u << 14);    // PA14 too
    // As the brevant image sets the port for its converter: master, no mode fault, NPCS0
    // fixed, WDRBT, DLYBCS 5; CSR0 16 bits, divider 10 (12 MHz), DLYBS 5, CSNAAT.
    wr(kSpi + 0x00, 1u << 7);  // SWRST
    wr(kSpi + 0x04, (1u << 0) | (1u << 4) | (1u << 5) | (5u << 24));
    wr(kSpi + 0x30, (1u << 2) | (8u << 4) | (10u << 8) | (5u << 16));
    wr(kSpi + 0x00, 1u << 0);  // SPIEN
    chip.spi().connect_spi_slave([this](const vchip::SpiCharacter& c) {
      words.push_back({c.mosi, c.start_cycles, c.end_cycles, c.chip_select_low});
      return static_cast<uint16_t>(0x1000 + words.size());
    });
    chip.spi().on_chip_select([this](bool high, Cycles) { rises += high ? 1 : 0; });
    wr(kSpi + kPtcr, kRxtdis | kTxtdis);
    wr(kSpi + kTpr, bus_address(g_words));
    wr(kSpi + kTnpr, bus_address(g_words));
    wr(kSpi + kRcr, 0);
    wr(kSpi + kTcr, 0);
    wr(kSpi + kRncr, 0);
    wr(kSpi + kTncr, 0);
    wr(kSpi + kPtcr, kRxten | kTxten);
  }
  // One read-out as the image triggers it.
  void trigger() {
    (void)rd(kSpi + 0x08);
    wr(kSpi + kRpr, bus_address(g_words));
    wr(kSpi + kTpr, bus_address(g_words));
    wr(kSpi + kRcr, 6);
    wr(kSpi + kTcr, 6);
    wr(kSpi + kRnpr, bus_address(g_seventh));
    wr(kSpi + kRncr, 1);
    wr(kSpi + kTncr, 1);
    wr(kSpi + 0x14, kSpiEndRx);
  }
  std::vector<Word> words;
  unsigned rises = 0;
};

TEST_F(SpiPdc, ReadsSixWordsIntoTheBufferAndTheSeventhIntoTheNextOne) {
  enable_irq(19);
  Cycles end_of_receive = 0;
  on_irq(19, [&] {
    EXPECT_NE(rd(kSpi + 0x10) & kSpiEndRx, 0u);
    wr(kSpi + 0x18, kSpiEndRx);
    end_of_receive = chip.now();
  });
  trigger();
  run_us(20);
  ASSERT_EQ(words.size(), 7u);
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(g_words[i], 0x1001 + i) << "word " << i;
  EXPECT_EQ(g_seventh[0], 0x1007);
  EXPECT_EQ(rises, 7u) << "chip select rises after every word (CSNAAT)";
  for (const Word& w : words) {
    EXPECT_TRUE(w.chip_select_low);
    EXPECT_EQ(w.end - w.start, 5u + 16u * 10u) << "DLYBS, then 16 clocks of 10 cycles";
  }
  // The sixth word's end raises ENDRX (and the interrupt) before the seventh is read.
  ASSERT_NE(end_of_receive, 0u);
  EXPECT_GT(end_of_receive, words[5].end);
  EXPECT_LT(end_of_receive, words[6].end);
  EXPECT_NE(rd(kSpi + 0x10) & (kSpiEndRx | kSpiEndTx), 0u);
  EXPECT_NE(rd(kSpi + 0x10) & kSpiTdre, 0u);
}

TEST_F(SpiPdc, ASecondTriggerClearsEndOfReceiveAndRepeats) {
  trigger();
  run_us(20);
  EXPECT_NE(rd(kSpi + 0x10) & kSpiEndRx, 0u);
  for (auto& word : g_words) word = 0;
  trigger();
  EXPECT_EQ(rd(kSpi + 0x10) & kSpiEndRx, 0u);
  run_us(20);
  EXPECT_NE(rd(kSpi + 0x10) & kSpiEndRx, 0u);
  EXPECT_EQ(words.size(), 14u);
  EXPECT_EQ(g_words[0], 0x1008);
  EXPECT_EQ(g_seventh[0], 0x100E);
}

TEST_F(SpiPdc, WithoutTheClockPinTheConverterIsNotClocked) {
  wr(kPioA + 0x00, 1u << 14);  // PER: PA14 back to the port
  trigger();
  run_us(20);
  EXPECT_TRUE(words.empty());
  EXPECT_EQ(chip.spi().words_not_reaching_slave(), 7u);
  EXPECT_EQ(g_words[3], 0xFFFF) << "MISO reads all ones";
}

TEST_F(SpiPdc, UnmodelledModesStopTheRun) {
  wr(kSpi + 0x04, (1u << 0) | (1u << 4) | (1u << 1));  // variable peripheral select
  EXPECT_NE(stop_message_of([&] {
              trigger();
              run_us(5);
            }).find("variable peripheral select"),
            std::string::npos);
}

}  // namespace
}  // namespace vchip_sam4e_test
