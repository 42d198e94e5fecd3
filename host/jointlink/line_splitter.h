// Separates a line that carries both telemetry frames and console text, as the pelorin
// bench build's UART0 does: its frames (ids 100..108) go out between pieces of text.
//
// A frame is 92 bytes that check (frame_decoder.h) and carry the expected nine ids in
// order; every other byte is text.  The splitter decides byte by byte, as early as it can:
// a byte that cannot start such a frame (its id bytes do not match) is text at once, so
// text is never held back behind the bytes that follow it; only bytes that may still be
// a frame's first are held (at most 91).  Text on the line never holds the ids' zero high
// bytes, so no text is taken for a frame, and a frame whose bytes were corrupted comes out
// as text (a caller can count those bytes as the line's damage).
//
// Each byte carries a tag (its arrival time, say), handed back with the text byte or with
// the frame's last byte.  Nothing is allocated per byte.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "jointlink/wire_format.h"

namespace jointlink {

class LineSplitter {
 public:
  using Tag = uint64_t;
  using OnFrame = std::function<void(const Frame&, Tag first_tag, Tag last_tag)>;
  using OnText = std::function<void(uint8_t byte, Tag tag)>;

  // The ids the frames carry, in order (for the bench build 100..108).
  LineSplitter(const std::array<uint16_t, kDataPointsPerFrame>& ids, OnFrame on_frame,
               OnText on_text);

  void push(uint8_t byte, Tag tag);
  // The held bytes are text after all (the line ended before they made a frame).
  void flush();
  size_t held() const { return count_; }

 private:
  bool id_byte_matches(size_t position) const;
  void release_oldest_as_text();
  uint8_t at(size_t index) const { return window_[(start_ + index) % kFrameBytes]; }

  std::array<uint16_t, kDataPointsPerFrame> ids_;
  OnFrame on_frame_;
  OnText on_text_;
  std::array<uint8_t, kFrameBytes> window_{};
  std::array<Tag, kFrameBytes> tags_{};
  size_t start_ = 0;
  size_t count_ = 0;
};

}  // namespace jointlink
