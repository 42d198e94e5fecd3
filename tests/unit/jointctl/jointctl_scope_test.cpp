// jointctl scope without a browser or a board: the check of commands typed on a page, the
// hub's health figures, command confirmation and re-sending, the decimation for the pages
// and the recording.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_check.h"
#include "scope_hub.h"
#include "scope_recording.h"

namespace {

using namespace jointctl;

// Each profile is looked up once and copied into a static, so the returned reference stays valid
// for the whole run. All three names must be known to find_board, because its result is
// dereferenced unchecked; any name other than tavrin or brevant yields pelorin.
const BoardProfile& board(const char* name) {
  static const BoardProfile pelorin = *find_board("pelorin");
  static const BoardProfile tavrin = *find_board("tavrin");
  static const BoardProfile brevant = *find_board("brevant");
  const std::string wanted = name;
  return wanted == "tavrin" ? tavrin : wanted == "brevant" ? brevant : pelorin;
}

TEST(CommandCheck, AcceptsWhatTheBoardTakesAndSaysWhyItRefusesTheRest) {
  struct Case {
    const char* board;
    const char* id;
    const char* value;
    const char* refusal;  // nullptr: accepted
  };
  // The refusals are fragments to be found in the error text, not whole messages. The two large
  // values are refused for different reasons: 1e39 fits a double but passes the float maximum of
  // about 3.4e38, while 1e400 is beyond a double as well.
  const Case cases[] = {
      {"pelorin", "8", "1.5", nullptr},
      {"pelorin", "8", "-5", nullptr},
      {"pelorin", "12", "0.5", nullptr},
      {"pelorin", "19", "-3.4e38", nullptr},
      {"tavrin", "8", "7", nullptr},  // the +-5 A limit is pelorin's current command only
      {"pelorin", "8", "5.01", "limits it to +-5 A"},
      {"pelorin", "8", "abc", "is not a finite number"},
      {"pelorin", "8", "", "is not a finite number"},
      {"pelorin", "8", "nan", "is not a finite number"},
      {"pelorin", "8", "1.5x", "is not a finite number"},
      {"pelorin", "9", "1e39", "too large for the board's 32-bit float"},
      {"pelorin", "9", "1e400", "is not a finite number"},
      {"pelorin", "5", "1", "overwrites it with a measurement"},
      {"pelorin", "20", "1", "ignores ids above 19"},
      {"pelorin", "65536", "1", "is not an id from 0 to 65535"},
      {"pelorin", "-1", "1", "is not an id from 0 to 65535"},
      {"pelorin", "8.5", "1", "is not an id from 0 to 65535"},
      {"tavrin", "7", "1", "writable ids are 8-19"},
      {"brevant", "8", "1", "takes no commands"},
  };
  for (const Case& c : cases) {
    const CheckedCommand checked = check_command(board(c.board), c.id, c.value);
    SCOPED_TRACE(std::string(c.board) + " id '" + c.id + "' value '" + c.value + "'");
    if (c.refusal == nullptr) {
      // The assertion has to stop the test here, since the next two lines dereference the command.
      ASSERT_TRUE(checked.command) << checked.error;
      EXPECT_EQ(checked.command->id, std::stoi(c.id));
      EXPECT_EQ(checked.command->value.as_float(), std::stof(c.value));
    } else {
      EXPECT_FALSE(checked.command);
      EXPECT_NE(checked.error.find(c.refusal), std::string::npos) << checked.error;
    }
  }
  // A pasted page of text is named, not repeated whole.
  const std::string long_text(5000, '7');
  EXPECT_LT(check_command(board("pelorin"), "9", long_text).error.size(), 200u);
}

// Frames as pelorin sends them: ids 0-7, then `ninth` (id and value) in the rotating slot,
// all stamped with the board time in µs.
TimedFrame pelorin_frame(uint64_t index, uint32_t time_us, uint16_t ninth_id = 8,
                         float ninth_value = 0, float iq_mA = 0) {
  // Ids 0-7 carry their own number as value, except id 5, which carries iq_mA, so a test can
  // recognise that series. The index and the board time are independent arguments: leaving out a
  // time step while counting the index on imitates frames lost on the link.
  TimedFrame timed;
  timed.index = index;
  timed.board_time_s = time_us * 1e-6;
  for (uint16_t i = 0; i < 8; ++i)
    timed.frame[i] = {i, jointlink::Value::from_float(i == 5 ? iq_mA : static_cast<float>(i)),
                      time_us};
  timed.frame[8] = {ninth_id, jointlink::Value::from_float(ninth_value), time_us};
  return timed;
}

// Enough JSON reading for flat values: it takes the text after the first "name": up to the next
// comma or closing bracket. The 3 added to the name's length covers two quotes and the colon. A
// string value keeps its quotes, which is why the link state is compared with quotes included.
std::string field(const std::string& json, const std::string& name) {
  const size_t at = json.find("\"" + name + "\":");
  if (at == std::string::npos) return "(missing)";
  const size_t start = at + name.size() + 3;
  return json.substr(start, json.find_first_of(",}]", start) - start);
}

TEST(ScopeHub, HealthCountsGapsInBoardTimeAndTheLinksFrameRate) {
  ScopeHub hub(board("pelorin"), ScopeSettings{});
  TelemetryCounts counts;
  // One second of frames every 2 ms of board time and wall time, with frames 100-102
  // missing (a gap of 8 ms in board time: three frames lost).
  uint64_t index = 0;
  for (int n = 0; n < 500; ++n) {
    // The index does not advance for a skipped frame, so only board time shows the loss: it goes
    // from 199000 µs at n = 99 to 207000 µs at n = 103, four periods of 2000 µs with three frames
    // missing between them.
    if (n >= 100 && n <= 102) continue;
    counts.frames = index + 1;
    hub.on_frame(pelorin_frame(index++, static_cast<uint32_t>(1000 + 2000 * n)), counts, n * 0.002);
    hub.tick(n * 0.002);
  }
  counts.checksum_failures = 2;
  // This frame brings the new checksum count to the hub and closes the full second; counts.frames
  // stays at the 497 reached in the loop.
  hub.on_frame(pelorin_frame(index, 1000 + 2000 * 500), counts, 1.0);
  hub.tick(1.0);
  const std::string status = hub.status_json(1.0);
  EXPECT_EQ(field(status, "board_time_gaps"), "1");
  EXPECT_EQ(field(status, "frames_lost"), "3");
  EXPECT_EQ(field(status, "checksum_failures"), "2");
  EXPECT_EQ(field(status, "link"), "\"receiving\"");
  // 497 frames in the last second of wall time (three were lost).
  EXPECT_NEAR(std::stod(field(status, "fps")), 497, 5);
  EXPECT_EQ(field(status, "nominal_fps"), "500");
}

TEST(ScopeHub, ACommandIsSentPendingResentAndConfirmedByItsEcho) {
  ScopeHub hub(board("pelorin"), ScopeSettings{});
  TelemetryCounts counts;
  EXPECT_TRUE(hub.tick(0).empty());
  const auto reply = hub.submit("8", "1.5", 0.0);
  EXPECT_EQ(reply.http_status, 200);
  // submit only accepts the command; what has to go to the board is what tick returns.
  const auto sent = hub.tick(0.001);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, 8);
  EXPECT_EQ(sent[0].value.as_float(), 1.5f);
  EXPECT_NE(hub.status_json(0.001).find("\"state\":\"pending\""), std::string::npos);

