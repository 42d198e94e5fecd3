// The split of a line that carries frames and console text: text comes out byte by byte
// as it arrives, frames whole with the tags of their first and last bytes, and a damaged
// frame as bytes that are not text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jointlink/line_splitter.h"
#include "jointlink/wire_format.h"

namespace {

using jointlink::Frame;
using jointlink::LineSplitter;
using jointlink::Value;

constexpr std::array<uint16_t, 9> kBenchIds = {100, 101, 102, 103, 104, 105, 106, 107, 108};

Frame bench_frame(uint32_t stamp) {
  Frame frame;
  for (uint16_t i = 0; i < frame.size(); ++i)
    frame[i] = {kBenchIds[i], Value::from_float(0.25f * static_cast<float>(i)), stamp};
  return frame;
}

std::vector<uint8_t> bytes_of(const Frame& frame) {
  const auto encoded = jointlink::encode_frame(frame);
  return {encoded.begin(), encoded.end()};
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// What came out of the splitter, in order: frames as "[F<stamp> first..last]", text as
// itself; and each text byte's tag.
struct Split {
  std::string out;
  std::vector<uint64_t> text_tags;
  size_t held = 0;
};

Split split(const std::vector<std::vector<uint8_t>>& pieces) {
  Split result;
  LineSplitter splitter(
      kBenchIds,
      [&](const Frame& frame, uint64_t first, uint64_t last) {
        result.out += "[F" + std::to_string(frame[0].timestamp) + " " + std::to_string(first) +
                      ".." + std::to_string(last) + "]";
      },
      [&](uint8_t byte, uint64_t tag) {
        result.out.push_back(static_cast<char>(byte));
        result.text_tags.push_back(tag);
      });
  uint64_t tag = 0;
  for (const auto& piece : pieces)
    for (uint8_t byte : piece) splitter.push(byte, tag++);
  result.held = splitter.held();
  return result;
}

struct SplitCase {
  const char* name;
  std::vector<std::vector<uint8_t>> pieces;
  std::string expected;
};

std::ostream& operator<<(std::ostream& out, const SplitCase& c) { return out << c.name; }

class LineSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LineSplit, GivesTheFramesAndTheTextInTheirOrder) {
  const SplitCase& c = GetParam();
  const Split result = split(c.pieces);
  EXPECT_EQ(result.out, c.expected);
  EXPECT_EQ(result.held, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineSplit,
    ::testing::Values(
        SplitCase{"TextAlone", {bytes_of("\n-- Test Code --\r\n")}, "\n-- Test Code --\r\n"},
        SplitCase{"FramesBackToBack",
                  {bytes_of(bench_frame(7)), bytes_of(bench_frame(8))},
                  "[F7 0..91][F8 92..183]"},
        SplitCase{"TextBetweenFrames",
                  {bytes_of(bench_frame(1)), bytes_of("9\n"), bytes_of(bench_frame(2)),
                   bytes_of("A\n9\n")},
                  "[F1 0..91]9\n[F2 94..185]A\n9\n"},
        // Text that holds a frame's first byte (a zero) is not text the firmware prints,
        // but it must not swallow the frame after it.
        SplitCase{"ZeroBeforeAFrame",
                  {{0x00, 0x64, 0x00}, bytes_of(bench_frame(3))},
                  std::string("\0d\0", 3) + "[F3 3..94]"}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(LineSplitter, GivesTextAtOnceWithTheTagOfEachByte) {
  std::string out;
  std::vector<uint64_t> tags;
  LineSplitter splitter(
      kBenchIds, [](const Frame&, uint64_t, uint64_t) {},
      [&](uint8_t byte, uint64_t tag) {
        out.push_back(static_cast<char>(byte));
        tags.push_back(tag);
      });
  splitter.push('S', 40);
  EXPECT_EQ(out, "S");
  splitter.push('O', 41);
  splitter.push('T', 45);
  EXPECT_EQ(out, "SOT");
  EXPECT_EQ(tags, (std::vector<uint64_t>{40, 41, 45}));
  EXPECT_EQ(splitter.held(), 0u);
}

// A frame with one byte changed, or cut short by text, is not a frame: its bytes come out
// as text, and the bytes that are not printable show the damage; the next frame is found.
TEST(LineSplitter, GivesADamagedFrameAsBytesAndFindsTheNextFrame) {
  std::vector<uint8_t> damaged = bytes_of(bench_frame(5));
  damaged[40] ^= 0x10;
  std::vector<uint8_t> cut = bytes_of(bench_frame(6));
  cut.resize(50);
  const Split result =
      split({damaged, bytes_of("x"), cut, bytes_of("y"), bytes_of(bench_frame(9))});
  const std::string frame_at_end =
      "[F9 " + std::to_string(92 + 1 + 50 + 1) + ".." + std::to_string(92 + 1 + 50 + 1 + 91) + "]";
  ASSERT_GE(result.out.size(), frame_at_end.size());
  EXPECT_EQ(result.out.substr(result.out.size() - frame_at_end.size()), frame_at_end);
  EXPECT_EQ(result.out.size() - frame_at_end.size(), 92u + 1 + 50 + 1);
  EXPECT_EQ(result.out.find("[F5"), std::string::npos);
  EXPECT_EQ(result.out.find("[F6"), std::string::npos);
}

// Bytes that may still start a frame are held until they make one or cannot; flush gives
// them as text when the line ends.
TEST(LineSplitter, HoldsOnlyAPossibleFrameStartAndFlushesItAsText) {
  std::string out;
  LineSplitter splitter(
      kBenchIds, [](const Frame&, uint64_t, uint64_t) {},
      [&](uint8_t byte, uint64_t) { out.push_back(static_cast<char>(byte)); });
  const std::vector<uint8_t> frame = bytes_of(bench_frame(4));
  for (size_t k = 0; k < 30; ++k) splitter.push(frame[k], k);
  EXPECT_EQ(splitter.held(), 30u);
  EXPECT_TRUE(out.empty());
  splitter.flush();
  EXPECT_EQ(splitter.held(), 0u);
  EXPECT_EQ(out, std::string(frame.begin(), frame.begin() + 30));
}

}  // namespace
