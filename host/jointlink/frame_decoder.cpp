#include "jointlink/frame_decoder.h"

namespace jointlink {

void FrameDecoder::clear() {
  start_ = 0;
  count_ = 0;
  first_sum_ = 0;
  second_sum_ = 0;
  locked_ = false;
}

bool FrameDecoder::checks(size_t first, uint32_t sum) const {
  const uint8_t high = at(first + kFramePayloadBytes);
  const uint8_t low = at(first + kFramePayloadBytes + 1);
  const uint16_t expected = static_cast<uint16_t>(1u + sum - high - low);
  return expected == static_cast<uint16_t>((high << 8) | low);
}

Frame FrameDecoder::frame_at(size_t first) const {
  FrameBytes bytes;
  for (size_t i = 0; i < kFrameBytes; ++i) bytes[i] = at(first + i);
  return *decode_frame(bytes);  // checked by the caller
}

std::span<const Frame> FrameDecoder::push(uint8_t byte) {
  ++counters_.bytes;
  window_[(start_ + count_) % kWindow] = byte;
  (count_ < kFrameBytes ? first_sum_ : second_sum_) += byte;
  ++count_;

  if (locked_) {
    if (count_ < kFrameBytes) return {};
    if (checks(0, first_sum_)) {
      out_[0] = frame_at(0);
      clear();
      locked_ = true;
      ++counters_.frames;
      return std::span(out_.data(), 1);
    }
    // Lost: these 92 bytes are the first half of the hunting window.
    locked_ = false;
    return {};
  }

  if (count_ < kWindow) return {};
  if (checks(0, first_sum_) && checks(kFrameBytes, second_sum_)) {
    out_[0] = frame_at(0);
    out_[1] = frame_at(kFrameBytes);
    clear();
    locked_ = true;
    counters_.frames += 2;
    ++counters_.locks;
    return std::span(out_.data(), 2);
  }
  // No lock starts at the oldest byte: drop it; the byte at the halves' border moves over.
  const uint8_t border = at(kFrameBytes);
  first_sum_ = first_sum_ - at(0) + border;
  second_sum_ -= border;
  start_ = (start_ + 1) % kWindow;
  --count_;
  ++counters_.checksum_failures;
  return {};
}

}  // namespace jointlink
