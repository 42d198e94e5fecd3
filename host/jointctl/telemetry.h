// Telemetry frames from a link, with the board's clock and honest counts of what was lost.
//
// Frames are found by their checksum alone (jointlink::FrameDecoder).  The bytes dropped
// before the first frame are the usual cost of joining a stream in the middle of a frame
// and are counted apart; after that, every run of bytes that does not check is one
// checksum failure (a damaged frame, a lost byte, text on a shared line).
//
// The board's clock is the timestamp of each frame's first data point, in the board's own
// ticks (µs on pelorin, ns on tavrin, 937.5 kHz on brevant), unwrapped from 32 bits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "boards.h"
#include "jointlink/frame_decoder.h"
#include "link.h"

namespace jointctl {

struct TimedFrame {
  jointlink::Frame frame;
  uint64_t index = 0;         // 0 for the first frame received
  double board_time_s = 0.0;  // the board's clock at this frame
};

struct TelemetryCounts {
  uint64_t frames = 0;
  uint64_t bytes = 0;
  uint64_t bytes_before_first_frame = 0;
  uint64_t checksum_failures = 0;  // runs of bytes that did not check, after the first frame
  uint64_t bytes_dropped = 0;      // bytes in those runs
  uint64_t clock_steps_back = 0;   // frames whose timestamp lay before the previous one
};

// Turns bytes into timed frames; no link involved, so it can be fed from anywhere.
class FrameClock {
 public:
  explicit FrameClock(const BoardProfile& board) : board_(board) {}
  // Reads the clock in `board`'s ticks from now on (the unwrapped count stays).
  void set_board(const BoardProfile& board) { board_ = board; }
  // Takes bytes and appends the frames they complete to `out`.
  void feed(std::span<const uint8_t> bytes, std::vector<TimedFrame>& out);
  const TelemetryCounts& counts() const { return counts_; }

 private:
  double clock_of(const jointlink::Frame& frame);

  BoardProfile board_;
  jointlink::FrameDecoder decoder_;
  TelemetryCounts counts_;
  bool in_sync_ = false;
  uint32_t last_ticks_ = 0;
  uint64_t ticks_ = 0;  // unwrapped clock
};

class TelemetryReader {
 public:
  enum class Status { kFrame, kTimeout, kLinkFailed };

  TelemetryReader(Link& link, const BoardProfile& board)
      : link_(link), board_(board), clock_(board) {}
  // The next frame, waiting at most `timeout_ms` of wall time.
  Status next(TimedFrame& frame, int timeout_ms, std::string& error);
  const TelemetryCounts& counts() const { return clock_.counts(); }
  // The frame next() returns next, when it has arrived already (a lock brings two frames
  // at once, so after the first frame the second is always here).
  const TimedFrame* peek() const {
    return next_ready_ < ready_.size() ? &ready_[next_ready_] : nullptr;
  }
  // Another board's profile: ids and clock are read its way from now on, also for the
  // frames already received and for `frame` (one of them).
  void set_board(const BoardProfile& board, TimedFrame& frame);
  Link& link() { return link_; }
  const BoardProfile& board() const { return board_; }

 private:
  Link& link_;
  BoardProfile board_;
  FrameClock clock_;
  std::vector<TimedFrame> ready_;
  size_t next_ready_ = 0;
};

}  // namespace jointctl
