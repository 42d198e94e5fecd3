// The brevant telemetry frame as bytes: nine points pushed into g_serialTxBuffer make one
// 92-byte frame that the host library decodes back to the same ids, values and times; the
// fill count starts over after the checksum, so the next nine points make the next frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "jointlink/wire_format.h"
#include "main.h"

namespace {

jointlink::Frame push_frame(uint16_t first_id, float first_value, uint32_t time) {
  jointlink::Frame expected;
  for (unsigned k = 0; k < DATA_POINTS_NUMBER; ++k) {
    serial_data_point_t point = {static_cast<uint16_t>(first_id + k), first_value * (k + 1), time};
    push_data_point_in_tx_buffer(&point);
    expected[k] = {point.id, jointlink::Value::from_float(point.value), time};
  }
  return expected;
}

std::optional<jointlink::Frame> decoded() {
  return jointlink::decode_frame(std::span<const uint8_t, SERIAL_BUFFER_LENGTH>(g_serialTxBuffer));
}

TEST(TelemetryFrame, NinePointsDecodeAsOneFrame) {
  const jointlink::Frame expected = push_frame(POSITION_DATA_ID, -1.25f, 0x01020304u);
  const auto frame = decoded();
  ASSERT_TRUE(frame.has_value()) << "checksum";
  EXPECT_EQ(*frame, expected);
  // Most significant byte first: the id, then the value's bits, then the time.
  EXPECT_EQ(g_serialTxBuffer[0], 0x00);
  EXPECT_EQ(g_serialTxBuffer[1], 100);
  EXPECT_EQ(g_serialTxBuffer[2], 0xBF);  // -1.25f = 0xBFA00000
  EXPECT_EQ(g_serialTxBuffer[3], 0xA0);
  EXPECT_EQ(g_serialTxBuffer[6], 0x01);
  EXPECT_EQ(g_serialTxBuffer[9], 0x04);
}

TEST(TelemetryFrame, TheNextNinePointsMakeTheNextFrame) {
  (void)push_frame(POSITION_DATA_ID, 1.0f, 7);
  const jointlink::Frame second = push_frame(POSITION_DATA_ID, 3.5f, 0xFFFFFFFFu);
  const auto frame = decoded();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(*frame, second);
}

TEST(TelemetryFrame, ChecksumOfAnAllZeroPayload) {
  for (unsigned k = 0; k < DATA_POINTS_NUMBER; ++k) {
    serial_data_point_t zero = {0, 0.0f, 0};
    push_data_point_in_tx_buffer(&zero);
  }
  EXPECT_EQ(g_serialTxBuffer[90], 0x00);
  EXPECT_EQ(g_serialTxBuffer[91], 0x01);
}

}  // namespace
