// The round trip on the virtual link: frames the firmware builds go out over UART0 at
// 468750 baud in simulated time and are found by the host library's frame decoder;
// packets the host library encodes come back in and are parsed by the firmware.
#include <gtest/gtest.h>

#include <vector>

#include "jointlink/frame_decoder.h"
#include "jointlink/wire_format.h"
#include "serial_io_fixture.h"

namespace serial_io_test {
namespace {

// Frame n: ids 0..8, a float that changes with n and the slot, and n as the timestamp.
void frame_points(uint32_t n, e70_serial_io_data_t (&points)[DATA_POINTS_NUMBER]) {
  for (uint16_t i = 0; i < DATA_POINTS_NUMBER; ++i) {
    points[i].id = i;
    points[i].value.fval = 0.25f * static_cast<float>(n) - static_cast<float>(i);
    points[i].timestamp = n;
  }
}

TEST_F(SerialIoTest, FramesAndPacketsCrossTheLinkBothWaysAtFullRate) {
  configure();
  jointlink::FrameDecoder decoder;
  std::vector<jointlink::Frame> frames;
  host.on_byte([&](uint8_t byte, vchip::Cycles) {
    for (const auto& frame : decoder.push(byte)) frames.push_back(frame);
  });

  // Four commands per 2 ms period (32 bytes, within the 64 a buffer holds), ids 0..19.
  std::vector<jointlink::Command> commands_sent;
  std::vector<e70_serial_io_data_t> commands_parsed;
  constexpr uint32_t kPeriods = 200;  // 0.4 s of simulated time
  uint32_t frames_started = 0;
  for (uint32_t period = 0; period < kPeriods; ++period) {
    e70_serial_io_data_t points[DATA_POINTS_NUMBER];
    frame_points(frames_started, points);
    if (send_frame_if_idle(points)) ++frames_started;
    for (uint32_t k = 0; k < 4; ++k) {
      const jointlink::Command command{
          static_cast<uint16_t>((4 * period + k) % 20),
          jointlink::Value::from_float(static_cast<float>(period) + 0.5f * static_cast<float>(k))};
      const auto bytes = jointlink::encode_packet(command);
      ASSERT_EQ(host.send(bytes), bytes.size());
      commands_sent.push_back(command);
    }
    for (const auto& p : receive_task()) commands_parsed.push_back(p);
    run_for_ms(2.0);
  }
  for (int settle = 0; settle < 3; ++settle) {
    for (const auto& p : receive_task()) commands_parsed.push_back(p);
    run_for_ms(2.0);
  }

  // A frame (1.963 ms on the line) fits every 2 ms period.
  EXPECT_EQ(frames_started, kPeriods);
  ASSERT_EQ(frames.size(), frames_started);
  EXPECT_EQ(decoder.counters().checksum_failures, 0u);
  EXPECT_EQ(decoder.buffered(), 0u);
  for (uint32_t n = 0; n < frames.size(); ++n) {
    e70_serial_io_data_t points[DATA_POINTS_NUMBER];
    frame_points(n, points);
    for (int i = 0; i < DATA_POINTS_NUMBER; ++i) {
      ASSERT_EQ(frames[n][i].id, points[i].id) << "frame " << n;
      ASSERT_EQ(frames[n][i].value.as_float(), points[i].value.fval) << "frame " << n;
      ASSERT_EQ(frames[n][i].timestamp, n);
    }
  }

  ASSERT_EQ(commands_parsed.size(), commands_sent.size());
  for (size_t k = 0; k < commands_sent.size(); ++k) {
    EXPECT_EQ(commands_parsed[k].id, commands_sent[k].id) << "command " << k;
    EXPECT_EQ(commands_parsed[k].value.uval, commands_sent[k].value.as_uint()) << "command " << k;
  }
  EXPECT_EQ(chip.uart0().overruns(), 0u);
}

TEST_F(SerialIoTest, HostPacketsAmongNoiseAreFoundByTheFirmware) {
  configure();
  receive_task();
  const std::vector<uint8_t> noise = {0xFF, 0x13, 0x00, 0x37};
  std::vector<uint16_t> ids;
  for (uint16_t id = 0; id < 12; ++id) {
    host.send(noise);
    host.send(jointlink::encode_packet({id, jointlink::Value::from_uint(id * 3u)}));
    run_for_ms(2.0);
    for (const auto& p : receive_task()) ids.push_back(p.id);
  }
  for (int settle = 0; settle < 2; ++settle) {
    run_for_ms(2.0);
    for (const auto& p : receive_task()) ids.push_back(p.id);
  }
  EXPECT_EQ(ids, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

}  // namespace
}  // namespace serial_io_test
