// Finds telemetry frames in a byte stream by their checksum alone.
//
// The decoder keeps the last 92 bytes it has seen (a fixed window, nothing allocated).
// When the window is full and its last two bytes are the checksum of the 90 before them,
// it is a frame: the frame is returned and the window starts empty again, so frames that
// follow each other on the line are found back to back.  When the window does not check,
// its oldest byte is dropped (counted as a checksum failure) and the next byte is awaited:
// after noise, a lost byte or a start in the middle of a frame, the decoder slides one byte
// at a time until 92 consecutive bytes check.  Any input is acceptable; none makes it fail.
//
// Like every additive checksum, a run of noise can check by chance (about one window in
// 23000 for random bytes); such a frame is returned like any other.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "jointlink/wire_format.h"

namespace jointlink {

class FrameDecoder {
 public:
  struct Counters {
    uint64_t bytes = 0;              // every byte pushed
    uint64_t frames = 0;             // frames returned
    uint64_t checksum_failures = 0;  // full windows that did not check; one byte dropped each
  };

  // Takes one byte; returns the frame these bytes complete, if any.
  std::optional<Frame> push(uint8_t byte);

  // Takes every byte of `bytes` in order and calls `on_frame(const Frame&)` for each frame.
  template <typename OnFrame>
  void feed(std::span<const uint8_t> bytes, OnFrame&& on_frame) {
    for (uint8_t byte : bytes)
      if (auto frame = push(byte)) on_frame(*frame);
  }

  // Bytes held that are not yet part of a frame (0 to 91).
  size_t buffered() const { return count_; }
  const Counters& counters() const { return counters_; }
  // Forgets the buffered bytes (the counters stay).
  void clear();

 private:
  uint8_t at(size_t index) const { return window_[(start_ + index) % kFrameBytes]; }

  std::array<uint8_t, kFrameBytes> window_{};
  size_t start_ = 0;  // oldest byte
  size_t count_ = 0;
  uint32_t sum_ = 0;  // sum of the bytes in the window
  Counters counters_;
};

}  // namespace jointlink
