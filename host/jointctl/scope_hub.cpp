/*
 * Collects telemetry frames into chart points, health figures and command states, and turns them
 * into JSON for the pages. Each frame updates the counters, confirms or re-queues commands and
 * passes through the decimator into point buffers; tick() periodically empties those buffers into
 * a numbered batch and returns the queued packets for its caller to write. Pages pull batches by
 * number through wait_batches(), while submit() only queues a command and never touches the link.
 * Methods ending in _locked need the caller to hold the mutex, which is not recursive.
 */
#include "scope_hub.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "command_check.h"
#include "commands.h"

namespace jointctl {

namespace {

constexpr size_t kBatchesKept = 200;  // 10 s at one batch per 50 ms

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// JSON has no NaN or infinity, so both become null. Nine significant digits are kept:
// 123456.789012 is written as 123456.789.
std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

std::string json_float(float value) {
  return std::isfinite(value) ? float_text(value) : std::string("null");
}

std::string error_json(const std::string& message) {
  return "{\"error\":" + json_string(message) + "}";
}

std::string summary_json(const RecordingSummary& summary) {
  return "{\"name\":" + json_string(summary.name) +
         ",\"frames\":" + std::to_string(summary.frames) +
         ",\"first_frame\":" + std::to_string(summary.first_frame) +
         ",\"last_frame\":" + std::to_string(summary.last_frame) +
         ",\"span_s\":" + json_number(summary.last_board_time_s - summary.first_board_time_s) +
         (summary.error.empty() ? "" : ",\"error\":" + json_string(summary.error)) + "}";
}

}  // namespace

// The order here fixes the order of the value arrays in a batch and of the series in board_json().
// The two are matched by position, since the arrays carry no ids.
std::vector<ScopeSeries> scope_series(const BoardProfile& board) {
  switch (board.kind) {
    case BoardKind::kPelorin:
      return {{5, "Iq", "mA"},
              {2, "phase A", "A"},
              {3, "phase B", "A"},
              {4, "phase C", "A"},
              {1, "rotor count", "counts"},
              {6, "battery", "V"},
              {7, "chip temperature", "calibrated"}};
    case BoardKind::kTavrin:
      return {{1, "channel 0", "LSB"}, {2, "channel 1", "LSB"}, {3, "channel 2", "LSB"},
              {4, "channel 3", "LSB"}, {5, "channel 4", "LSB"}, {6, "channel 5", "LSB"}};
    case BoardKind::kBrevant:
    case BoardKind::kPelorinBench:
      return {
          {100, "position", "rad"}, {101, "speed", "rad/s"}, {102, "Iq", "A"}, {103, "Id", "A"}};
  }
  return {};
}

std::vector<ScopeControl> scope_controls(const BoardProfile& board) {
  if (board.kind != BoardKind::kPelorin) return {};
  return {{8, "current command", "A"},
          {10, "Kp d", ""},
          {9, "Ki d", ""},
          {12, "Kp q", ""},
          {11, "Ki q", ""}};
}

Decimator::Decimator(size_t series, double frames_per_second, double max_points_per_second)
    : least_(series), greatest_(series) {
  // Each bucket gives two points, so a bucket of n frames halves the rate when n = 4.
  const double ratio = frames_per_second / std::max(max_points_per_second, 1.0);
  // Two points per bucket means 2 * ratio frames, rounded up to stay within the limit: 8000
  // frames/s against 1000 points/s gives 16 frames per bucket, and 1500 gives 3. The max() above
  // keeps a limit of zero or less from spoiling the ratio.
  bucket_frames_ = ratio <= 1.0 ? 1u : static_cast<unsigned>(std::ceil(2.0 * ratio));
}

// A bucket stays open across calls and published batches; its points appear only with the frame
// that fills it. `values` must already hold one vector per entry of `frame_values`.
void Decimator::add(double time_s, const std::vector<float>& frame_values,
                    std::vector<double>& times, std::vector<std::vector<float>>& values) {
  if (bucket_frames_ == 1) {
    times.push_back(time_s);
    for (size_t k = 0; k < frame_values.size(); ++k) values[k].push_back(frame_values[k]);
    return;
  }
  if (in_bucket_ == 0) {
    first_time_s_ = time_s;
    least_ = frame_values;
    greatest_ = frame_values;
  } else {
    for (size_t k = 0; k < frame_values.size(); ++k) {
      // fmin and fmax return the other operand when one is NaN, so a frame lacking this series
      // does not disturb the bucket. The result is NaN, later null, only if every frame in the
      // bucket lacked it.
      least_[k] = std::fmin(least_[k], frame_values[k]);
      greatest_[k] = std::fmax(greatest_[k], frame_values[k]);
    }
  }
  if (++in_bucket_ < bucket_frames_) return;
  in_bucket_ = 0;
  // The least value is placed at the bucket's first time and the greatest at its last, whatever
  // order they came in, so the chart shows the range but not the sequence.
  times.push_back(first_time_s_);
  times.push_back(time_s);
  for (size_t k = 0; k < frame_values.size(); ++k) {
    values[k].push_back(least_[k]);
    values[k].push_back(greatest_[k]);
  }
}

ScopeHub::ScopeHub(const BoardProfile& board, ScopeSettings settings)
    : board_(board),
      settings_(std::move(settings)),
      series_(scope_series(board)),
      decimator_(series_.size(), board.frames_per_second, settings_.max_points_per_second),
      values_(series_.size()),
      recording_(board, settings_.record_folder) {}

void ScopeHub::on_frame(const TimedFrame& frame, const TelemetryCounts& counts, double wall_s) {
  std::lock_guard lock(mutex_);
  counts_ = counts;
  link_state_ = "receiving";
  recording_.add(frame);

  const double period_s = 1.0 / board_.frames_per_second;
  if (last_board_time_s_) {
    const double step_s = frame.board_time_s - *last_board_time_s_;
    // A step over one and a half periods is a gap. Rounding then gives at least 2, so the count is
    // never below 1: with a 1 ms period, a 3 ms step means 2 lost frames. A step backwards is
    // negative and counts nothing.
    if (step_s > 1.5 * period_s) {
      ++board_time_gaps_;
      frames_lost_ += static_cast<uint64_t>(std::llround(step_s / period_s)) - 1;
    }
  }
  last_board_time_s_ = frame.board_time_s;

  std::vector<float> frame_values(series_.size(), NAN);
  for (const auto& point : frame.frame) {
    for (size_t k = 0; k < series_.size(); ++k)
      if (series_[k].id == point.id) frame_values[k] = point.value.as_float();
    if (!board_.writable(point.id)) continue;
    echoes_[point.id] = Echo{point.value, wall_s};
    auto pending = commands_.find(point.id);
    // A late echo still confirms a command that timed out: the board does hold the value.
    if (pending != commands_.end() && pending->second.state != Pending::State::kConfirmed &&
        point.value == pending->second.command.value) {
      pending->second.state = Pending::State::kConfirmed;
      pending->second.confirmed_after_s = wall_s - pending->second.first_sent_s;
    }
  }
  decimator_.add(frame.board_time_s, frame_values, times_, values_);

  // An unconfirmed command goes out again after one and a half echo periods.
  const int resend_after_frames = 3 * board_.echo_period_frames() / 2;
  for (auto& [id, pending] : commands_) {
    if (pending.state != Pending::State::kPending) continue;
    // Re-sends are counted in frames, not wall time, so nothing is queued again while no frames
    // arrive. An echo period of 10 frames gives a re-send every 15. first_sent_s is left alone, so
    // re-sends do not extend the timeout.
    if (++pending.frames_since_send < resend_after_frames) continue;
    pending.frames_since_send = 0;
    outgoing_.push_back(pending.command);
  }
}

void ScopeHub::on_link_lost(const std::string& error) {
  std::lock_guard lock(mutex_);
  // submit() recognises a lost link by this prefix, so the text must keep starting with "lost". A
  // later frame would set the state back to receiving.
  link_state_ = "lost: " + error;
  if (recording_.active()) last_recording_ = recording_.stop();
}

std::vector<jointlink::Command> ScopeHub::tick(double wall_s) {
  std::lock_guard lock(mutex_);
  // A timeout ends the re-sends made by on_frame(), but a copy already in outgoing_ is still
  // returned below.
  for (auto& [id, pending] : commands_)
    if (pending.state == Pending::State::kPending &&
        wall_s - pending.first_sent_s > settings_.confirm_timeout_s)
      pending.state = Pending::State::kNotConfirmed;
  if (wall_s - last_publish_s_ >= settings_.publish_period_s) publish_locked(wall_s);
  std::vector<jointlink::Command> out;
  out.swap(outgoing_);
  return out;
}

// A batch goes out even when it holds no points, so the pages keep getting fresh health while no
// frames arrive.
void ScopeHub::publish_locked(double wall_s) {
  last_publish_s_ = wall_s;
  frame_history_.emplace_back(wall_s, counts_.frames);
  // Keep just over a second of history for the frame rate.
  while (frame_history_.size() > 2 && wall_s - frame_history_[1].first >= 1.0)
    frame_history_.pop_front();

  std::string json = "{\"seq\":" + std::to_string(next_seq_) + ",\"t\":[";
  for (size_t i = 0; i < times_.size(); ++i) json += (i ? "," : "") + json_number(times_[i]);
  json += "],\"v\":[";
  for (size_t k = 0; k < values_.size(); ++k) {
    json += k ? ",[" : "[";
    for (size_t i = 0; i < values_[k].size(); ++i)
      json += (i ? "," : "") + json_float(values_[k][i]);
    json += "]";
    values_[k].clear();
  }
  points_published_ += times_.size();
  times_.clear();
  json += "],\"health\":" + health_json_locked(wall_s) + "}";

  // The shared pointer lets wait_batches() hand out the text without copying it, and a page can go
  // on using it after the batch has left the deque.
  batches_.emplace_back(next_seq_++, std::make_shared<const std::string>(std::move(json)));
  if (batches_.size() > kBatchesKept) batches_.pop_front();
  published_.notify_all();
}

std::string ScopeHub::health_json_locked(double wall_s) const {
  // With 8000 frames at 10.00 s and 9050 at 11.05 s the rate is 1050 / 1.05 = 1000. Fewer than two
  // batches, or no time between them, gives 0.
  double fps = 0;
  if (frame_history_.size() >= 2) {
    const auto& [first_s, first_frames] = frame_history_.front();
    const auto& [last_s, last_frames] = frame_history_.back();
    if (last_s > first_s)
      fps = static_cast<double>(last_frames - first_frames) / (last_s - first_s);
  }
  // Before the first frame the board time is NaN and so written as null. A bucket of 16 frames
  // reports 8 frames per point, because it yields two points.
  std::string json =
      "{\"link\":" + json_string(link_state_) + ",\"frames\":" + std::to_string(counts_.frames) +
      ",\"fps\":" + json_number(fps) + ",\"nominal_fps\":" + json_number(board_.frames_per_second) +
      ",\"checksum_failures\":" + std::to_string(counts_.checksum_failures) +
      ",\"bytes_dropped\":" + std::to_string(counts_.bytes_dropped) +
      ",\"bytes_before_first_frame\":" + std::to_string(counts_.bytes_before_first_frame) +
      ",\"clock_steps_back\":" + std::to_string(counts_.clock_steps_back) +
      ",\"board_time_gaps\":" + std::to_string(board_time_gaps_) +
      ",\"frames_lost\":" + std::to_string(frames_lost_) +
      ",\"board_time_s\":" + json_number(last_board_time_s_.value_or(NAN)) +
      ",\"points_published\":" + std::to_string(points_published_) + ",\"frames_per_point\":" +
      json_number(decimator_.frames_per_bucket() == 1 ? 1.0
                                                      : decimator_.frames_per_bucket() / 2.0) +
      ",\"echoes\":[";
  bool first = true;
  for (const auto& [id, echo] : echoes_) {
    // The value is sent as a string, so the text of a value that is not finite cannot make the
    // JSON invalid.
    json += std::string(first ? "" : ",") + "{\"id\":" + std::to_string(id) +
            ",\"name\":" + json_string(id_name(board_, id)) +
            ",\"value\":" + json_string(float_text(echo.value.as_float())) +
            ",\"age_s\":" + json_number(wall_s - echo.wall_s) + "}";
    first = false;
  }
  json += "],\"commands\":[";
  first = true;
  for (const auto& [id, pending] : commands_) {
    const char* state = pending.state == Pending::State::kPending     ? "pending"
                        : pending.state == Pending::State::kConfirmed ? "confirmed"
                                                                      : "not confirmed";
    json += std::string(first ? "" : ",") + "{\"id\":" + std::to_string(id) +
            ",\"value\":" + json_string(pending.value_text) + ",\"state\":\"" + state + "\"" +
            ",\"after_ms\":" + json_number(pending.confirmed_after_s * 1e3) + "}";
    first = false;
  }
  json += "],\"recording\":";
  if (recording_.active())
    json += summary_json(recording_.current());
  else
    json += "null";
  json += ",\"last_recording\":";
  json += last_recording_ ? summary_json(*last_recording_) : "null";
  return json + "}";
}

ScopeHub::Reply ScopeHub::submit(const std::string& id_text, const std::string& value_text,
                                 double wall_s) {
  // The check can run before the lock because it uses only the arguments and board_, which does
  // not change after construction.
  const CheckedCommand checked = check_command(board_, id_text, value_text);
  if (!checked.command) return {400, error_json(checked.error)};
  std::lock_guard lock(mutex_);
  if (link_state_.rfind("lost", 0) == 0) return {409, error_json("the link is " + link_state_)};
  Pending pending;
  pending.command = *checked.command;
  pending.value_text = float_text(checked.command->value.as_float());
  pending.first_sent_s = wall_s;
  // A newer command for the same id replaces the older one, confirmed or not.
  commands_[pending.command.id] = pending;
  // A replaced command may still be waiting in this queue; the new one is appended after it, so
  // the newer value comes last.
  outgoing_.push_back(pending.command);
  return {200, "{\"ok\":true,\"id\":" + std::to_string(pending.command.id) +
                   ",\"value\":" + json_string(pending.value_text) + ",\"state\":\"pending\"}"};
}

ScopeHub::Reply ScopeHub::start_recording() {
  std::lock_guard lock(mutex_);
  std::string error;
  // Tested here as well as in start(), so that a running recording gives 409 rather than the 500
  // used when the file cannot be opened.
  if (recording_.active()) return {409, error_json("a recording is already running")};
  if (!recording_.start(error)) return {500, error_json(error)};
  recordings_made_.push_back(recording_.current().name);
  return {200, "{\"ok\":true,\"name\":" + json_string(recording_.current().name) + "}"};
}

ScopeHub::Reply ScopeHub::stop_recording() {
  std::lock_guard lock(mutex_);
  if (!recording_.active()) return {409, error_json("no recording is running")};
  last_recording_ = recording_.stop();
  if (!last_recording_->error.empty()) return {500, error_json(last_recording_->error)};
  return {200, "{\"ok\":true,\"recording\":" + summary_json(*last_recording_) + "}"};
}

// Takes no lock: it reads only board_ and series_, which are fixed at construction.
std::string ScopeHub::board_json() const {
  std::string json = "{\"name\":" + json_string(board_.name) +
                     ",\"nominal_fps\":" + json_number(board_.frames_per_second) +
                     ",\"takes_commands\":" + (board_.takes_commands ? "true" : "false") +
                     ",\"first_writable_id\":" + std::to_string(board_.first_writable_id) +
                     ",\"last_writable_id\":" + std::to_string(board_.last_writable_id) +
                     ",\"series\":[";
  for (size_t k = 0; k < series_.size(); ++k)
    json += std::string(k ? "," : "") + "{\"id\":" + std::to_string(series_[k].id) +
            ",\"name\":" + json_string(id_name(board_, series_[k].id)) +
            ",\"label\":" + json_string(series_[k].label) +
            ",\"unit\":" + json_string(series_[k].unit) + "}";
  json += "],\"controls\":[";
  const auto controls = scope_controls(board_);
  for (size_t k = 0; k < controls.size(); ++k)
    json += std::string(k ? "," : "") + "{\"id\":" + std::to_string(controls[k].id) +
            ",\"name\":" + json_string(id_name(board_, controls[k].id)) +
            ",\"label\":" + json_string(controls[k].label) +
            ",\"unit\":" + json_string(controls[k].unit) + "}";
  return json + "]}";
}

std::string ScopeHub::status_json(double wall_s) const {
  std::lock_guard lock(mutex_);
  return health_json_locked(wall_s);
}

std::vector<std::shared_ptr<const std::string>> ScopeHub::wait_batches(uint64_t& seq,
                                                                       int timeout_ms) {
  std::unique_lock lock(mutex_);
  // Returns at once when a batch newer than `seq` is already kept. After a timeout without one,
  // the result is empty and `seq` is unchanged.
  published_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return shutting_down_ || (!batches_.empty() && batches_.back().first > seq);
  });
  std::vector<std::shared_ptr<const std::string>> out;
  // With `seq` at 5 and batches 8 to 10 kept, this returns those three and leaves `seq` at 10; 6
  // and 7 are skipped.
  for (const auto& [number, batch] : batches_) {
    if (number <= seq) continue;
    out.push_back(batch);
    seq = number;
  }
  return out;
}

uint64_t ScopeHub::newest_batch() const {
  std::lock_guard lock(mutex_);
  return next_seq_ - 1;
}

uint64_t ScopeHub::before_oldest_batch() const {
  std::lock_guard lock(mutex_);
  // With batches 41 to 240 kept this gives 40, so wait_batches() returns all 200. With none kept
  // it equals newest_batch().
  return batches_.empty() ? next_seq_ - 1 : batches_.front().first - 1;
}

bool ScopeHub::is_recording_name(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return std::find(recordings_made_.begin(), recordings_made_.end(), name) !=
         recordings_made_.end();
}

// The flag is set under the mutex, so a page that has just tested its wait condition cannot miss
// the wake-up. A running recording is closed too, and its summary kept.
void ScopeHub::shut_down() {
  std::lock_guard lock(mutex_);
  shutting_down_ = true;
  if (recording_.active()) last_recording_ = recording_.stop();
  published_.notify_all();
}

bool ScopeHub::shutting_down() const {
  std::lock_guard lock(mutex_);
  return shutting_down_;
}

}  // namespace jointctl
