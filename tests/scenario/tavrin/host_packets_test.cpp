// Host packets: a point 8..19 from the host goes out as the ninth point of every twelfth
// frame; a host value for a point the main loop owns is overwritten at once; ids of 20 and
// above are ignored; a packet with a bad checksum is dropped and the next good one taken.
#include <algorithm>
#include <optional>

#include "tavrin_scenario.h"

namespace tavrin_scenario {
namespace {

using jointlink::DataPoint;
using jointlink::Value;

class HostPackets : public TavrinScenario {
 protected:
  // The index of the first frame whose ninth point has `id`, if any.
  std::optional<size_t> first_frame_with_ninth(uint16_t id) const {
    for (size_t k = 0; k < frames.size(); ++k)
      if (frames[k].points[8].id == id) return k;
    return std::nullopt;
  }
  // Every point of every frame is one the board sends: ids 0..7 in place, and a ninth
  // point that is either all zero or one of `allowed`.
  void expect_only_ninth_points(std::initializer_list<DataPoint> allowed) const {
    for (size_t k = 0; k < frames.size(); ++k) {
      for (uint16_t i = 0; i < 8; ++i) ASSERT_EQ(frames[k].points[i].id, i) << "frame " << k;
      const DataPoint& ninth = frames[k].points[8];
      const bool known =
          ninth == DataPoint{} || std::find(allowed.begin(), allowed.end(), ninth) != allowed.end();
      ASSERT_TRUE(known) << "frame " << k << ": id " << ninth.id << " value "
                         << ninth.value.as_uint();
    }
  }
};

TEST_F(HostPackets, Id12IsEchoedAsTheNinthPointOfEveryTwelfthFrame) {
  boot();
  run_until_s(0.1);
  const size_t frames_before = frames.size();
  send_packet(12, Value::from_float(42.5f));
  run_until_s(0.7);

  const auto first = first_frame_with_ninth(12);
  ASSERT_TRUE(first.has_value());
  EXPECT_GE(*first, frames_before);
  // Taken within a receive period, then out when the rotation reaches it (<= 12 frames).
  EXPECT_LT(seconds(frames[*first].first_byte_cycles) - 0.1, 0.005 + 12 * 0.005 + 0.002);
  const DataPoint echoed{12, Value::from_float(42.5f), 0};  // packets carry no timestamp
  size_t echoes = 0;
  for (size_t k = *first; k < frames.size(); ++k) {
    const bool due = (k - *first) % 12 == 0;
    EXPECT_EQ(frames[k].points[8], due ? echoed : DataPoint{}) << "frame " << k;
    echoes += due;
  }
  EXPECT_GE(echoes, 9u);
  expect_only_ninth_points({echoed});
}

TEST_F(HostPackets, TheNinthPointRunsThroughIds8To19OneStepPerFrame) {
  boot();
  run_until_s(0.1);
  // Six packets (48 bytes) at a time: a receive buffer holds 64 bytes between updates.
  for (uint16_t id = 8; id <= 13; ++id) send_packet(id, Value::from_float(1.5f * id));
  run_until_s(0.12);
  for (uint16_t id = 14; id <= 19; ++id) send_packet(id, Value::from_float(1.5f * id));
  run_until_s(0.5);

  size_t k = 0;
  while (k < frames.size() && seconds(frames[k].first_byte_cycles) < 0.2) ++k;
  ASSERT_GE(frames.size() - k, 36u);
  const uint16_t start = frames[k].points[8].id;
  ASSERT_GE(start, 8);
  ASSERT_LE(start, 19);
  for (size_t n = 0; k + n < frames.size(); ++n) {
    const uint16_t id = static_cast<uint16_t>(8 + (start - 8 + n) % 12);
    EXPECT_EQ(frames[k + n].points[8], (DataPoint{id, Value::from_float(1.5f * id), 0}))
        << "frame " << k + n;
  }
}

TEST_F(HostPackets, AHostValueForId3IsOverwrittenByTheNextMainLoopPass) {
  boot();
  board().converter().set_constant(2, 1.25);  // point 3 carries channel 2: sample 4096
  run_until_s(0.1);
  // Id 3 with a value the board never makes, and in the same burst an id 12 whose echo
  // shows that the burst was taken in.
  send_packet(3, Value::from_float(12345.0f));
  send_packet(12, Value::from_float(1.0f));
  run_until_s(0.3);

  ASSERT_TRUE(first_frame_with_ninth(12).has_value()) << "the packets were not taken";
  for (size_t k = 1; k < frames.size(); ++k) {
    EXPECT_EQ(frames[k].points[3].value.as_float(), 4096.0f) << "frame " << k;
    EXPECT_EQ(frames[k].points[3].timestamp, 0u) << "frame " << k;
  }
}

TEST_F(HostPackets, AnId20PacketChangesNothing) {
  boot();
  run_until_s(0.1);
  send_packet(20, Value::from_float(99.0f));
  send_packet(15, Value::from_float(5.0f));
  run_until_s(0.3);

  ASSERT_TRUE(first_frame_with_ninth(15).has_value()) << "the packets were not taken";
  expect_only_ninth_points({DataPoint{15, Value::from_float(5.0f), 0}});
  for (const TimedFrame& frame : frames)
    for (const DataPoint& point : frame.points) ASSERT_NE(point.id, 20);
}

TEST_F(HostPackets, APacketWithABadChecksumIsDroppedAndTheNextGoodOneTaken) {
  boot();
  run_until_s(0.1);
  auto bad = jointlink::encode_packet({13, Value::from_float(1.0f)});
  bad[7] = static_cast<uint8_t>(bad[7] + 1);
  const auto good = jointlink::encode_packet({14, Value::from_float(2.0f)});
  std::vector<uint8_t> bytes;
  for (const auto& packet : {bad, good})
    for (uint8_t byte : packet) bytes.push_back(byte);
  send_bytes(bytes);
  run_until_s(0.3);

  ASSERT_TRUE(first_frame_with_ninth(14).has_value()) << "the good packet was not taken";
  EXPECT_FALSE(first_frame_with_ninth(13).has_value()) << "the bad packet was taken";
  expect_only_ninth_points({DataPoint{14, Value::from_float(2.0f), 0}});
}

}  // namespace
}  // namespace tavrin_scenario
