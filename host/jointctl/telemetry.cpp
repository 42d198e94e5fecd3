/*
 * Turns bytes from the link into frames stamped with the board's time. TelemetryReader::next reads
 * chunks and passes them to FrameClock::feed, which runs each byte through the decoder, sorts
 * dropped bytes into the counts and queues completed frames. next hands these out singly and reads
 * the link only when the queue is used up.
 */
#include "telemetry.h"

#include <array>
#include <chrono>

namespace jointctl {

void FrameClock::feed(std::span<const uint8_t> bytes, std::vector<TimedFrame>& out) {
  for (uint8_t byte : bytes) {
    ++counts_.bytes;
    const uint64_t failures_before = decoder_.counters().checksum_failures;
    const auto frames = decoder_.push(byte);
    const uint64_t dropped = decoder_.counters().checksum_failures - failures_before;
    if (dropped != 0) {
      if (counts_.frames == 0) {
        counts_.bytes_before_first_frame += dropped;
      } else {
        // Only the first drop after a good frame counts as a failure: 50 bytes dropped in a row
        // add 1 here and 50 to bytes_dropped.
        if (in_sync_) ++counts_.checksum_failures;
        counts_.bytes_dropped += dropped;
        in_sync_ = false;
      }
    }
    for (const jointlink::Frame& frame : frames) {
      in_sync_ = true;
      TimedFrame timed{frame, counts_.frames, clock_of(frame)};
      // Raised only after clock_of, which takes a count of zero as the first frame.
      ++counts_.frames;
      out.push_back(timed);
    }
  }
}

double FrameClock::clock_of(const jointlink::Frame& frame) {
  const uint32_t ticks = frame[0].timestamp;
  if (counts_.frames == 0) {
    ticks_ = ticks;
  } else {
    const uint32_t step = ticks - last_ticks_;  // modulo 2^32: a wrapped counter still steps
    // A step of 2^31 or more reads as backwards and leaves ticks_ alone; from 0xFFFFFFF0 to 0x10
    // it is 32, forwards.
    if (static_cast<int32_t>(step) < 0)
      ++counts_.clock_steps_back;
    else
      ticks_ += step;
  }
  last_ticks_ = ticks;
  return static_cast<double>(ticks_) / board_.timestamp_ticks_per_second;
}

void TelemetryReader::set_board(const BoardProfile& board, TimedFrame& frame) {
  const double old_ticks_per_second = board_.timestamp_ticks_per_second;
  board_ = board;
  clock_.set_board(board);
  // Seconds times the old rate give back the ticks: 3 s at 1 MHz is 3,000,000 ticks, or 3.2 s at
  // 937.5 kHz.
  auto reread = [&](TimedFrame& timed) {
    timed.board_time_s =
        timed.board_time_s * old_ticks_per_second / board.timestamp_ticks_per_second;
  };
  for (TimedFrame& timed : ready_) reread(timed);
  reread(frame);
}

TelemetryReader::Status TelemetryReader::next(TimedFrame& frame, int timeout_ms,
                                              std::string& error) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::array<uint8_t, 4096> buffer;
  while (next_ready_ >= ready_.size()) {
    ready_.clear();
    next_ready_ = 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Status::kTimeout;
    const long count = link_.read_some(buffer, static_cast<int>(left), error);
    if (count < 0) return Status::kLinkFailed;
    clock_.feed(std::span(buffer.data(), static_cast<size_t>(count)), ready_);
  }
  frame = ready_[next_ready_++];
  return Status::kFrame;
}

}  // namespace jointctl
