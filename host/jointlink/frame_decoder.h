// Finds telemetry frames in a byte stream by their checksum alone, and locks onto them.
//
// A single 92-byte window that checks proves little: an additive checksum over noise, or
// over a window that straddles two real frames, checks by chance (about one window in
// 23000 for random bytes), and a decoder that believed it would read every later frame
// with the wrong boundaries.  So the decoder locks only on two windows that both check and
// follow each other directly (92 bytes apart); both frames are returned then.  Once
// locked it takes the next 92 bytes as the next frame; when they do not check (a damaged
// frame, a lost byte, noise on the line) the lock is lost and it hunts again the same way,
// starting with those 92 bytes.  While hunting it keeps the last 184 bytes (a fixed
// window, nothing allocated) and drops the oldest one at a time (counted as a checksum
// failure), so a start in the middle of a frame or a slip of one byte costs only the bytes
// until two whole frames check.  Any input is acceptable; none makes it fail.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "jointlink/wire_format.h"

namespace jointlink {

class FrameDecoder {
 public:
  struct Counters {
    uint64_t bytes = 0;              // every byte pushed
    uint64_t frames = 0;             // frames returned
    uint64_t checksum_failures = 0;  // bytes dropped because no lock could start at them
    uint64_t locks = 0;              // times a lock was found (the first one included)
  };

  // Takes one byte; returns the frames it completes: none, one (locked), or two (the byte
  // completed a lock).  The span stays valid until the next call.
  std::span<const Frame> push(uint8_t byte);

  // Takes every byte of `bytes` in order and calls `on_frame(const Frame&)` for each frame.
  template <typename OnFrame>
  void feed(std::span<const uint8_t> bytes, OnFrame&& on_frame) {
    for (uint8_t byte : bytes)
      for (const Frame& frame : push(byte)) on_frame(frame);
  }

  // Bytes held that are not yet part of a frame (0 to 183).
  size_t buffered() const { return count_; }
  // Whether the decoder takes every 92 bytes as the next frame.
  bool locked() const { return locked_; }
  const Counters& counters() const { return counters_; }
  // Forgets the buffered bytes and the lock (the counters stay).
  void clear();

 private:
  static constexpr size_t kWindow = 2 * kFrameBytes;
  uint8_t at(size_t index) const { return window_[(start_ + index) % kWindow]; }
  // Whether the 92 bytes from window index `first` check, given their sum.
  bool checks(size_t first, uint32_t sum) const;
  Frame frame_at(size_t first) const;

  std::array<uint8_t, kWindow> window_{};
  size_t start_ = 0;  // oldest byte
  size_t count_ = 0;
  uint32_t first_sum_ = 0;   // sum of window bytes 0..91
  uint32_t second_sum_ = 0;  // sum of window bytes 92..183
  bool locked_ = false;
  std::array<Frame, 2> out_{};
  Counters counters_;
};

}  // namespace jointlink