  // The board echoes the old value for 17 frames: still pending, nothing sent again; the
  // 18th frame (one and a half echo periods) brings a re-send.
  for (int n = 0; n < 17; ++n) hub.on_frame(pelorin_frame(n, 2000 * n, 8, 0.0f), counts, 0.01);
  // Ids 8-19 take turns in the ninth slot, so an echo period is 12 frames and one and a half are
  // 18. With 17 frames seen, the re-send is not yet due.
  EXPECT_TRUE(hub.tick(0.05).empty());
  hub.on_frame(pelorin_frame(17, 2000 * 17, 8, 0.0f), counts, 0.05);
  ASSERT_EQ(hub.tick(0.06).size(), 1u);

  // The time to confirmation runs from the submit at 0.0 s to this frame at 0.08 s, not from the
  // re-send, hence 80 ms.
  hub.on_frame(pelorin_frame(18, 2000 * 18, 8, 1.5f), counts, 0.08);
  const std::string status = hub.status_json(0.08);
  EXPECT_NE(status.find("{\"id\":8,\"value\":\"1.5\",\"state\":\"confirmed\",\"after_ms\":80}"),
            std::string::npos)
      << status;
  // These 41 frames span more than two re-send intervals of 18, so a command still being tracked
  // would show up in the next tick.
  for (int n = 19; n < 60; ++n) hub.on_frame(pelorin_frame(n, 2000 * n, 8, 1.5f), counts, 0.1);
  EXPECT_TRUE(hub.tick(0.2).empty()) << "a confirmed command is not sent again";
}

