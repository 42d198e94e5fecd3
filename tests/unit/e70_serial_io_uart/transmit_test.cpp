// The telemetry frame and its transmit path: frame format and checksum, the fill count,
// the UART0 and XDMAC set-up, the DMA send at the line rate and the busy transmitter.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "jointlink/wire_format.h"
#include "serial_io_fixture.h"

namespace serial_io_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes the value as raw bits through the union's uval member, so a test picks the exact four
// bytes sent, including patterns such as 0xFFFFFFFF that are not ordinary floats.
e70_serial_io_data_t point(uint16_t id, uint32_t bits, uint32_t timestamp) {
  e70_serial_io_data_t p;
  p.id = id;
  p.value.uval = bits;
  p.timestamp = timestamp;
  return p;
}

// A copy of all 92 bytes: nine points of 10 bytes, then the two checksum bytes. Being a copy, it
// stays fixed while later pushes change the firmware's buffer.
Bytes tx_buffer() { return Bytes(e70_serial_io_tx_buffer, e70_serial_io_tx_buffer + 92); }

void push_copies(e70_serial_io_data_t p, int copies) {
  for (int i = 0; i < copies; ++i) e70_io_uart_push_data_point_to_tx_buffer(&p);
}

struct FrameCase {
  const char* what;
  e70_serial_io_data_t point;
  // Id, value and timestamp in that order, each with its most significant byte first.
  std::array<uint8_t, 10> point_bytes;  // the point on the wire
  uint8_t checksum_high, checksum_low;
};

// The checksum starts at 1 and adds the 90 point bytes: 496 is 0x01F0, sent as 0x01, 0xF0. The
// all-zero row isolates the starting 1, and the all-0xFF row gives the largest possible sum, which
// still fits 16 bits.
const FrameCase kFrames[] = {
    {"nine copies: 1 + 9 * 55 = 496",
     point(0x0102, 0x03040506u, 0x0708090Au),
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A},
     0x01,
     0xF0},
    {"all 0xFF: 1 + 90 * 255 = 22951",
     point(0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu),
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     0x59,
     0xA7},
    {"all zero", point(0, 0, 0), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x00, 0x01},
};

class FrameFormat : public SerialIoTest, public ::testing::WithParamInterface<int> {};

TEST_P(FrameFormat, NinePushesFillTheFrameAndAppendItsChecksum) {
  const FrameCase& c = kFrames[GetParam()];
  push_copies(c.point, 9);
  Bytes expected;
  for (int i = 0; i < 9; ++i)
    expected.insert(expected.end(), c.point_bytes.begin(), c.point_bytes.end());
  expected.push_back(c.checksum_high);
  expected.push_back(c.checksum_low);
  EXPECT_EQ(tx_buffer(), expected) << c.what;
}

// The range follows the table's size, so a new row in kFrames gets its own test.
INSTANTIATE_TEST_SUITE_P(Cases, FrameFormat,
                         ::testing::Range(0, static_cast<int>(std::size(kFrames))));

TEST_F(SerialIoTest, FloatOneIsSentAs3F800000) {
  e70_serial_io_data_t p;
  p.id = 7;
  p.value.fval = 1.0f;
  p.timestamp = 0x11223344u;
  e70_io_uart_push_data_point_to_tx_buffer(&p);
  EXPECT_EQ(Bytes(e70_serial_io_tx_buffer, e70_serial_io_tx_buffer + 10),
            (Bytes{0x00, 0x07, 0x3F, 0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44}));
}

