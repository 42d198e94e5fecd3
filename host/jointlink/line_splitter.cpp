#include "jointlink/line_splitter.h"

#include <utility>

namespace jointlink {

LineSplitter::LineSplitter(const std::array<uint16_t, kDataPointsPerFrame>& ids, OnFrame on_frame,
                           OnText on_text)
    : ids_(ids), on_frame_(std::move(on_frame)), on_text_(std::move(on_text)) {}

// Whether the held byte at `position` agrees with a frame that starts at the oldest held
// byte: the two bytes of each id must be the expected id's; the others may be anything.
bool LineSplitter::id_byte_matches(size_t position) const {
  const size_t in_point = position % kDataPointBytes;
  if (position >= kFramePayloadBytes || in_point > 1) return true;
  const uint16_t id = ids_[position / kDataPointBytes];
  const uint8_t expected = in_point == 0 ? static_cast<uint8_t>(id >> 8) : static_cast<uint8_t>(id);
  return at(position) == expected;
}

void LineSplitter::release_oldest_as_text() {
  const uint8_t byte = at(0);
  const Tag tag = tags_[start_];
  start_ = (start_ + 1) % kFrameBytes;
  --count_;
  if (on_text_) on_text_(byte, tag);
}

void LineSplitter::push(uint8_t byte, Tag tag) {
  const size_t slot = (start_ + count_) % kFrameBytes;
  window_[slot] = byte;
  tags_[slot] = tag;
  ++count_;
  // Drop from the front every byte that cannot start a frame with what follows it.
  for (;;) {
    bool consistent = true;
    for (size_t k = 0; k < count_ && consistent; ++k) consistent = id_byte_matches(k);
    if (!consistent) {
      release_oldest_as_text();
      continue;
    }
    if (count_ < kFrameBytes) return;
    FrameBytes bytes;
    for (size_t i = 0; i < kFrameBytes; ++i) bytes[i] = at(i);
    if (auto frame = decode_frame(bytes)) {
      const Tag first = tags_[start_];
      const Tag last = tags_[(start_ + kFrameBytes - 1) % kFrameBytes];
      start_ = 0;
      count_ = 0;
      if (on_frame_) on_frame_(*frame, first, last);
      return;
    }
    release_oldest_as_text();
  }
}

void LineSplitter::flush() {
  while (count_ > 0) release_oldest_as_text();
}

}  // namespace jointlink
