// The host library: wire formats, value views and the frame decoder's search by checksum.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "jointlink/frame_decoder.h"
#include "jointlink/wire_format.h"

namespace {

using jointlink::Command;
using jointlink::DataPoint;
using jointlink::Frame;
using jointlink::FrameDecoder;
using jointlink::Value;

// The nine points get ids 1 to 9, and value and timestamp both depend on n, so a frame that comes
// out in the wrong place fails the comparison. For n = 3 and i = 2 the point is id 3, value 2.5,
// timestamp 3002.
Frame numbered_frame(uint32_t n) {
  Frame frame;
  for (uint16_t i = 0; i < frame.size(); ++i)
    frame[i] = {static_cast<uint16_t>(i + 1), Value::from_float(0.5f * static_cast<float>(n + i)),
                n * 1000 + i};
  return frame;
}

// Frames follow each other without a gap, so frame n of a stream that starts at 0 begins at byte n
// * 92; the damage cases compute their offsets from that.
std::vector<uint8_t> stream_of(uint32_t first, uint32_t count) {
  std::vector<uint8_t> bytes;
  for (uint32_t n = first; n < first + count; ++n) {
    const auto frame = jointlink::encode_frame(numbered_frame(n));
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

std::vector<Frame> decode_all(FrameDecoder& decoder, const std::vector<uint8_t>& bytes) {
  std::vector<Frame> frames;
  decoder.feed(bytes, [&](const Frame& frame) { frames.push_back(frame); });
  return frames;
}

TEST(WireFormat, ValueViewsShareTheSameBits) {
  EXPECT_EQ(Value::from_float(1.0f).as_uint(), 0x3F800000u);
  EXPECT_EQ(Value::from_uint(0xC0490FDBu).as_float(), -3.14159274f);
  EXPECT_EQ(Value::from_uint(123456u).as_uint(), 123456u);
}

// The bytes 1 to 10 add up to 55, nine points give 495, and the checksum is that sum plus one:
// 496, or 0x01F0, sent high byte first.
TEST(WireFormat, NineCopiesOfOnePointCarryChecksum496) {
  Frame frame;
  // Each point takes ten bytes, id, value, timestamp, high byte first; these fields spell 1 to 10,
  // so a swapped field or byte order shows at its index.
  frame.fill(DataPoint{0x0102, Value::from_uint(0x03040506u), 0x0708090Au});
  const auto bytes = jointlink::encode_frame(frame);
  for (size_t i = 0; i < 90; ++i) ASSERT_EQ(bytes[i], (i % 10) + 1) << "byte " << i;
  EXPECT_EQ(bytes[90], 0x01);
  EXPECT_EQ(bytes[91], 0xF0);
  EXPECT_EQ(jointlink::decode_frame(bytes), frame);
}

// The largest payload sum there is: 90 * 255 + 1 = 22951 = 0x59A7. It fits in 16 bits, so the
// checksum of a frame never wraps.
TEST(WireFormat, AllOnesPayloadCarriesChecksum22951) {
  Frame frame;
  frame.fill(DataPoint{0xFFFF, Value::from_uint(0xFFFFFFFFu), 0xFFFFFFFFu});
  const auto bytes = jointlink::encode_frame(frame);
  EXPECT_EQ(bytes[90], 0x59);
  EXPECT_EQ(bytes[91], 0xA7);
}

// With nothing to add up, only the extra one remains, so a run of zeros on the line does not pass
// as a frame or packet.
TEST(WireFormat, AllZeroFrameAndPacketEndIn0001) {
  const auto frame = jointlink::encode_frame(Frame{});
  EXPECT_EQ(frame[90], 0x00);
  EXPECT_EQ(frame[91], 0x01);
  const auto packet = jointlink::encode_packet(Command{});
  EXPECT_EQ(packet, (jointlink::PacketBytes{0, 0, 0, 0, 0, 0, 0x00, 0x01}));
}

// The payload sum is 0x05 + 0x3F + 0x80 = 196, and one more gives 197 = 0xC5.
TEST(WireFormat, CommandPacketForId5AndOnePointZero) {
  const auto packet = jointlink::encode_packet({5, Value::from_float(1.0f)});
  EXPECT_EQ(packet, (jointlink::PacketBytes{0x00, 0x05, 0x3F, 0x80, 0x00, 0x00, 0x00, 0xC5}));
  EXPECT_EQ(jointlink::decode_packet(packet), (Command{5, Value::from_float(1.0f)}));
  auto damaged = packet;
  damaged[3] ^= 0x01;
  EXPECT_FALSE(jointlink::decode_packet(damaged));
}

TEST(FrameDecoder, FramesBackToBackAreAllFoundWithoutFailures) {
  FrameDecoder decoder;
  const auto frames = decode_all(decoder, stream_of(0, 50));
  ASSERT_EQ(frames.size(), 50u);
  for (uint32_t n = 0; n < 50; ++n) EXPECT_EQ(frames[n], numbered_frame(n));
  EXPECT_EQ(decoder.counters().checksum_failures, 0u);
  // The last frame comes out with its own last byte: once locked, the decoder does not wait for
  // another frame behind it.
  EXPECT_EQ(decoder.buffered(), 0u);
}

// 92 bytes of noise whose last two happen to be the checksum of the 90 before them.
std::vector<uint8_t> noise_that_checks(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(jointlink::kFrameBytes);
  for (size_t i = 0; i < jointlink::kFramePayloadBytes; ++i)
    bytes[i] = static_cast<uint8_t>(random());
  const uint16_t sum =
      jointlink::additive_checksum(std::span(bytes.data(), jointlink::kFramePayloadBytes));
  bytes[90] = static_cast<uint8_t>(sum >> 8);
  bytes[91] = static_cast<uint8_t>(sum);
  return bytes;
}

// Damage to a clean stream of frames 0..9, and which frames must still come out.
struct Damage {
  const char* what;
  // Takes the stream by value, so a case can edit its own copy; lambdas without captures convert
  // to this pointer.
  std::vector<uint8_t> (*apply)(std::vector<uint8_t>);
  std::vector<uint32_t> frames;
};

const Damage kDamage[] = {
    {"noise in front",
     [](std::vector<uint8_t> b) {
       b.insert(b.begin(), {0x13, 0x37, 0x00, 0xFF, 0x42});
       return b;
     },
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"start in the middle of a frame",
     [](std::vector<uint8_t> b) { return std::vector<uint8_t>(b.begin() + 40, b.end()); },
     {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"one byte lost in frame 3",
     [](std::vector<uint8_t> b) {
       b.erase(b.begin() + 3 * 92 + 17);
       return b;
     },
     {0, 1, 2, 4, 5, 6, 7, 8, 9}},
    {"one byte flipped in frame 5",
     [](std::vector<uint8_t> b) {
       b[5 * 92 + 50] ^= 0x40;
       return b;
     },
     {0, 1, 2, 3, 4, 6, 7, 8, 9}},
    {"noise burst between frames 6 and 7",
     [](std::vector<uint8_t> b) {
       b.insert(b.begin() + 7 * 92, 30, 0xA5);
       return b;
     },
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    // What a freshly started link delivers: a window of noise that checks, then the rest of
    // a frame joined in its middle.  One checking window is no lock: nothing false comes out.
    {"noise with a valid-looking checksum, then a start in the middle of a frame",
     [](std::vector<uint8_t> b) {
       // 52 bytes of frame 0 follow the noise, so the window after the one that checks ends 40
       // bytes into frame 1 and fails.
       std::vector<uint8_t> out = noise_that_checks(7);
       out.insert(out.end(), b.begin() + 40, b.end());
       return out;
     },
     {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"a valid-looking window of noise in place of frame 4",
     [](std::vector<uint8_t> b) {
       const auto noise = noise_that_checks(11);
       // The noise starts at byte 30 of frame 4 and is 92 bytes long, so it also overwrites the
       // first 30 bytes of frame 5, and both frames are lost. The noise window checks, but the 92
       // bytes after it straddle frames 5 and 6 and do not, so it is not given out as a frame.
       std::copy(noise.begin(), noise.end(), b.begin() + 4 * 92 + 30);
       return b;
     },
     {0, 1, 2, 3, 6, 7, 8, 9}},
};

class FrameDecoderDamage : public ::testing::TestWithParam<int> {};

TEST_P(FrameDecoderDamage, ResynchronisesOnTheNextIntactFrame) {
  const Damage& d = kDamage[GetParam()];
  FrameDecoder decoder;
  const auto bytes = d.apply(stream_of(0, 10));
  const auto frames = decode_all(decoder, bytes);
  std::vector<Frame> expected;
  for (uint32_t n : d.frames) expected.push_back(numbered_frame(n));
  EXPECT_EQ(frames, expected) << d.what;
  // Every byte is in a frame, was dropped by a failed check, or is still buffered.
  EXPECT_EQ(decoder.counters().bytes, bytes.size());
  // A failed check drops exactly one byte, so the terms add up. With a byte flipped in frame 5
  // they are 9 * 92 + 92 + 0 = 920.
  EXPECT_EQ(
      decoder.counters().frames * 92 + decoder.counters().checksum_failures + decoder.buffered(),
      bytes.size());
  EXPECT_GT(decoder.counters().checksum_failures, 0u) << d.what;
}

// The parameter is an index into kDamage, so a new row is run without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, FrameDecoderDamage,
                         ::testing::Range(0, static_cast<int>(std::size(kDamage))));

TEST(FrameDecoder, RandomBytesNeverGrowTheWindowAndEveryFrameReturnedChecks) {
  std::mt19937 random(20240605);
  FrameDecoder decoder;
  for (int i = 0; i < 1'000'000; ++i) {
    for (const Frame& frame : decoder.push(static_cast<uint8_t>(random()))) {
      const auto bytes = jointlink::encode_frame(frame);
      ASSERT_TRUE(jointlink::decode_frame(bytes));
    }
    // Without a lock the decoder waits for two windows, 184 bytes; the byte that fills them must
    // lead to frames or a drop before push returns.
    ASSERT_LT(decoder.buffered(), 2 * jointlink::kFrameBytes);
  }
  EXPECT_EQ(decoder.counters().bytes, 1'000'000u);
  // About 43 single windows of a million random bytes check; two in a row almost never do.
  EXPECT_EQ(decoder.counters().frames, 0u);
}

TEST(FrameDecoder, LocksOnlyOnTwoCheckingFramesAndReturnsBoth) {
  FrameDecoder decoder;
  const auto one = stream_of(0, 1);
  for (uint8_t byte : one) ASSERT_TRUE(decoder.push(byte).empty());
  EXPECT_FALSE(decoder.locked());
  const auto two = stream_of(1, 1);
  // Stops one byte short, at 183 of 184 bytes, to show that the very last byte releases both
  // frames.
  for (size_t i = 0; i + 1 < two.size(); ++i) ASSERT_TRUE(decoder.push(two[i]).empty());
  const auto frames = decoder.push(two.back());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], numbered_frame(0));
  EXPECT_EQ(frames[1], numbered_frame(1));
  EXPECT_TRUE(decoder.locked());
  EXPECT_EQ(decoder.counters().locks, 1u);
}

}  // namespace
