// The virtual XDMAC against the chip's documented behaviour: memory-to-memory blocks of
// microblocks with strides, peripheral-paced transfers to and from UART0, end of block and
// end of disable status, the interrupt line, and the set-ups it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>

#include "chip.h"
#include "model_test_support.h"

namespace host_link_test {
namespace {

class XdmacModel : public ChipModelTest {
 protected:
  // The memory-to-memory tests' buffers: the source counting up from `first`, the
  // destination cleared, both open to DMA.
  void fill_copy_buffers(uint32_t first);
  // Channel `ch` set to send the first `bytes` of g_frame to UART0, not yet enabled.
  void program_frame_transmit(unsigned ch, uint32_t bytes);
};

constexpr uint32_t kCcWord = 2u << 11, kCcSourceIncrement = 1u << 16;
constexpr uint32_t kCcDestinationIncrement = 1u << 18, kCcDestinationStride = 2u << 18;
constexpr uint32_t kUartTxChannelConfig = 0x14016011u;  // byte, memory to UART0_THR, request 20
constexpr uint32_t kUartRxChannelConfig = 0x15046001u;  // byte, UART0_RHR to memory, request 21
constexpr uint32_t kBlockEnd = 1u << 0, kDisableEnd = 1u << 2;
constexpr uint32_t kReadBusError = 1u << 4, kWriteBusError = 1u << 5;

std::array<uint32_t, 8> g_source;
std::array<uint32_t, 16> g_destination;
std::array<uint8_t, 92> g_frame;
std::array<uint8_t, 64> g_receive;

void XdmacModel::fill_copy_buffers(uint32_t first) {
  std::iota(g_source.begin(), g_source.end(), first);
  g_destination.fill(0);
  allow_dma(g_source.data(), sizeof g_source);
  allow_dma(g_destination.data(), sizeof g_destination);
}

void XdmacModel::program_frame_transmit(unsigned ch, uint32_t bytes) {
  write(xdmac_channel(ch, kCda), kUartThr);
  write(xdmac_channel(ch, kCc), kUartTxChannelConfig);
  write(xdmac_channel(ch, kCubc), bytes);
  write(xdmac_channel(ch, kCsa), bus_address(g_frame.data()));
}

TEST_F(XdmacModel, MemoryToMemoryMovesTwoMicroblocksWithADestinationStride) {
  fill_copy_buffers(0x11110000u);
  const unsigned ch = 5;
  write(xdmac_channel(ch, kCsa), bus_address(g_source.data()));
  write(xdmac_channel(ch, kCda), bus_address(g_destination.data()));
  write(xdmac_channel(ch, kCubc), 4);
  write(xdmac_channel(ch, kCbc), 1);    // two microblocks
  write(xdmac_channel(ch, kCdus), 16);  // skip four words between them
  write(xdmac_channel(ch, kCc), kCcWord | kCcSourceIncrement | kCcDestinationStride);
  write(kGe, 1u << ch);
  chip.run_for(8 * vchip::Xdmac::kMemoryDataCycles + 10);
  EXPECT_EQ(read(kGs), 0u) << "the channel stops by itself after its block";
  const std::array<uint32_t, 16> expected = {
      g_source[0], g_source[1], g_source[2], g_source[3], 0, 0, 0, 0,
      g_source[4], g_source[5], g_source[6], g_source[7], 0, 0, 0, 0};
  EXPECT_EQ(g_destination, expected);
  EXPECT_EQ(read(xdmac_channel(ch, kCsa)), bus_address(g_source.data()) + 32);
  EXPECT_EQ(read(xdmac_channel(ch, kCda)), bus_address(g_destination.data()) + 48 + 16);
  EXPECT_EQ(read(xdmac_channel(ch, kCis)), kBlockEnd);
  EXPECT_EQ(read(xdmac_channel(ch, kCis)), 0u) << "CIS is cleared by reading it";
}

TEST_F(XdmacModel, InterruptNeedsBothTheChannelMaskAndTheGlobalMask) {
  allow_dma(g_source.data(), sizeof g_source);
  allow_dma(g_destination.data(), sizeof g_destination);
  auto run_block = [&](unsigned ch) {
    write(xdmac_channel(ch, kCsa), bus_address(g_source.data()));
    write(xdmac_channel(ch, kCda), bus_address(g_destination.data()));
    write(xdmac_channel(ch, kCubc), 2);
    write(xdmac_channel(ch, kCc), kCcWord | kCcSourceIncrement | kCcDestinationIncrement);
    write(kGe, 1u << ch);
    chip.run_for(100);
  };
  write(xdmac_channel(1, kCie), kBlockEnd);  // channel mask only
  run_block(1);
  EXPECT_EQ(read(kGis), 1u << 1);
  EXPECT_FALSE(chip.nvic().line(58));
  write(kGie, 1u << 1);
  EXPECT_TRUE(chip.nvic().line(58));
  (void)read(xdmac_channel(1, kCis));
  EXPECT_FALSE(chip.nvic().line(58));
  EXPECT_EQ(read(kGis), 0u);
}

TEST_F(XdmacModel, TransmitChannelFeedsUart0AtItsRequestPace) {
  configure_uart();
  for (size_t i = 0; i < g_frame.size(); ++i) g_frame[i] = static_cast<uint8_t>(3 * i + 1);
  allow_dma(g_frame.data(), sizeof g_frame);
  const unsigned ch = 2;
  program_frame_transmit(ch, 92);
  write(kGe, 1u << ch);
  const vchip::Cycles started = chip.now();
  chip.run_for(45 * kCharacterCycles);
  EXPECT_EQ(read(kGs), 1u << ch) << "still sending half-way";
  EXPECT_GE(sent.size(), 44u);
  EXPECT_LE(sent.size(), 46u);
  chip.run_for(50 * kCharacterCycles);
  EXPECT_EQ(read(kGs), 0u);
  ASSERT_EQ(sent_bytes(), std::vector<uint8_t>(g_frame.begin(), g_frame.end()));
  // 92 characters back to back: 920 bit times, 1.963 ms at 468750 baud.
  EXPECT_NEAR(static_cast<double>(sent.back().second - started), 92.0 * kCharacterCycles, 40.0);
  EXPECT_EQ(read(xdmac_channel(ch, kCsa)), bus_address(g_frame.data()) + 92);
  EXPECT_EQ(read(xdmac_channel(ch, kCubc)), 0u);
  EXPECT_EQ(read(xdmac_channel(ch, kCis)), kBlockEnd);
}

TEST_F(XdmacModel, ReceiveChannelAdvancesItsDestinationAsBytesLandAndStopsOnDisable) {
  configure_uart();
  g_receive.fill(0);
  allow_dma(g_receive.data(), sizeof g_receive);
  const unsigned ch = 3;
  write(xdmac_channel(ch, kCsa), kUartRhr);
  write(xdmac_channel(ch, kCc), kUartRxChannelConfig);
  write(xdmac_channel(ch, kCubc), 64);
  write(xdmac_channel(ch, kCda), bus_address(g_receive.data()));
  write(kGe, 1u << ch);
  host_sends({10, 20, 30, 40, 50});
  chip.run_for(3 * kCharacterCycles + 100);
  EXPECT_EQ(read(xdmac_channel(ch, kCda)), bus_address(g_receive.data()) + 3);
  EXPECT_EQ(read(xdmac_channel(ch, kCubc)), 61u);
  write(kGd, 1u << ch);
  EXPECT_EQ(read(kGs) & (1u << ch), 0u) << "a disable completes within a few cycles";
  EXPECT_EQ(read(xdmac_channel(ch, kCis)), kDisableEnd);
  chip.run_for(3 * kCharacterCycles);
  EXPECT_EQ(read(xdmac_channel(ch, kCda)), bus_address(g_receive.data()) + 3);
  EXPECT_EQ((std::array<uint8_t, 4>{g_receive[0], g_receive[1], g_receive[2], g_receive[3]}),
            (std::array<uint8_t, 4>{10, 20, 30, 0}));
  EXPECT_EQ(read(kUartSr) & kSrRxReady, kSrRxReady) << "later bytes wait in the UART";
  EXPECT_EQ(chip.uart0().overruns(), 1u);
}

// A request-paced channel stops by itself after its block, one microblock or several:
// the destination runs on across microblocks, and later bytes wait in the UART.
TEST_F(XdmacModel, ReceiveChannelStopsByItselfAfterItsBlock) {
  const struct {
    unsigned channel;
    uint32_t microblock_length;  // CUBC
    uint32_t more_microblocks;   // CBC
  } cases[] = {{4, 4, 0}, {6, 2, 1}, {7, 1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "CUBC " << c.microblock_length << ", CBC " << c.more_microblocks);
    configure_uart();
    g_receive.fill(0);
    allow_dma(g_receive.data(), sizeof g_receive);
    const unsigned ch = c.channel;
    write(xdmac_channel(ch, kCsa), kUartRhr);
    write(xdmac_channel(ch, kCc), kUartRxChannelConfig);
    write(xdmac_channel(ch, kCubc), c.microblock_length);
    write(xdmac_channel(ch, kCbc), c.more_microblocks);
    write(xdmac_channel(ch, kCda), bus_address(g_receive.data()));
    write(kGe, 1u << ch);
    host_sends({1, 2, 3, 4, 5, 6});
    chip.run_for(6 * kCharacterCycles + 100);
    EXPECT_EQ(read(kGs), 0u);
    EXPECT_EQ(read(xdmac_channel(ch, kCda)), bus_address(g_receive.data()) + 4);
    EXPECT_EQ(read(xdmac_channel(ch, kCubc)), 0u);
    EXPECT_EQ(read(xdmac_channel(ch, kCis)), kBlockEnd);
    EXPECT_EQ(chip.xdmac().data_moved(ch), 4u);
    EXPECT_EQ((std::array<uint8_t, 5>{g_receive[0], g_receive[1], g_receive[2], g_receive[3],
                                      g_receive[4]}),
              (std::array<uint8_t, 5>{1, 2, 3, 4, 0}));
    EXPECT_EQ(read(kUartSr) & kSrRxReady, kSrRxReady) << "later bytes wait in the UART";
  }
}

// A channel enabled again works from its registers as they are then: the same ones move
// the next block the same way, changed ones are taken apart again, and a set-up that is
// not modelled is still refused.
TEST_F(XdmacModel, ChannelEnabledAgainWorksFromItsRegistersAsTheyAreThen) {
  fill_copy_buffers(0x33330000u);
  const unsigned ch = 5;
  const auto run_block = [&](unsigned first_word, uint32_t words, uint32_t config) {
    write(xdmac_channel(ch, kCsa), bus_address(g_source.data()));
    write(xdmac_channel(ch, kCda), bus_address(g_destination.data() + first_word));
    write(xdmac_channel(ch, kCubc), words);
    write(xdmac_channel(ch, kCc), config);
    write(kGe, 1u << ch);
    chip.run_for(words * vchip::Xdmac::kMemoryDataCycles + 20);
    EXPECT_EQ(read(kGs), 0u);
  };
  const uint32_t both_increment = kCcWord | kCcSourceIncrement | kCcDestinationIncrement;
  run_block(0, 4, both_increment);
  EXPECT_EQ(g_destination[3], 0x33330003u);
  g_source[0] = 0x44440000u;
  run_block(0, 4, both_increment);
  EXPECT_EQ(g_destination[0], 0x44440000u);
  EXPECT_EQ(g_destination[4], 0u);
  run_block(8, 3, kCcWord | kCcDestinationIncrement);  // the source is fixed now
  EXPECT_EQ((std::array<uint32_t, 4>{g_destination[8], g_destination[9], g_destination[10],
                                     g_destination[11]}),
            (std::array<uint32_t, 4>{0x44440000u, 0x44440000u, 0x44440000u, 0}));
  EXPECT_EQ(read(xdmac_channel(ch, kCsa)), bus_address(g_source.data()));
  EXPECT_EQ(chip.xdmac().blocks_completed(ch), 3u);
  write(xdmac_channel(ch, kCndc), 1);
  try {
    write(kGe, 1u << ch);
    FAIL() << "linked-list descriptors were accepted";
  } catch (const vchip::RunStopped& stop) {
    EXPECT_NE(std::string(stop.what()).find("linked-list"), std::string::npos) << stop.what();
  }
}

// Channels synchronised on one request line are offered each rising request in channel
// order, whatever the order they were enabled in: the lower one takes the byte, and the
// other finds the request low again.
TEST_F(XdmacModel, ChannelsSharingARequestLineAreOfferedItInChannelOrder) {
  configure_uart();
  g_receive.fill(0);
  allow_dma(g_receive.data(), sizeof g_receive);
  const unsigned low = 3, high = 5;
  for (const unsigned ch : {high, low}) {
    write(xdmac_channel(ch, kCsa), kUartRhr);
    write(xdmac_channel(ch, kCda), bus_address(g_receive.data() + (ch == low ? 0 : 32)));
    write(xdmac_channel(ch, kCc), kUartRxChannelConfig);
    write(xdmac_channel(ch, kCubc), 8);
    write(kGe, 1u << ch);
  }
  host_sends({42, 43});
  chip.run_for(3 * kCharacterCycles);
  EXPECT_EQ(chip.xdmac().data_moved(low), 2u);
  EXPECT_EQ(chip.xdmac().data_moved(high), 0u);
  EXPECT_EQ(g_receive[0], 42);
  EXPECT_EQ(g_receive[1], 43);
  EXPECT_EQ(g_receive[32], 0);
}

// An injected bus error ends a request-paced channel at its next transfer, whether it was
// injected while the channel ran or before it was enabled: nothing more moves, CIS holds
// the error and no BIS.
TEST_F(XdmacModel, InjectedBusErrorEndsARequestPacedChannelAtItsNextTransfer) {
  const struct {
    bool before_enable;
    bool on_write;
    uint32_t status;
  } cases[] = {
      {false, false, kReadBusError}, {false, true, kWriteBusError}, {true, false, kReadBusError}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "before enable " << c.before_enable << ", on write " << c.on_write);
    configure_uart();
    sent.clear();
    allow_dma(g_frame.data(), sizeof g_frame);
    const unsigned ch = 2;
    program_frame_transmit(ch, 20);
    const uint64_t moved_before = chip.xdmac().data_moved(ch);
    if (c.before_enable) chip.xdmac().inject_bus_error(ch, c.on_write);
    write(kGe, 1u << ch);
    if (!c.before_enable) {
      chip.run_for(5 * kCharacterCycles);
      chip.xdmac().inject_bus_error(ch, c.on_write);
    }
    const uint64_t moved = chip.xdmac().data_moved(ch) - moved_before;
    chip.run_for(30 * kCharacterCycles);
    EXPECT_EQ(read(kGs), 0u);
    EXPECT_EQ(chip.xdmac().data_moved(ch) - moved_before, moved) << "nothing after the error";
    if (c.before_enable)
      EXPECT_EQ(moved, 0u);
    else
      EXPECT_GT(moved, 0u);
    EXPECT_EQ(read(xdmac_channel(ch, kCis)), c.status);
  }
}

// A fixed address in memory is read, or written, afresh for each datum: what the firmware
// puts there meanwhile goes with the next datum.
TEST_F(XdmacModel, FixedMemorySideMovesWhatItHoldsAtEachDatum) {
  configure_uart();
  g_frame.fill(0);
  g_frame[0] = 0x41;
  g_receive.fill(0);
  allow_dma(g_frame.data(), sizeof g_frame);
  allow_dma(g_receive.data(), sizeof g_receive);
  const unsigned tx = 2, rx = 3;
  write(xdmac_channel(tx, kCsa), bus_address(g_frame.data()));
  write(xdmac_channel(tx, kCda), kUartThr);
  write(xdmac_channel(tx, kCc), kUartTxChannelConfig & ~kCcSourceIncrement);
  write(xdmac_channel(tx, kCubc), 6);
  write(xdmac_channel(rx, kCsa), kUartRhr);
  write(xdmac_channel(rx, kCda), bus_address(g_receive.data()));
  write(xdmac_channel(rx, kCc), kUartRxChannelConfig & ~kCcDestinationIncrement);
  write(xdmac_channel(rx, kCubc), 3);
  write(kGe, (1u << tx) | (1u << rx));
  host_sends({7, 8, 9});
  chip.run_for(3 * kCharacterCycles);
  const uint64_t before_change = chip.xdmac().data_moved(tx);
  ASSERT_GT(before_change, 0u);
  ASSERT_LT(before_change, 6u);
  g_frame[0] = 0x42;
  chip.run_for(6 * kCharacterCycles);
  EXPECT_EQ(read(kGs), 0u);
  std::vector<uint8_t> expected(6, 0x42);
  std::fill_n(expected.begin(), before_change, uint8_t{0x41});
  EXPECT_EQ(sent_bytes(), expected);
  EXPECT_EQ(read(xdmac_channel(tx, kCsa)), bus_address(g_frame.data()));
  EXPECT_EQ(g_receive[0], 9) << "each byte received overwrites the one before";
  EXPECT_EQ(g_receive[1], 0);
  EXPECT_EQ(read(xdmac_channel(rx, kCda)), bus_address(g_receive.data()));
}

// A block that starts in the firmware's data and runs past it: every datum's address is
// still checked, so what lies inside moves and the first datum outside stops the run.
TEST_F(XdmacModel, BlockRunningPastTheDataStopsAtTheFirstDatumOutside) {
  std::iota(g_source.begin(), g_source.end(), 0x22220000u);
  g_destination.fill(0);
  allow_dma(g_source.data(), 4 * sizeof g_source[0]);  // words 0..3 only
  allow_dma(g_destination.data(), sizeof g_destination);
  const unsigned ch = 7;
  write(xdmac_channel(ch, kCsa), bus_address(g_source.data() + 2));
  write(xdmac_channel(ch, kCda), bus_address(g_destination.data()));
  write(xdmac_channel(ch, kCubc), 4);
  write(xdmac_channel(ch, kCc), kCcWord | kCcSourceIncrement | kCcDestinationIncrement);
  std::string message;
  try {
    write(kGe, 1u << ch);
    chip.run_for(100);
  } catch (const vchip::RunStopped& stop) {
    message = stop.what();
  }
  EXPECT_NE(message.find("outside the firmware's data memory"), std::string::npos) << message;
  EXPECT_EQ(g_destination[0], g_source[2]);
  EXPECT_EQ(g_destination[1], g_source[3]);
  EXPECT_EQ(g_destination[2], 0u);
}

struct RefusedSetUp {
  const char* what;
  uint32_t source;  // 0: a valid test buffer
  uint32_t config;
  uint32_t descriptor_control;
  bool write_while_enabled;
  const char* message;
};

const RefusedSetUp kRefused[] = {
    {"source outside data memory", 0x30000000u, kCcWord | kCcSourceIncrement, 0, false,
     "outside the firmware's data memory"},
    {"fixed source outside data memory", 0x30000000u, kCcWord, 0, false,
     "outside the firmware's data memory"},
    {"linked-list descriptors", 0, kCcWord, 1, false, "linked-list"},
    {"data-stride addressing", 0, kCcWord | (3u << 16), 0, false, "data-stride"},
    {"CSA written while enabled", 0, (1u << 0) | (20u << 24), 0, true,
     "while channel 6 is enabled"},
};

class XdmacRefuses : public XdmacModel, public ::testing::WithParamInterface<int> {};

TEST_P(XdmacRefuses, RunStopsWithAMessage) {
  const RefusedSetUp& c = kRefused[GetParam()];
  allow_dma(g_source.data(), sizeof g_source);
  allow_dma(g_destination.data(), sizeof g_destination);
  const unsigned ch = 6;
  try {
    write(xdmac_channel(ch, kCsa), c.source != 0 ? c.source : bus_address(g_source.data()));
    write(xdmac_channel(ch, kCda), bus_address(g_destination.data()));
    write(xdmac_channel(ch, kCubc), 2);
    write(xdmac_channel(ch, kCndc), c.descriptor_control);
    write(xdmac_channel(ch, kCc), c.config);
    write(kGe, 1u << ch);
    if (c.write_while_enabled) write(xdmac_channel(ch, kCsa), 0);
    chip.run_for(100);
    FAIL() << c.what << ": the run went on";
  } catch (const vchip::RunStopped& stop) {
    EXPECT_NE(std::string(stop.what()).find(c.message), std::string::npos)
        << c.what << ": " << stop.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, XdmacRefuses,
                         ::testing::Range(0, static_cast<int>(std::size(kRefused))));

}  // namespace
}  // namespace host_link_test
