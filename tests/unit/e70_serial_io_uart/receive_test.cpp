// The receive path: the 500-byte ring, the packet parser and the exchange of the two DMA
// receive buffers, including a completely filled buffer (eight packets in one burst),
// whose bytes reach the ring.
#include <gtest/gtest.h>

#include <vector>

#include "jointlink/wire_format.h"
#include "serial_io_fixture.h"

namespace serial_io_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Id first, then the value's bits, both high byte first: 0x0005 and 0x3F800000, which is 1.0f. The
// bytes are written out by hand, so the parser is checked without relying on the encoder that
// packet() uses.
const Bytes kId5One = {0x00, 0x05, 0x3F, 0x80, 0x00, 0x00, 0x00, 0xC5};

// Equal indices mean an empty ring, so this only moves the place where the next byte is written
// and read. Index 1 is the write side, index 2 the read side.
void start_ring_at(uint16_t index) {
  e70_io_uart_rx_index1 = index;
  e70_io_uart_rx_index2 = index;
}

// The push returns true when it refuses a byte. A failed ASSERT leaves only this helper, not the
// calling test, which then carries on with fewer bytes in the ring.
void push_all(const Bytes& bytes) {
  for (uint8_t b : bytes) ASSERT_FALSE(e70_io_uart_push_rx_byte(b));
}

Bytes packet(uint16_t id, uint32_t bits) {
  const auto p = jointlink::encode_packet({id, jointlink::Value::from_uint(bits)});
  return Bytes(p.begin(), p.end());
}

// The packet for id 5 and 1.0 behind `noise`.
Bytes after(Bytes noise) {
  noise.insert(noise.end(), kId5One.begin(), kId5One.end());
  return noise;
}

struct ParseCase {
  const char* what;
  uint16_t ring_start;
  Bytes bytes;
  // Start plus noise plus the eight packet bytes, modulo 500: 200 + 5 + 8 = 213, and 496 + 8 = 504
  // wraps to 4.
  uint16_t read_index_after;  // where the parser leaves the read index
};

const ParseCase kParses[] = {
    {"id 5, value 1.0", 0, kId5One, 8},
    {"a stray byte in front", 0, after({0x77}), 9},
    {"straddling the ring's end (places 496..499, 0..3)", 496, kId5One, 4},
    {"noise of five bytes in front", 200, after({0xFF, 0x00, 0x13, 0x37, 0x42}), 213},
};

class PacketParse : public SerialIoTest, public ::testing::WithParamInterface<int> {};

TEST_P(PacketParse, YieldsId5AndOnePointZeroAndLeavesTheTimestamp) {
  const ParseCase& c = kParses[GetParam()];
  start_ring_at(c.ring_start);
  push_all(c.bytes);
  e70_serial_io_data_t data{};
  // A marker value: the parser fills in id and value only, so it must still be there after the
  // pop.
  data.timestamp = 0xDEADBEEFu;
  ASSERT_EQ(e70_io_uart_pop_rx_packet(&data), 0) << c.what;
  EXPECT_EQ(data.id, 5);
  EXPECT_EQ(data.value.fval, 1.0f);
  EXPECT_EQ(data.timestamp, 0xDEADBEEFu);
  EXPECT_EQ(e70_io_uart_rx_index2, c.read_index_after);
  EXPECT_EQ(e70_io_uart_pop_rx_packet(&data), 1) << "nothing more";
}

INSTANTIATE_TEST_SUITE_P(Cases, PacketParse,
                         ::testing::Range(0, static_cast<int>(std::size(kParses))));

// The pop returns 0 when it delivers a packet and 1 when it has none.
TEST_F(SerialIoTest, SevenBytesWaitForTheEighth) {
  push_all(Bytes(kId5One.begin(), kId5One.begin() + 7));
  e70_serial_io_data_t data{};
  EXPECT_EQ(e70_io_uart_pop_rx_packet(&data), 1);
  EXPECT_EQ(e70_io_uart_rx_index2, 0) << "an incomplete packet is not dropped";
  push_all({kId5One[7]});
  ASSERT_EQ(e70_io_uart_pop_rx_packet(&data), 0);
  EXPECT_EQ(data.id, 5);
}

// With 12 bytes the eight-byte windows starting at 0 to 4 all fail, each dropping one byte. That
// leaves the read index at 5 and seven bytes unread.
TEST_F(SerialIoTest, MismatchSlidesOneByteAtATimeAndKeepsTheLastSeven) {
  const Bytes noise = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  push_all(noise);
  e70_serial_io_data_t data{};
  EXPECT_EQ(e70_io_uart_pop_rx_packet(&data), 1);
  EXPECT_EQ(ring_bytes(), 7u) << "fewer than eight left: they may start a packet";
  EXPECT_EQ(e70_io_uart_rx_index2, 5);
}

// One of the 500 places stays free, because a full ring would otherwise have equal indices and
// look empty. The refused byte must leave both indices where they were.
TEST_F(SerialIoTest, RingWith499UnreadBytesRefusesTheNext) {
  for (int i = 0; i < 499; ++i) ASSERT_FALSE(e70_io_uart_push_rx_byte(static_cast<uint8_t>(i)));
  EXPECT_TRUE(e70_io_uart_push_rx_byte(0xEE));
  EXPECT_EQ(e70_io_uart_rx_index1, 499);
  EXPECT_EQ(e70_io_uart_rx_index2, 0);
  EXPECT_EQ(e70_io_uart_rx_buffer[498], static_cast<uint8_t>(498)) << "accepted bytes intact";
}

