// The virtual UART0 against the chip's documented behaviour: character timing at the
// programmed rate, holding and shift registers, overrun, framing, interrupt line, write
// protection, and the modes it refuses.
#include <gtest/gtest.h>

#include <functional>

#include "chip.h"
#include "model_test_support.h"

namespace host_link_test {
namespace {

using UartModel = ChipModelTest;

TEST_F(UartModel, ProgrammedRateIs468750Baud) {
  configure_uart();
  EXPECT_DOUBLE_EQ(chip.uart0().programmed_baud(), 468750.0);
  EXPECT_EQ(chip.uart0().character_cycles(), kCharacterCycles);
}

TEST_F(UartModel, TransmitterSendsTenBitTimesPerCharacterThroughHoldingAndShiftRegisters) {
  configure_uart();
  EXPECT_EQ(read(kUartSr) & (kSrTxReady | kSrTxEmpty), kSrTxReady | kSrTxEmpty);
  write(kUartThr, 'A');
  // Taken right after the write and before the status reads, since each bus access costs simulated
  // time; the shift of 'A' is timed from this moment.
  const vchip::Cycles first_written = chip.now();
  // 'A' moved on to the shift register at once: the holding register is free again.
  EXPECT_EQ(read(kUartSr) & (kSrTxReady | kSrTxEmpty), kSrTxReady);
  write(kUartThr, 'B');
  EXPECT_EQ(read(kUartSr) & kSrTxReady, 0u);
  chip.run_for(3 * kCharacterCycles);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, 'A');
  EXPECT_EQ(sent[0].second, first_written + kCharacterCycles);
  EXPECT_EQ(sent[1].first, 'B');
  // 'B' was written while 'A' was still shifting, and its end comes exactly one character after
  // that of 'A': the holding register feeds the shift register without a gap.
  EXPECT_EQ(sent[1].second, first_written + 2 * kCharacterCycles);
  EXPECT_EQ(read(kUartSr) & kSrTxEmpty, kSrTxEmpty);
}

TEST_F(UartModel, ReceivedCharacterLandsInRhrAndReadingClearsRxReady) {
  configure_uart();
  host_sends({0x5A});
  // 3100 cycles plus the 40 of the read make 3140, short of 3200; the 100 more below bring it to
  // 3240, past the end of the character.
  chip.run_for(kCharacterCycles - 100);  // the status read itself takes 40 cycles
  EXPECT_EQ(read(kUartSr) & kSrRxReady, 0u) << "a character is complete only after 10 bits";
  chip.run_for(100);
  EXPECT_EQ(read(kUartSr) & kSrRxReady, kSrRxReady);
  EXPECT_EQ(read(kUartRhr), 0x5Au);
  EXPECT_EQ(read(kUartSr) & kSrRxReady, 0u);
}

TEST_F(UartModel, OverrunWhenRhrIsNotReadBeforeTheNextCharacterCompletes) {
  configure_uart();
  host_sends({1, 2, 3});
  chip.run_for(3 * kCharacterCycles + 100);
  EXPECT_EQ(read(kUartSr) & (kSrRxReady | kSrOverrun), kSrRxReady | kSrOverrun);
  EXPECT_EQ(read(kUartRhr), 3u) << "the newest character overwrites the one not read";
  // 2 overwrites 1 and 3 overwrites 2, so three characters make two overruns, while the status bit
  // only tells that there was at least one.
  EXPECT_EQ(chip.uart0().overruns(), 2u);
  write(kUartCr, 1u << 8);  // RSTSTA
  EXPECT_EQ(read(kUartSr) & kSrOverrun, 0u);
}

TEST_F(UartModel, LineAtAnotherRateGivesFramingErrorsAndNoCharacter) {
  configure_uart();
  chip.uart0().set_line_baud(115200);
  host_sends({0x55});
  // Waits for one character at the sender's rate, about 13021 cycles at 115200 baud;
  // kCharacterCycles would end while it is still arriving.
  chip.run_for(chip.cycles_from_seconds(10.0 / 115200) + 10);
  EXPECT_EQ(read(kUartSr) & (kSrRxReady | kSrFraming), kSrFraming);
  EXPECT_EQ(chip.uart0().framing_errors(), 1u);
}

TEST_F(UartModel, LineWithinTwoPercentOfTheRateIsReceived) {
  configure_uart();
  chip.uart0().set_line_baud(468750 * 1.02);
  host_sends({0x42});
  // At 478125 baud the character takes about 3137 cycles, so it is in before these 3200 are over.
  chip.run_for(kCharacterCycles);
  EXPECT_EQ(read(kUartSr) & (kSrRxReady | kSrFraming), kSrRxReady);
  EXPECT_EQ(read(kUartRhr), 0x42u);
}

TEST_F(UartModel, CharactersReachingADisabledReceiverAreLost) {
  write(kUartBrgr, 20);  // baud clock on, receiver never enabled
  host_sends({7, 8});
  chip.run_for(2 * kCharacterCycles + 10);
  EXPECT_EQ(read(kUartSr) & kSrRxReady, 0u);
  EXPECT_EQ(chip.uart0().characters_lost_receiver_off(), 2u);
}

TEST_F(UartModel, InterruptLineFollowsStatusAndMask) {
  configure_uart();
  write(kUartIer, kSrRxReady);
  // Enabling the source raises nothing yet: the line needs both the mask and the status bit, and
  // no character has arrived.
  EXPECT_FALSE(chip.nvic().line(7));
  host_sends({9});
  chip.run_for(kCharacterCycles + 10);
  EXPECT_TRUE(chip.nvic().line(7));
  (void)read(kUartRhr);
  EXPECT_FALSE(chip.nvic().line(7));
  // Masking every source drops the line while the status still holds the character.
  host_sends({10});
  chip.run_for(kCharacterCycles + 10);
  EXPECT_TRUE(chip.nvic().line(7));
  write(kUart0 + 0x0C, kSrRxReady);  // UART_IDR
  EXPECT_NE(read(kUartSr) & kSrRxReady, 0u);
  EXPECT_FALSE(chip.nvic().line(7));
}

TEST_F(UartModel, LineQueueTakesNoMoreThanItsLimit) {
  configure_uart();
  std::vector<uint8_t> bytes(vchip::Uart::kLineQueueLimit + 10, 0xAA);
  // Calls send_to_receiver directly because host_sends asserts that all bytes are taken. No
  // simulated time is run before line_room is read, so the queue is still full.
  EXPECT_EQ(chip.uart0().send_to_receiver(bytes.data(), bytes.size()),
            vchip::Uart::kLineQueueLimit);
  EXPECT_EQ(chip.uart0().line_room(), 0u);
}

struct StoppingCase {
  const char* what;
  // Gets a chip with its clocks on but without configure_uart, so the transmitter is off and CD is
  // 0 unless the case itself writes them.
  std::function<void(vchip::Chip&)> act;
  const char* message;
};

// UartModel already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class UartStops : public UartModel, public ::testing::WithParamInterface<int> {};

// Each case is an access the chip would not take as the firmware meant it.
const StoppingCase kStoppingCases[] = {
    {"MR written while protected",
     [](vchip::Chip& chip) {
       chip.cpu_write(kUartWpmr, 0x55415201u, 4);
       // The same value that configure_uart writes without a stop, so the protection alone is what
       // ends the run here.
       chip.cpu_write(kUartMr, 0x810u, 4);
     },
     "write-protected register UART_MR"},
    {"WPMR without its key", [](vchip::Chip& chip) { chip.cpu_write(kUartWpmr, 1u, 4); },
     "without its key"},
    {"parity selected", [](vchip::Chip& chip) { chip.cpu_write(kUartMr, 0x000u, 4); }, "parity"},
    {"THR with the transmitter off", [](vchip::Chip& chip) { chip.cpu_write(kUartThr, 1u, 4); },
     "transmitter is disabled"},
    {"THR without a baud clock",
     [](vchip::Chip& chip) {
       // Without TXEN the write to THR would stop on the disabled transmitter, as in the case
       // before, and not on the missing clock.
       chip.cpu_write(kUartCr, 0x40u, 4);  // TXEN, BRGR still 0
       chip.cpu_write(kUartThr, 1u, 4);
     },
     "CD is 0"},
    {"half-word access to SR", [](vchip::Chip& chip) { (void)chip.cpu_read(kUartSr, 2); },
     "only word access"},
    {"CMPR", [](vchip::Chip& chip) { chip.cpu_write(kUart0 + 0x24, 0u, 4); }, "not modelled"},
};

TEST_P(UartStops, RunStopsWithAMessage) {
  const StoppingCase& c = kStoppingCases[GetParam()];
  try {
    c.act(chip);
    // Reached only when act did not throw. An exception of another type is not caught below and
    // makes gtest fail the test.
    FAIL() << c.what << ": the run went on";
  } catch (const vchip::RunStopped& stop) {
    EXPECT_NE(std::string(stop.what()).find(c.message), std::string::npos)
        << c.what << ": " << stop.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UartStops,
                         ::testing::Range(0, static_cast<int>(std::size(kStoppingCases))));

}  // namespace
}  // namespace host_link_test