TEST(ScopeHub, ACommandWithoutEchoIsNotConfirmedAfterTwoSeconds) {
  ScopeHub hub(board("tavrin"), ScopeSettings{});
  ASSERT_EQ(hub.submit("12", "42", 0.0).http_status, 200);
  hub.tick(0.0);
  // No frame has arrived at all, so here wall time alone decides the state.
  hub.tick(1.9);
  EXPECT_NE(hub.status_json(1.9).find("\"state\":\"pending\""), std::string::npos);
  hub.tick(2.1);
  EXPECT_NE(hub.status_json(2.1).find("\"state\":\"not confirmed\""), std::string::npos);
  EXPECT_TRUE(hub.tick(2.2).empty()) << "no more re-sends once it timed out";

  // An echo that comes late still shows that the board holds the value.
  TimedFrame echo;
  // Only the ninth point is filled in; the echo is matched by its id and value. Confirmation
  // replaces the earlier "not confirmed", and its time still counts from the submit.
  echo.frame[8] = {12, jointlink::Value::from_float(42.0f), 0};
  hub.on_frame(echo, TelemetryCounts{}, 2.5);
  EXPECT_NE(hub.status_json(2.5).find("\"state\":\"confirmed\",\"after_ms\":2500"),
            std::string::npos)
      << hub.status_json(2.5);
}

TEST(ScopeHub, RefusedInputSendsNothingAndIsReportedAsJson) {
  ScopeHub hub(board("pelorin"), ScopeSettings{});
  // The quote inside the value checks the escaping: the error repeats the input, and an unescaped
  // quote would break the JSON reply.
  const auto reply = hub.submit("8", "1\"5", 0.0);
  EXPECT_EQ(reply.http_status, 400);
  EXPECT_EQ(reply.json, "{\"error\":\"VALUE: '1\\\"5' is not a finite number\"}");
  EXPECT_TRUE(hub.tick(0.1).empty());
  EXPECT_EQ(hub.status_json(0.1).find("\"commands\":[]") != std::string::npos, true);

  hub.on_link_lost("the other end closed the link");
  // The same kind of input was acceptable before; the lost link alone turns it into a 409, and the
  // tick below shows that it was not queued for later either.
  EXPECT_EQ(hub.submit("8", "1", 0.2).http_status, 409);
  EXPECT_TRUE(hub.tick(0.3).empty());
}

TEST(ScopeHub, APageOpenedLaterGetsEveryFrameOfTheKeptBatchesAsAPoint) {
  ScopeHub hub(board("pelorin"), ScopeSettings{});
  TelemetryCounts counts;
  for (int n = 0; n < 30; ++n) {
    hub.on_frame(pelorin_frame(n, 2000 * n, 8, 0, 100.0f * n), counts, n * 0.002);
    hub.tick(n * 0.002);
  }
  // The last frame came at 0.058 s. This much later tick lets the hub hand out points it may still
  // be gathering, so that all 30 can be expected below.
  hub.tick(1.0);
  uint64_t seq = hub.before_oldest_batch();
  // The call moves seq on to the last batch it returned, so passing the same variable again asks
  // only for newer ones.
  const auto batches = hub.wait_batches(seq, 0);
  ASSERT_FALSE(batches.empty());
  std::string times, iq;
  for (const auto& batch : batches) {
    const size_t t = batch->find("\"t\":[") + 5;
    const size_t v = batch->find("\"v\":[[") + 6;  // Iq is the first series
    // A batch may hold no points; skipping it keeps stray commas out of the joined lists.
    if (batch->compare(t, 1, "]") != 0)
      times += (times.empty() ? "" : ",") + batch->substr(t, batch->find(']', t) - t);
    if (batch->compare(v, 1, "]") != 0)
      iq += (iq.empty() ? "" : ",") + batch->substr(v, batch->find(']', v) - v);
  }
  std::string expected_iq;
  for (int n = 0; n < 30; ++n) expected_iq += (n ? "," : "") + std::to_string(100 * n);
  EXPECT_EQ(iq, expected_iq);
  EXPECT_EQ(std::count(times.begin(), times.end(), ',') + 1, 30);
  EXPECT_EQ(seq, hub.newest_batch());
  EXPECT_TRUE(hub.wait_batches(seq, 0).empty());
}