TEST_F(SerialIoTest, FirstUpdateStartsChannel3IntoBufferA) {
  configure();
  e70_io_uart_dma_rx_update();
  EXPECT_TRUE(chip.xdmac().channel_busy(3));
  EXPECT_FALSE(chip.xdmac().channel_busy(4));
  EXPECT_EQ(xdmac_register(3, kCubc), 64u);
  EXPECT_EQ(xdmac_register(3, kCda), bus_address(e70_io_uart_dma_rx_buffer_a));
  EXPECT_FALSE(e70_io_uart_is_xdmac_serial_rx_done());
}

// Each update stops the running channel and starts the other one: channel 3 fills buffer A,
// channel 4 buffer B.
TEST_F(SerialIoTest, TwoUpdatesWithNothingReceivedEachSwitchChannelsAndMoveNoByte) {
  configure();
  e70_io_uart_dma_rx_update();
  e70_io_uart_dma_rx_update();
  EXPECT_FALSE(chip.xdmac().channel_busy(3));
  EXPECT_TRUE(chip.xdmac().channel_busy(4));
  EXPECT_EQ(xdmac_register(4, kCda), bus_address(e70_io_uart_dma_rx_buffer_b));
  EXPECT_EQ(ring_bytes(), 0u);
  e70_io_uart_dma_rx_update();
  EXPECT_TRUE(chip.xdmac().channel_busy(3));
  EXPECT_FALSE(chip.xdmac().channel_busy(4));
  EXPECT_EQ(ring_bytes(), 0u);
}

TEST_F(SerialIoTest, BytesReceivedBetweenUpdatesAreParsedByTheNextTask) {
  configure();
  // The first run only starts reception; without it the bytes sent next would find no DMA channel
  // running.
  receive_task();
  ASSERT_EQ(host.send(kId5One), 8u);
  run_for_ms(2.0);
  // Parsing comes before the buffer exchange within a run, so received bytes become packets one
  // run later.
  EXPECT_TRUE(receive_task().empty()) << "this run moves the bytes into the ring";
  EXPECT_EQ(ring_bytes(), 8u);
  const auto packets = receive_task();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].id, 5);
  EXPECT_EQ(packets[0].value.fval, 1.0f);
}

// Eight packets of 8 bytes are exactly the 64 bytes of one DMA buffer, so the channel finishes by
// itself before the next update.
TEST_F(SerialIoTest, EightPacketsInOneBurstInsideOneUpdatePeriodAllReachTheParser) {
  configure();
  receive_task();
  Bytes burst;
  for (uint16_t id = 0; id < 8; ++id) {
    const Bytes p = packet(id, 0x40000000u + id);
    burst.insert(burst.end(), p.begin(), p.end());
  }
  ASSERT_EQ(burst.size(), 64u);
  ASSERT_EQ(host.send(burst), 64u);
  std::vector<e70_serial_io_data_t> packets;
  for (int period = 0; period < 4; ++period) {
    run_for_ms(2.0);
    if (period == 0) {
      EXPECT_FALSE(chip.xdmac().channel_busy(3)) << "64 bytes in 1.365 ms filled buffer A";
    }
    for (const auto& p : receive_task()) packets.push_back(p);
  }
  ASSERT_EQ(packets.size(), 8u);
  for (uint16_t id = 0; id < 8; ++id) {
    EXPECT_EQ(packets[id].id, id);
    EXPECT_EQ(packets[id].value.uval, 0x40000000u + id);
  }
  EXPECT_EQ(chip.uart0().overruns(), 0u);
  EXPECT_TRUE(chip.xdmac().channel_busy(3) || chip.xdmac().channel_busy(4))
      << "reception runs again";
}

// At the same rate 72 bytes take about 1.54 ms, so the ninth packet (id 8) falls wholly before the
// task at 2 ms that restarts reception. Id 15 must still be found behind whatever is left of it.
TEST_F(SerialIoTest, BytesWhileReceptionIsStoppedAreLostAndTheParserResynchronises) {
  configure();
  receive_task();
  Bytes burst;
  for (uint16_t id = 0; id < 9; ++id) {
    const Bytes p = packet(id, id);
    burst.insert(burst.end(), p.begin(), p.end());
  }
  host.send(burst);  // nine packets: the ninth arrives after buffer A is full
  std::vector<e70_serial_io_data_t> packets;
  for (int period = 0; period < 3; ++period) {
    run_for_ms(2.0);
    for (const auto& p : receive_task()) packets.push_back(p);
  }
  host.send(packet(15, 1515));
  for (int period = 0; period < 3; ++period) {
    run_for_ms(2.0);
    for (const auto& p : receive_task()) packets.push_back(p);
  }
  std::vector<uint16_t> ids;
  for (const auto& p : packets) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 15}));
  EXPECT_GT(chip.uart0().overruns(), 0u) << "the ninth packet was overrun in the UART";
}

TEST_F(SerialIoTest, UpdateStopsAtTheFirstByteTheFullRingRefuses) {
  configure();
  receive_task();
  // 495 unread bytes leave room for four more before the limit of 499.
  for (int i = 0; i < 495; ++i) ASSERT_FALSE(e70_io_uart_push_rx_byte(0));
  host.send(kId5One);
  run_for_ms(2.0);
  // The update is called directly, not through receive_task(), so that the parser does not first
  // drain the zeros and make room.
  e70_io_uart_dma_rx_update();
  EXPECT_EQ(ring_bytes(), 499u);
  // Adding 499 modulo 500 steps back one place without going below zero: the write index 499 gives
  // 498, the last byte accepted.
  EXPECT_EQ(e70_io_uart_rx_buffer[(e70_io_uart_rx_index1 + 499) % 500], kId5One[3])
      << "four of the eight bytes fitted";
}

}  // namespace
}  // namespace serial_io_test