TEST_F(SerialIoTest, TenthPushStartsANewFrameAtByteZero) {
  for (uint16_t i = 0; i < 9; ++i) {
    e70_serial_io_data_t p = point(i, 0x100u * i, i);
    e70_io_uart_push_data_point_to_tx_buffer(&p);
  }
  const Bytes first = tx_buffer();
  e70_serial_io_data_t tenth = point(0xABCD, 0x01020304u, 0x05060708u);
  e70_io_uart_push_data_point_to_tx_buffer(&tenth);
  Bytes expected = first;
  const uint8_t tenth_bytes[10] = {0xAB, 0xCD, 1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(expected.data(), tenth_bytes, 10);
  EXPECT_EQ(tx_buffer(), expected) << "only bytes 0..9 change; the old checksum stays until the "
                                      "ninth point of the new frame";
  // With the tenth point these eight make nine, so the checksum is written again and the frame
  // decodes.
  push_copies(tenth, 8);
  EXPECT_TRUE(jointlink::decode_frame(std::span<const uint8_t, 92>(e70_serial_io_tx_buffer)));
}

TEST_F(SerialIoTest, ConfigurationProgramsUart0For468750BaudAndTheThreeChannels) {
  configure();
  EXPECT_EQ(chip.uart0().read(0x04, 4), 0x810u);
  // The divider 20 gives 150 MHz / (16 * 20) = 468750 baud.
  EXPECT_EQ(chip.uart0().read(0x20, 4), 20u);
  EXPECT_DOUBLE_EQ(chip.uart0().programmed_baud(), kLineBaud);
  EXPECT_TRUE(chip.uart0().receiver_enabled());
  EXPECT_TRUE(chip.uart0().transmitter_enabled());
  EXPECT_EQ(chip.uart0().read(0x10, 4), 0u) << "no UART interrupt is enabled";
  EXPECT_EQ(xdmac_register(2, kCc) & ~kCcInitDone, 0x14016011u);
  EXPECT_EQ(xdmac_register(3, kCc) & ~kCcInitDone, 0x15046001u);
  EXPECT_EQ(xdmac_register(4, kCc) & ~kCcInitDone, 0x15046001u);
  EXPECT_EQ(xdmac_register(2, kCda), kUart0 + 0x1C) << "transmit into UART0_THR";
  EXPECT_EQ(xdmac_register(3, kCsa), kUart0 + 0x18) << "receive from UART0_RHR";
  EXPECT_EQ(xdmac_register(4, kCsa), kUart0 + 0x18);
  // Configuration alone must leave the transmit channel idle; only the trigger starts a frame.
  EXPECT_FALSE(chip.xdmac().channel_busy(2));
  // The pelorin board start-up owns the pins: the module leaves PIOA alone.
  EXPECT_TRUE(chip.pio('A').pio_controlled(9));
  EXPECT_TRUE(chip.pio('A').pio_controlled(10));
}

TEST_F(SerialIoTest, TriggerSendsTheWholeFrameAtTheLineRate) {
  configure();
  ASSERT_TRUE(e70_io_uart_is_xdmac_serial_tx_done()) << "idle after reset";
  push_copies(point(0x0102, 0x03040506u, 0x0708090Au), 9);
  // Read before the trigger, so the measured time covers the whole send.
  const vchip::Cycles triggered = chip.now();
  e70_io_uart_trigger_xdmac_tx();
  // The transmitter must read as busy as soon as it is triggered, because the transmit task relies
  // on this before it writes to the buffer.
  EXPECT_FALSE(e70_io_uart_is_xdmac_serial_tx_done());
  run_for_ms(1.0);
  EXPECT_FALSE(e70_io_uart_is_xdmac_serial_tx_done()) << "92 bytes take 1.963 ms";
  run_for_ms(1.0);
  EXPECT_TRUE(e70_io_uart_is_xdmac_serial_tx_done());
  // Stops the test on a mismatch, so back() below is not called on an empty list.
  ASSERT_EQ(host.received(), tx_buffer());
  const double last_byte_s = chip.seconds_from_cycles(host.received_at().back() - triggered);
  // 92 bytes of 10 bits are 920 bit times, about 1.963 ms. The 1 us tolerance is less than half of
  // one bit (2.13 us).
  EXPECT_NEAR(last_byte_s, 920.0 / kLineBaud, 1e-6);
}

TEST_F(SerialIoTest, BusyTransmitterSkipsTheWholeFrameAndTheNextStartsAtByteZero) {
  configure();
  // The two frames differ in every id, value and timestamp, so a mixture of them would show.
  e70_serial_io_data_t first[9], second[9];
  for (uint16_t i = 0; i < 9; ++i) {
    first[i] = point(i, 0x10u + i, 100u + i);
    second[i] = point(static_cast<uint16_t>(50 + i), 0x20u + i, 200u + i);
  }
  ASSERT_TRUE(send_frame_if_idle(first));
  const Bytes first_frame = tx_buffer();
  run_for_ms(1.0);
  // The helper tests for idle before its first push, so a refused frame leaves neither bytes nor a
  // partial fill count behind.
  EXPECT_FALSE(send_frame_if_idle(second)) << "still sending the first frame";
  EXPECT_EQ(tx_buffer(), first_frame) << "the buffer the DMA reads is unchanged";
  run_for_ms(1.0);
  ASSERT_TRUE(send_frame_if_idle(second));
  run_for_ms(2.0);
  // Exactly two frames of 92 bytes: the skipped attempt put nothing on the line.
  ASSERT_EQ(host.received().size(), 184u);
  const Bytes& wire = host.received();
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 92), first_frame);
  // Decoding from offset 92 succeeds only if the second frame follows the first directly and
  // begins with its own first point.
  const auto decoded = jointlink::decode_frame(std::span<const uint8_t, 92>(wire.data() + 92, 92));
  ASSERT_TRUE(decoded);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ((*decoded)[i].id, second[i].id);
    EXPECT_EQ((*decoded)[i].value.as_uint(), second[i].value.uval);
    EXPECT_EQ((*decoded)[i].timestamp, second[i].timestamp);
  }
}

}  // namespace
}  // namespace serial_io_test
