// The host link's two wire formats, seen from the host.
//
// Telemetry frame (board to host), 92 bytes: nine data points of 10 bytes (id 2 bytes,
// value 4, timestamp 4, each most significant byte first), then a 2-byte checksum, most
// significant byte first.  Command packet (host to board), 8 bytes: id 2, value 4,
// checksum 2.  Both checksums are 1 plus the 16-bit sum of the bytes before them.  There
// are no start bytes: a receiver finds boundaries by the checksum alone (frame_decoder.h).
//
// Everything here is pure computation on fixed-size arrays: no allocation, no failure
// beyond "this does not check" (an empty optional).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace jointlink {

constexpr size_t kDataPointBytes = 10;
constexpr size_t kDataPointsPerFrame = 9;
constexpr size_t kFramePayloadBytes = kDataPointBytes * kDataPointsPerFrame;  // 90
constexpr size_t kFrameBytes = kFramePayloadBytes + 2;                        // 92
constexpr size_t kPacketPayloadBytes = 6;
constexpr size_t kPacketBytes = kPacketPayloadBytes + 2;  // 8

// 1 plus the 16-bit sum of `bytes`.
constexpr uint16_t additive_checksum(std::span<const uint8_t> bytes) {
  uint16_t sum = 1;
  for (uint8_t byte : bytes) sum = static_cast<uint16_t>(sum + byte);
  return sum;
}

// The 32 bits of a value, seen as an IEEE 754 single or as an unsigned integer; which view
// applies depends on the id, and the id's numbering belongs to the board's application.
class Value {
 public:
  constexpr Value() = default;
  static constexpr Value from_uint(uint32_t bits) { return Value(bits); }
  static constexpr Value from_float(float number) { return Value(std::bit_cast<uint32_t>(number)); }
  constexpr uint32_t as_uint() const { return bits_; }
  constexpr float as_float() const { return std::bit_cast<float>(bits_); }
  friend constexpr bool operator==(Value, Value) = default;

 private:
  constexpr explicit Value(uint32_t bits) : bits_(bits) {}
  uint32_t bits_ = 0;
};

struct DataPoint {
  uint16_t id = 0;
  Value value;
  uint32_t timestamp = 0;
  friend constexpr bool operator==(const DataPoint&, const DataPoint&) = default;
};

using Frame = std::array<DataPoint, kDataPointsPerFrame>;
using FrameBytes = std::array<uint8_t, kFrameBytes>;

struct Command {
  uint16_t id = 0;
  Value value;
  friend constexpr bool operator==(const Command&, const Command&) = default;
};

using PacketBytes = std::array<uint8_t, kPacketBytes>;

FrameBytes encode_frame(const Frame& frame);
// The frame in `bytes` when its checksum checks.
std::optional<Frame> decode_frame(std::span<const uint8_t, kFrameBytes> bytes);

PacketBytes encode_packet(const Command& command);
// The command in `bytes` when its checksum checks.
std::optional<Command> decode_packet(std::span<const uint8_t, kPacketBytes> bytes);

}  // namespace jointlink