TEST(Decimator, PassesEveryFrameUpToTheCapAndKeepsExtremesAboveIt) {
  std::vector<double> times;
  std::vector<std::vector<float>> values(1);
  Decimator every(1, 500, 1000);
  for (int n = 0; n < 5; ++n) every.add(n, {static_cast<float>(n)}, times, values);
  EXPECT_EQ(times, (std::vector<double>{0, 1, 2, 3, 4}));

  // 1000 frames/s to at most 100 points/s: runs of 20 frames, two points each.
  times.clear();
  values[0].clear();
  // 1000 frames/s is ten times the cap, and each bucket yields two points, so a bucket must span
  // 20 frames.
  Decimator fast(1, 1000, 100);
  EXPECT_EQ(fast.frames_per_bucket(), 20u);
  for (int n = 0; n < 40; ++n)
    fast.add(n * 0.001, {n == 7 ? 50.0f : n == 33 ? -9.0f : 1.0f}, times, values);
  // Each bucket gives its minimum, then its maximum, whichever came first: in the second one -9
  // occurs at frame 33, after the ones, yet is listed before 1. The times are those of the
  // bucket's first and last frame, not of the extremes at frames 7 and 33.
  EXPECT_EQ(values[0], (std::vector<float>{1, 50, -9, 1}));
  EXPECT_EQ(times, (std::vector<double>{0 * 0.001, 19 * 0.001, 20 * 0.001, 39 * 0.001}));
}

// A file that cannot be opened gives an empty string, so the comparisons on the text fail rather
// than the read.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Recording, WritesEveryFrameInTheStreamColumnsUnderAFreshName) {
  // The process id keeps test runs at the same time out of each other's folder.
  const std::string folder = testing::TempDir() + "/scope_recording_" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  Recording recording(board("pelorin"), folder);
  std::string error;
  ASSERT_TRUE(recording.start(error)) << error;
  // Starting at 41 shows that the frame column and the summary use the frame's own index, not a
  // count from the start of the recording.
  recording.add(pelorin_frame(41, 2000, 12, 0.5f));
  recording.add(pelorin_frame(42, 4000, 13, 0.0f));
  const RecordingSummary summary = recording.stop();
  EXPECT_TRUE(summary.error.empty());
  EXPECT_EQ(summary.frames, 2u);
  EXPECT_EQ(summary.first_frame, 41u);
  EXPECT_EQ(summary.last_frame, 42u);

  const std::string csv = read_text(folder + "/" + summary.name);
  // One header line and nine rows, one per point, for each of the two frames.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 2 * 9);
  EXPECT_EQ(csv.rfind(kStreamCsvHeader, 0), 0u);
  // The newlines at both ends make the match cover a whole row, so extra columns or digits would
  // fail it.
  EXPECT_NE(csv.find("\n41,0.002000,5,iq_mA,0,0x00000000,2000\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\n41,0.002000,12,kp_q,0.5,0x3F000000,2000\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\n42,0.004000,13,kff_d,0,0x00000000,4000\n"), std::string::npos) << csv;

  // A second recording within the same second gets a name of its own.
  ASSERT_TRUE(recording.start(error)) << error;
  EXPECT_NE(recording.current().name, summary.name);
  recording.stop();
  // Starting and stopping the second recording must leave the first file as it was.
  EXPECT_EQ(read_text(folder + "/" + summary.name), csv);

  // start does not create missing folders; it returns false and explains itself through error.
  Recording nowhere(board("pelorin"), folder + "/missing/folder");
  EXPECT_FALSE(nowhere.start(error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
  std::filesystem::remove_all(folder);
}

}  // namespace
