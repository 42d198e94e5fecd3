/*
 * Converts frames and commands to and from their wire bytes. The encoders write the fields through
 * put16 and put32 and append the payload's checksum; the decoders compare that checksum first and
 * read the fields back with get16 and get32 only when it matches.
 */
#include "jointlink/wire_format.h"

namespace jointlink {

namespace {

void put16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

void put32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint16_t get16(const uint8_t* in) { return static_cast<uint16_t>((in[0] << 8) | in[1]); }

// The upper bytes are widened before the shift, so a top byte of 0x80 or more does not land in an
// int's sign bit.
uint32_t get32(const uint8_t* in) {
  return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
}

}  // namespace

FrameBytes encode_frame(const Frame& frame) {
  FrameBytes bytes{};
  uint8_t* out = bytes.data();
  for (const DataPoint& point : frame) {
    put16(out, point.id);
    put32(out + 2, point.value.as_uint());
    put32(out + 6, point.timestamp);
    out += kDataPointBytes;
  }
  // After nine points out stands at byte 90, where the checksum goes.
  put16(out, additive_checksum(std::span(bytes.data(), kFramePayloadBytes)));
  return bytes;
}

std::optional<Frame> decode_frame(std::span<const uint8_t, kFrameBytes> bytes) {
  if (additive_checksum(bytes.first<kFramePayloadBytes>()) != get16(&bytes[kFramePayloadBytes]))
    return std::nullopt;
  Frame frame;
  const uint8_t* in = bytes.data();
  for (DataPoint& point : frame) {
    point.id = get16(in);
    point.value = Value::from_uint(get32(in + 2));
    point.timestamp = get32(in + 6);
    in += kDataPointBytes;
  }
  return frame;
}

PacketBytes encode_packet(const Command& command) {
  PacketBytes bytes{};
  put16(bytes.data(), command.id);
  put32(bytes.data() + 2, command.value.as_uint());
  put16(bytes.data() + kPacketPayloadBytes,
        additive_checksum(std::span(bytes.data(), kPacketPayloadBytes)));
  return bytes;
}

std::optional<Command> decode_packet(std::span<const uint8_t, kPacketBytes> bytes) {
  // Id 1 with value 0 sums to 2, so its packet ends in 00 02; eight zero bytes fail, as their sum
  // is 1, not 0.
  if (additive_checksum(bytes.first<kPacketPayloadBytes>()) != get16(&bytes[kPacketPayloadBytes]))
    return std::nullopt;
  return Command{get16(bytes.data()), Value::from_uint(get32(bytes.data() + 2))};
}

}  // namespace jointlink
