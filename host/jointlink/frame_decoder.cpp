#include "jointlink/frame_decoder.h"

namespace jointlink {

void FrameDecoder::clear() {
  start_ = 0;
  count_ = 0;
  sum_ = 0;
}

std::optional<Frame> FrameDecoder::push(uint8_t byte) {
  ++counters_.bytes;
  window_[(start_ + count_) % kFrameBytes] = byte;
  ++count_;
  sum_ += byte;
  if (count_ < kFrameBytes) return std::nullopt;

  const uint8_t high = at(kFramePayloadBytes);
  const uint8_t low = at(kFramePayloadBytes + 1);
  const uint16_t expected = static_cast<uint16_t>(1u + sum_ - high - low);
  if (expected == static_cast<uint16_t>((high << 8) | low)) {
    FrameBytes bytes;
    for (size_t i = 0; i < kFrameBytes; ++i) bytes[i] = at(i);
    clear();
    ++counters_.frames;
    return decode_frame(bytes);
  }
  sum_ -= at(0);
  start_ = (start_ + 1) % kFrameBytes;
  --count_;
  ++counters_.checksum_failures;
  return std::nullopt;
}

}  // namespace jointlink
