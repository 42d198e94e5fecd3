// Fuzz target: jointlink::FrameDecoder on arbitrary byte streams.
//
// Checked on every input: the decoder returns exactly the frames a plain scan finds (hunting
// from the start: two checking 92-byte windows back to back are a lock, both frames, and the
// scan continues after them; otherwise move on by one byte; locked: the next 92 bytes are a
// frame when they check, else hunting starts again at them), each frame equal to the bytes
// it came from; it never buffers two frames' worth of bytes; and its counters account for
// every byte.  The same input fed as one span and byte by byte gives the same frames.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "jointlink/frame_decoder.h"

namespace {

using jointlink::kFrameBytes;
using jointlink::kFramePayloadBytes;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
  }
}

bool checks_at(const uint8_t* data, size_t at) {
  const auto payload = std::span(data + at, kFramePayloadBytes);
  const uint16_t carried = static_cast<uint16_t>((data[at + 90] << 8) | data[at + 91]);
  return jointlink::additive_checksum(payload) == carried;
}

// End positions (one past the last byte) of the frames a plain scan finds.
std::vector<size_t> plain_search(const uint8_t* data, size_t size) {
  std::vector<size_t> ends;
  size_t at = 0;
  bool locked = false;
  while (at + (locked ? 1 : 2) * kFrameBytes <= size) {
    if (locked) {
      if (checks_at(data, at)) {
        ends.push_back(at + kFrameBytes);
        at += kFrameBytes;
      } else {
        locked = false;
      }
    } else if (checks_at(data, at) && checks_at(data, at + kFrameBytes)) {
      ends.push_back(at + kFrameBytes);
      ends.push_back(at + 2 * kFrameBytes);
      at += 2 * kFrameBytes;
      locked = true;
    } else {
      ++at;
    }
  }
  return ends;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  jointlink::FrameDecoder decoder;
  std::vector<size_t> ends;
  for (size_t i = 0; i < size; ++i) {
    const auto frames = decoder.push(data[i]);
    for (size_t f = 0; f < frames.size(); ++f) {
      const size_t end = i + 1 - (frames.size() - 1 - f) * kFrameBytes;
      const auto bytes = jointlink::encode_frame(frames[f]);
      for (size_t k = 0; k < kFrameBytes; ++k)
        check(bytes[k] == data[end - kFrameBytes + k], "frame equals the bytes it came from");
      ends.push_back(end);
    }
    check(decoder.buffered() < 2 * kFrameBytes, "window bound");
  }
  check(ends == plain_search(data, size), "frames found");
  const auto& counters = decoder.counters();
  check(counters.bytes == size, "byte count");
  check(counters.frames == ends.size(), "frame count");
  check(counters.frames * kFrameBytes + counters.checksum_failures + decoder.buffered() == size,
        "every byte accounted for");

  jointlink::FrameDecoder whole;
  size_t frames_whole = 0;
  whole.feed(std::span(data, size), [&](const jointlink::Frame&) { ++frames_whole; });
  check(frames_whole == ends.size() && whole.buffered() == decoder.buffered(),
        "feed and push agree");
  return 0;
}
