// jointctl's pieces without a board: argument forms, the board clock and loss counts of the
// frame stream, step-response figures and the log-dump reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "arguments.h"
#include "boards.h"
#include "follow_check.h"
#include "high_rate.h"
#include "jointlink/wire_format.h"
#include "log_dump.h"
#include "step_response.h"
#include "telemetry.h"

namespace {

using namespace jointctl;

// Ranges include both ends, so "8-10" gives 8, 9 and 10. A list fails as a whole on a trailing
// comma, an open or descending range, or an id such as 70000 that does not fit in uint16_t.
TEST(Arguments, IdListsAndDurations) {
  std::string error;
  EXPECT_EQ(parse_id_list("0,5,8-10", error), (std::vector<uint16_t>{0, 5, 8, 9, 10}));
  for (const char* bad : {"", "5,", "a", "9-3", "1-", "70000", "-2"})
    EXPECT_FALSE(parse_id_list(bad, error)) << bad;
  EXPECT_DOUBLE_EQ(*parse_seconds("250ms", "--for", error), 0.25);
  EXPECT_DOUBLE_EQ(*parse_seconds("2", "--for", error), 2.0);
  EXPECT_DOUBLE_EQ(*parse_seconds("1.5s", "--for", error), 1.5);
  EXPECT_DOUBLE_EQ(*parse_seconds("10min", "--for", error), 600.0);
  EXPECT_DOUBLE_EQ(*parse_seconds("1h", "--for", error), 3600.0);
  // A unit without a number, a sign, inner blanks and "nan" must all be refused, as must a
  // duration as large as 1e9 s.
  for (const char* bad : {"", "ms", "-1s", "3 hours", "1e9s", "nan"})
    EXPECT_FALSE(parse_seconds(bad, "--for", error)) << bad;
  // The option name passed in only labels the message, so the user can tell which duration was
  // refused.
  EXPECT_NE(error.find("--for"), std::string::npos);
}

TEST(Arguments, OptionsInAnyOrderNegativeValuesAndUnknownOptions) {
  // The leading minus of "-2.5" must not make it an option: it has to come back as the positional.
  // The two options cover both spellings, value in the next word and value after "=".
  Arguments args({"-2.5", "--port", "/dev/pts/3", "--kp-q=0.5"});
  EXPECT_EQ(args.text("--port"), "/dev/pts/3");
  EXPECT_EQ(args.number("--kp-q"), 0.5);
  EXPECT_EQ(args.positionals(1, 1, "AMPS"), std::vector<std::string>{"-2.5"});
  EXPECT_TRUE(args.ok());

  // No call asks for --prot before positionals() runs, and by then the error must be set. Callers
  // therefore read their options first and take the positionals last.
  Arguments unknown({"--prot", "x"});
  unknown.positionals(0, 1, "nothing");
  EXPECT_EQ(unknown.error(), "unknown option '--prot'");
  // After "--" even words with leading dashes are positionals, while the option before it is still
  // read.
  Arguments ended({"--port", "p", "--", "--odd", "-x"});
  EXPECT_EQ(ended.text("--port"), "p");
  EXPECT_EQ(ended.positionals(2, 2, "two words"), (std::vector<std::string>{"--odd", "-x"}));
  EXPECT_TRUE(ended.ok());
  // The failure is kept in the object instead of being thrown, so a caller has to look at ok() or
  // error() after reading.
  Arguments missing({"--port"});
  missing.text("--port");
  EXPECT_EQ(missing.error(), "--port needs a value");
}

// Frames as a pelorin sends them: point 0 carries the time in µs in its timestamp.
std::vector<uint8_t> frames_at(std::vector<uint32_t> times_us) {
  std::vector<uint8_t> bytes;
  for (uint32_t t : times_us) {
    jointlink::Frame frame;
    // Each point gets the same timestamp, so the frame is consistent whichever entry a reader
    // takes the clock from.
    for (uint16_t i = 0; i < frame.size(); ++i)
      frame[i] = {i, jointlink::Value::from_float(static_cast<float>(t)), t};
    const auto encoded = jointlink::encode_frame(frame);
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
  }
  return bytes;
}

TEST(FrameClock, JoiningMidFrameIsNotAChecksumFailure) {
  auto bytes = frames_at({1000, 3000, 5000});
  bytes.erase(bytes.begin(), bytes.begin() + 40);  // the stream was joined inside frame 1
  FrameClock clock(pelorin_profile());
  std::vector<TimedFrame> frames;
  clock.feed(bytes, frames);
  ASSERT_EQ(frames.size(), 2u);
  // An encoded frame is 92 bytes. Cutting 40 leaves 52 bytes of the first one, and these are
  // booked as lead-in, not as damage.
  EXPECT_EQ(clock.counts().bytes_before_first_frame, 52u);
  EXPECT_EQ(clock.counts().checksum_failures, 0u);
  // Board time is the board's own clock in seconds, not time since the first decoded frame: the
  // first whole frame was stamped 3000 µs.
  EXPECT_DOUBLE_EQ(frames[0].board_time_s, 0.003);
  EXPECT_DOUBLE_EQ(frames[1].board_time_s, 0.005);
}

TEST(FrameClock, ADamagedFrameCountsOneFailureAndTheNextFramesAreFound) {
  auto bytes = frames_at({0, 2000, 4000, 6000, 8000});
  // Two whole frames of 92 bytes come first, so the index is 201, byte 17 of the third frame.
  bytes[2 * 92 + 17] ^= 0x40;  // one bit of the third frame
  FrameClock clock(pelorin_profile());
  std::vector<TimedFrame> frames;
  clock.feed(bytes, frames);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(clock.counts().checksum_failures, 1u);
  // The loss is exactly one frame long, which shows that the search picks up again at the very
  // next frame. That is why frames[2] is the one stamped 6000 µs.
  EXPECT_EQ(clock.counts().bytes_dropped, 92u);
  EXPECT_DOUBLE_EQ(frames[2].board_time_s, 0.006);
}

TEST(FrameClock, UnwrapsTheBoardsThirtyTwoBitClock) {
  const uint32_t near_wrap = 0xFFFFFFFFu - 999u;  // 1000 µs before the counter wraps
  FrameClock clock(pelorin_profile());
  std::vector<TimedFrame> frames;
  // The unsigned sums wrap, so the stamps sent are 2^32 - 1000, then 1000, then 3000. Unwrapped,
  // first and last are 4000 µs apart.
  clock.feed(frames_at({near_wrap, near_wrap + 2000u, near_wrap + 4000u}), frames);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_NEAR(frames[2].board_time_s - frames[0].board_time_s, 0.004, 1e-9);
  // A wrap makes the raw stamp smaller, yet it must not be counted as the clock running backwards.
  EXPECT_EQ(clock.counts().clock_steps_back, 0u);
}

TEST(Boards, NamesAndLinkRates) {
  const auto pelorin = find_board("pelorin");
  const auto tavrin = find_board("tavrin");
  const auto brevant = find_board("brevant");
  ASSERT_TRUE(pelorin && tavrin && brevant);
  // Lookup is case sensitive, and a name that is not found gives an empty result instead of a
  // default board.
  EXPECT_FALSE(find_board("Pelorin"));
  EXPECT_EQ(id_name(*pelorin, 5), "iq_mA");
  EXPECT_EQ(id_name(*pelorin, 8), "current_command_A");
  EXPECT_EQ(id_name(*tavrin, 3), "channel_2");
  EXPECT_EQ(id_name(*brevant, 101), "speed_rad_s");
  // An id without a name on this board still gets a printable label made from its number.
  EXPECT_EQ(id_name(*brevant, 5), "id_5");
  EXPECT_EQ(pelorin->baud, 468750u);
  EXPECT_EQ(brevant->baud, 921600u);
  EXPECT_FALSE(brevant->takes_commands);
  EXPECT_TRUE(pelorin->writable(8));
  EXPECT_FALSE(pelorin->writable(7));
  EXPECT_FALSE(pelorin->writable(20));
}

// The bench build of pelorin streams brevant's ids, at its own rate and clock.
TEST(Boards, ThePelorinBenchBuildNamesItsIdsAsBrevantDoes) {
  const auto bench = find_board("pelorin-bench");
  const auto brevant = find_board("brevant");
  ASSERT_TRUE(bench && brevant);
  // The range reaches one id beyond each end of 100-108, so the names must also agree just outside
  // the ids that the identification cases use.
  for (uint16_t id = 99; id <= 109; ++id) EXPECT_EQ(id_name(*bench, id), id_name(*brevant, id));
  EXPECT_EQ(id_name(*bench, 100), "position_rad");
  EXPECT_EQ(bench->baud, 57600u);
  EXPECT_EQ(bench->timestamp_ticks_per_second, 1171875.0);
  EXPECT_FALSE(bench->takes_commands);
}

// Two frames of a board's table: ids first..first+8 (or 0-7 and `slot`), clock `step` apart.
std::pair<jointlink::Frame, jointlink::Frame> frame_pair(uint16_t first_id, uint16_t slot,
                                                         uint32_t step) {
  jointlink::Frame a, b;
  for (uint16_t i = 0; i < 9; ++i) {
    // With first_id 0 the ninth entry takes the slot id, giving 0-7 plus slot. With another
    // first_id the ids run on, for example 100-108, and slot is ignored.
    const uint16_t id = i < 8 || first_id != 0 ? static_cast<uint16_t>(first_id + i) : slot;
    a[i] = {id, jointlink::Value::from_float(1.0f), 1000};
    b[i] = {id, jointlink::Value::from_float(1.0f), 1000 + step};
  }
  if (first_id == 0 && slot == 0) a[8] = b[8] = {};  // an entry the host never wrote
  return {a, b};
}

TEST(Boards, IdentifiedByIdsAndTheStepOfTheirClock) {
  struct Case {
    const char* what;
    uint16_t first_id, slot;
    uint32_t step;
    std::optional<BoardKind> board;
  };
  // Ids alone do not settle the board: brevant and the bench build both send 100-108 and differ
  // only in the clock step, 940 against 18900 ticks. At the bench build's 1171875 ticks per
  // second, 18900 ticks are 16.1 ms. A step that fits neither candidate must give no board rather
  // than the nearest one.
  const Case cases[] = {
      {"pelorin: 2 ms in µs", 0, 8, 2000, BoardKind::kPelorin},
      {"pelorin, one frame skipped", 0, 19, 4000, BoardKind::kPelorin},
      {"tavrin: 5 ms in ns", 0, 0, 5'000'000, BoardKind::kTavrin},
      {"brevant: ids 100-108", 100, 0, 940, BoardKind::kBrevant},
      {"pelorin bench build: ids 100-108, 16 ms at MCK/128", 100, 0, 18900,
       BoardKind::kPelorinBench},
      {"table ids, but a clock that fits neither", 0, 8, 300'000, std::nullopt},
      {"a slot id outside the table", 0, 33, 2000, std::nullopt},
      {"other ids", 40, 0, 2000, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto [a, b] = frame_pair(c.first_id, c.slot, c.step);
    EXPECT_EQ(identify_board(a, b), c.board) << c.what;
  }
}

// A first-order response sampled every 2 ms: v(t) = to + (from - to) e^(-t/tau).
std::vector<Sample> first_order(double from, double to, double tau_s, double step_s,
                                double overshoot = 0) {
  // One sample of the old level lies 1 ms before the step and the next 1 ms after it, so the step
  // falls between two samples while the spacing stays 2 ms.
  std::vector<Sample> samples{{step_s - 0.001, from}};
  for (double t = 0.001; t < 0.2; t += 0.002) {
    double value = to + (from - to) * std::exp(-t / tau_s);
    // The added sine is zero at the step and dies out with 20 ms. With overshoot 0.5 and tau 10
    // ms, the sum peaks about 3 % of the step above the target near 19 ms.
    value += overshoot * (to - from) * std::exp(-t / 0.02) * std::sin(t / 0.01);
    samples.push_back({step_s + t, value});
  }
  return samples;
}

TEST(StepResponse, Figures) {
  struct Case {
    const char* what;
    double from, to, tau_s, overshoot;
    double rise_ms;  // 0: within one interval
    bool overshoots;
  };
  const Case cases[] = {
      {"slow rise up", 0, 2, 0.01, 0, 22.0, false},  // 10-90 % of e^-t/tau: tau ln 9
      {"slow fall, negative", 2, -2, 0.01, 0, 22.0, false},
      {"faster than one frame", 0, 2, 0.0002, 0, 0, false},
      {"ringing", 0, 2, 0.01, 0.5, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto samples = first_order(c.from, c.to, c.tau_s, 0.1, c.overshoot);
    const auto figures = analyse_step(samples, c.from, c.to, 0.1);
    ASSERT_TRUE(figures);
    ASSERT_TRUE(figures->rise_time_s);
    EXPECT_NEAR(figures->sample_interval_s, 0.002, 1e-9);
    // A rise_ms of -1 skips only the comparison of the figure. The rise must still exist and must
    // span more than one interval.
    if (c.rise_ms > 0) {
      EXPECT_NEAR(*figures->rise_time_s * 1e3, c.rise_ms, 0.5);
    }
    // With tau 0.2 ms, only e^-5, under 1 % of the step, is left at the first sample 1 ms after
    // it. Both the 10 % and the 90 % crossing then lie between the same two samples.
    EXPECT_EQ(figures->rise_within_one_interval, c.rise_ms == 0);
    EXPECT_EQ(figures->overshoot_percent > 1.0, c.overshoots) << figures->overshoot_percent;
    if (!c.overshoots) {
      EXPECT_NEAR(figures->steady_error, 0.0, 1e-3);
    }
  }
}

TEST(StepResponse, SteadyErrorAndAResponseThatNeverArrives) {
  std::vector<Sample> lagging{{0.0, 0.0}};
  for (int i = 1; i <= 100; ++i) lagging.push_back({0.002 * i, 1.9});
  const auto figures = analyse_step(lagging, 0.0, 2.0, 0.0);
  ASSERT_TRUE(figures);
  // The error is signed, measured minus commanded: 1.9 - 2.0 = -0.1.
  EXPECT_NEAR(figures->steady_error, -0.1, 1e-12);
  // A peak below the target reports zero overshoot, not a negative percentage.
  EXPECT_EQ(figures->overshoot_percent, 0.0);

  // The last value is 5 % of the 2.0 step, so even the 10 % crossing at 0.2 is missing. The rise
  // time is then empty, while the other figures are still returned.
  std::vector<Sample> flat{{0.0, 0.0}, {0.002, 0.05}, {0.004, 0.1}};
  const auto none = analyse_step(flat, 0.0, 2.0, 0.0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->rise_time_s);
  EXPECT_DOUBLE_EQ(none->peak, 0.1);
  // Equal levels leave nothing to scale percentages by, so there are no figures at all.
  EXPECT_FALSE(analyse_step(flat, 1.0, 1.0, 0.0));  // no step
}

TEST(StepResponse, SettlingTimeAndWhatCoarseSamplesCannotShow) {
  // A first-order rise sampled every 40 µs settles into 5 % after tau ln 20.
  const double tau = 2e-4;
  std::vector<Sample> fine{{-4e-5, 0.0}};
  for (double t = 0; t < 5e-3; t += 4e-5) fine.push_back({t, 2.0 * (1 - std::exp(-t / tau))});
  const auto figures = analyse_step(fine, 0.0, 2.0, 0.0);
  ASSERT_TRUE(figures && figures->settling_time_s);
  // ln 20 comes from e^(-t/tau) = 0.05. For tau 0.2 ms the expected time is about 599 µs.
  EXPECT_NEAR(*figures->settling_time_s, tau * std::log(20.0), 2e-6);
  EXPECT_TRUE(figures->overshoot_resolved());

  // The same response in 2-ms telemetry: rise within one sample, peak not resolved, and
  // settled from the first sample on.
  const auto coarse = first_order(0.0, 2.0, tau, 0.1);
  // The step time given is that of the last old-level sample, so the first new sample comes one
  // full interval later. It already reads about 1.99, inside the 5 % band around 2.0.
  const auto telemetry = analyse_step(coarse, 0.0, 2.0, 0.099);
  ASSERT_TRUE(telemetry);
  EXPECT_TRUE(telemetry->rise_within_one_interval);
  EXPECT_FALSE(telemetry->overshoot_resolved());
  EXPECT_TRUE(telemetry->settled_within_one_interval);

  // One 2-ms sample caught in the middle of a 150-µs edge: the two crossings fall in
  // neighbouring intervals, but the rise and the peak are still not resolved.
  const std::vector<Sample> caught{
      {0.000, 0.0}, {0.002, 1.0}, {0.004, 2.6}, {0.006, 2.0}, {0.008, 2.0}};
  const auto edge = analyse_step(caught, 0.0, 2.0, 0.0);
  ASSERT_TRUE(edge && edge->rise_time_s);
  EXPECT_FALSE(edge->rise_within_one_interval);
  // The 10 % and 90 % levels are 0.2 and 1.8, and only the sample at 1.0 lies between them. A
  // single sample on the edge is too few to call the rise resolved.
  EXPECT_EQ(edge->rise_samples, 1u);
  EXPECT_FALSE(edge->rise_resolved());
  EXPECT_FALSE(edge->overshoot_resolved());
}

// The board's loop at its start gains on the motor of its configuration: the prediction
// must show what a per-period simulation of the same loop shows (rise 0.142 ms, overshoot
// 49.5 % with two periods from sample to voltage; 30.5 % with one), and settle on the
// command without error (the rotor is held).
TEST(StepResponse, PredictedStepOfTheDiscreteLoop) {
  const BoardProfile& pelorin = pelorin_profile();
  struct Case {
    int delay_periods;
    double overshoot_percent;
  };
  for (const Case& c : {Case{2, 49.49}, Case{1, 30.45}}) {
    SCOPED_TRACE(c.delay_periods);
    // The order is resistance, inductance, the two gains, loop period and delay. The curve holds
    // one point per loop period, so 500 points cover 20 ms.
    LoopModel model{pelorin.winding_resistance_ohm,
                    pelorin.winding_inductance_H,
                    0.5,
                    1800,
                    pelorin.loop_period_s,
                    c.delay_periods};
    const auto curve = predict_step(model, 0.0, 2.0, 500);
    ASSERT_EQ(curve.size(), 500u);
    EXPECT_DOUBLE_EQ(curve[1].time_s, 40e-6);
    EXPECT_EQ(curve[0].value, 0.0);
    // With the board's delay the first new voltage is applied one period after the step.
    EXPECT_EQ(curve[1].value == 0.0, c.delay_periods == 2);
    const auto figures = analyse_step(curve, 0.0, 2.0, 0.0);
    ASSERT_TRUE(figures && figures->rise_time_s);
    EXPECT_NEAR(figures->overshoot_percent, c.overshoot_percent, 0.05);
    EXPECT_NEAR(curve.back().value, 2.0, 1e-3);
    if (c.delay_periods == 2) {
      EXPECT_NEAR(*figures->rise_time_s, 142e-6, 3e-6);
    }
  }
  // A settled start at another level stays there until the step acts.
  LoopModel model{pelorin.winding_resistance_ohm, pelorin.winding_inductance_H, 0.5, 1800,
                  pelorin.loop_period_s};
  // To hold 2.0 the model must start with the voltage that balances the winding's resistive drop;
  // starting from zero volts would let the current sag at once. The delay is left at its default
  // here, and the old level has to last through the point at 40 µs.
  const auto down = predict_step(model, 2.0, -2.0, 3);
  EXPECT_NEAR(down[1].value, 2.0, 1e-12);
  EXPECT_LT(down[2].value, 2.0);
}

TEST(FollowCheck, TheMeasuredCurrentAgainstTheLimitedCommand) {
  // Entry 5 carries the current in mA, so amperes are scaled by 1000 before they are stored.
  auto frame_with_iq = [](double iq_A) {
    jointlink::Frame frame{};
    frame[5] = {5, jointlink::Value::from_float(static_cast<float>(iq_A * 1000)), 0};
    return frame;
  };
  FollowCheck lagging(1.5);
  // The margin is 10 % of the command, so 1.5 A needs at least 1.35 A. The 1.3 A reading falls
  // short, and 1.36 A below passes.
  for (double iq : {0.0, 0.6, 1.3}) lagging.take(frame_with_iq(iq));
  EXPECT_FALSE(lagging.followed());
  EXPECT_DOUBLE_EQ(*lagging.closest_A(), 1.3);
  lagging.take(frame_with_iq(1.36));
  EXPECT_TRUE(lagging.followed());

  FollowCheck clamped(9.0);  // the board limits to 5 A
  // The target is the limited command, not the 9 A asked for; otherwise a current held at the
  // limit could not count as followed.
  EXPECT_EQ(clamped.target_A(), 5.0);
  clamped.take(frame_with_iq(5.1));
  EXPECT_TRUE(clamped.followed());
  FollowCheck zero(0.0);  // a small command needs more than 10 % of itself
  // Ten percent of zero would accept nothing but an exact zero, so a fixed margin has to cover
  // readings such as 0.03 A.
  zero.take(frame_with_iq(0.03));
  EXPECT_TRUE(zero.followed());
}

TEST(HighRate, ReadsATraceFindsItsStepsAndPlacesADumpOnTheTelemetry) {
  // The process id in the name keeps test processes running at the same time from sharing one
  // file.
  const std::string path = testing::TempDir() + "high_rate_" + std::to_string(getpid());
  {
    // The inner block closes the stream, which flushes the rows to disk before the reader opens
    // the file.
    std::ofstream trace(path);
    trace << "time_s,ia_A,iq_A,electrical_speed_rad_s,iq_command_A,engaged\n";
    // The command steps at row 50 and the current follows at row 53, so an index of 50 shows that
    // the change is taken from the command column.
    for (int k = 0; k < 100; ++k)
      trace << k * 4e-5 << ",0," << (k > 52 ? 1.9 : 0.0) << ",0," << (k >= 50 ? 2 : 0) << ",1\n";
    trace << "0.004,0,1.9";  // a row still being written ends the record
  }
  std::string error;
  const auto record = read_high_rate(path, error);
  ASSERT_TRUE(record) << error;
  EXPECT_EQ(record->time_s.size(), 100u);
  EXPECT_NEAR(record->interval_s, 4e-5, 1e-12);
  const auto changes = command_changes(*record);
  // The value in the first row is a starting level and not a change, so only the step from 0 to 2
  // is listed.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].index, 50u);
  EXPECT_EQ(changes[0].to_A, 2.0);

  // A dump's clock runs 0.25 s ahead of the telemetry's: found from the currents alone.
  HighRateRecord dump;
  dump.source = HighRateRecord::Source::kLogDump;
  dump.interval_s = 4e-5;
  std::vector<Sample> telemetry;
  // The dump covers 0.4 s and the telemetry 0.3 s, so the whole telemetry fits inside the dump.
  // Two sines of 37 and 91 rad/s repeat together only after 2π s, so the shape fits at one shift;
  // a single sine could match at several.
  for (int k = 0; k < 10000; ++k) {
    const double t = 0.25 + k * 4e-5;
    dump.time_s.push_back(t);
    dump.iq_A.push_back(std::sin(37.0 * (t - 0.25)) + 0.3 * std::sin(91.0 * (t - 0.25)));
  }
  for (int f = 0; f < 150; ++f)
    telemetry.push_back({f * 0.002, std::sin(37.0 * f * 0.002) + 0.3 * std::sin(91.0 * f * 0.002)});
  const auto offset = align_to_telemetry(dump, telemetry);
  ASSERT_TRUE(offset);
  // The offset is dump time minus telemetry time, and it may be wrong by one dump sample at most.
  EXPECT_NEAR(*offset, 0.25, 4e-5);
  unlink(path.c_str());
}

// The image's dump with all buffers zero and offsets 100.0, 0.0, 3.5: every row prints
// 0, 0, 1007, 0, 35, 0, 0, 0 and the offsets 100000, 0, 3500.
std::string image_dump(int rows, const std::string& inside = "") {
  // The header has no line end, so the first row starts directly after the "w" on the same line.
  // The parser has to split that line or it loses a row.
  std::string text = "boot text\r\nA\r\nSOT\r\ntime  |  position | Ia Ib Ic | Iq | Id | w";
  for (int i = 0; i < rows; ++i) {
    text += "0\t0\t1007\t0\t35\t0\t0\t0\r\n";
    if (i == 1) text += inside;
  }
  return text + "\r\nAverage Offset:  100000\t0\t3500\t\r\nEOT\r\n9\r\n";
}

TEST(LogDump, ReadsTheImagesDump) {
  std::string error;
  const auto dump = parse_log_dump(image_dump(8191), error);
  ASSERT_TRUE(dump) << error;
  EXPECT_TRUE(dump->complete);
  ASSERT_EQ(dump->rows.size(), 8191u);
  // "Ia Ib Ic" between two bars counts as three columns, which makes eight, matching the eight
  // numbers in a row.
  EXPECT_EQ(dump->columns.size(), 8u);
  EXPECT_EQ(dump->rows[0], (std::vector<int64_t>{0, 0, 1007, 0, 35, 0, 0, 0}));
  EXPECT_EQ(dump->offsets_milli_counts, (std::array<int64_t, 3>{100000, 0, 3500}));
  // The boot text before SOT and the "9" after EOT lie outside the dump and must not be reported
  // as bad lines.
  EXPECT_TRUE(dump->bad_lines.empty());
}

TEST(LogDump, ReadsTheTestBuildsDump) {
  const std::string text =
      "SOT\r\ntime  |  position  | Current (mA) | Current (mA) | Current (mA) | speed\n\r"
      "12\t    34\t\t1007\t-25536\t16969\t-3\r\n"
      "13\t    35\t\t1\t2\t3\t4\r\n"
      "\r\nAverage Offset:  1\t2\t3\t\r\nEOT\r\n";
  std::string error;
  const auto dump = parse_log_dump(text, error);
  ASSERT_TRUE(dump) << error;
  EXPECT_TRUE(dump->complete);
  ASSERT_EQ(dump->rows.size(), 2u);
  EXPECT_EQ(dump->columns.size(), 6u);
  EXPECT_EQ(dump->rows[0], (std::vector<int64_t>{12, 34, 1007, -25536, 16969, -3}));
}

TEST(LogDump, KeepsGoodRowsOfADamagedOrCutCapture) {
  std::string error;
  // The lone "9" is console output mixed into the dump and is only counted. The row with "x" is
  // damaged and is recorded, while the good rows on both sides are kept.
  const auto traced = parse_log_dump(image_dump(4, "9\r\n0\t0\tx\t0\r\n"), error);
  ASSERT_TRUE(traced);
  EXPECT_EQ(traced->rows.size(), 4u);
  EXPECT_EQ(traced->console_lines_skipped, 1u);
  ASSERT_EQ(traced->bad_lines.size(), 1u);
  // Lines are numbered from 1 over the whole capture, including the text before SOT.
  EXPECT_EQ(traced->bad_lines[0].line_number, 7u);

  std::string cut = image_dump(100);
  // The searched text occurs only at the start of a row, so the cut leaves 45 whole rows and
  // removes the offsets and EOT. Without EOT the result is still returned, but marked incomplete.
  cut.resize(cut.find("0\t0\t1007", 1000));  // the capture stopped in the middle
  const auto partial = parse_log_dump(cut, error);
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->complete);
  EXPECT_GT(partial->rows.size(), 10u);

  // Unlike a cut dump, text without the start marker or without a usable header gives no result.
  // The message then names the missing marker or the line at fault.
  EXPECT_FALSE(parse_log_dump("no dump here\r\n", error));
  EXPECT_NE(error.find("SOT"), std::string::npos);
  EXPECT_FALSE(parse_log_dump("SOT\r\nsomething else\r\n", error));
  EXPECT_NE(error.find("line 2"), std::string::npos);
}

}  // namespace
