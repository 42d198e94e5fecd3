// The heart of `jointctl scope`, without the web server: what the link thread hands in
// (every frame, at the full rate), and what the pages take out (batches of chart points,
// the link's health, the state of each command they sent, the recording).
//
// Threads: one link thread calls on_frame(), on_link_lost() and tick(); any number of
// web-server threads call the rest.  One mutex guards everything; the pages wait for new
// batches on a condition variable.  Wall times are passed in (seconds from any fixed
// start), so the hub can be driven from a test without a clock.
//
// Pages get at most `max_points_per_second` points per chart series: below that every frame
// is a point; above it each run of frames becomes two points, its least and its greatest
// value, so a spike still shows.  The recording takes every frame regardless.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "boards.h"
#include "jointlink/wire_format.h"
#include "scope_recording.h"
#include "telemetry.h"

namespace jointctl {

// One chart strip: a data point with the name from the board profile and its unit.
struct ScopeSeries {
  uint16_t id;
  const char* label;
  const char* unit;
};
std::vector<ScopeSeries> scope_series(const BoardProfile& board);

// A named control on the page (the other writable ids go through the page's id field).
struct ScopeControl {
  uint16_t id;
  const char* label;
  const char* unit;
};
std::vector<ScopeControl> scope_controls(const BoardProfile& board);

struct ScopeSettings {
  double max_points_per_second = 1000;
  double publish_period_s = 0.05;  // one batch to the pages every 50 ms
  double confirm_timeout_s = 2.0;  // as `jointctl set`
  std::string record_folder = ".";
};

// Turns a board-rate series into at most a page's worth of points (see the file comment).
class Decimator {
 public:
  Decimator(size_t series, double frames_per_second, double max_points_per_second);
  // Adds one frame's values; appends the points it completes to `times` and `values`.
  void add(double time_s, const std::vector<float>& frame_values, std::vector<double>& times,
           std::vector<std::vector<float>>& values);
  unsigned frames_per_bucket() const { return bucket_frames_; }

 private:
  unsigned bucket_frames_;
  unsigned in_bucket_ = 0;
  double first_time_s_ = 0;
  std::vector<float> least_, greatest_;
};

class ScopeHub {
 public:
  ScopeHub(const BoardProfile& board, ScopeSettings settings);

  // --- the link thread
  void on_frame(const TimedFrame& frame, const TelemetryCounts& counts, double wall_s);
  void on_link_lost(const std::string& error);
  // Publishes a batch when its period is over, times commands out; returns the packets to
  // write now (new commands and re-sends of unconfirmed ones).
  std::vector<jointlink::Command> tick(double wall_s);

  // --- the pages
  struct Reply {
    int http_status;   // 200, or 400 for input refused, 409/500 for a state that forbids it
    std::string json;  // {"ok":true,...} or {"error":"..."}
  };
  Reply submit(const std::string& id_text, const std::string& value_text, double wall_s);
  Reply start_recording();
  Reply stop_recording();
  // The board's name, nominal rate, series and controls.
  std::string board_json() const;
  std::string status_json(double wall_s) const;
  // Waits at most `timeout_ms` for batches newer than `seq`; returns them (JSON texts) and
  // moves `seq` on.  A page that fell behind the kept batches skips to the oldest kept.
  std::vector<std::shared_ptr<const std::string>> wait_batches(uint64_t& seq, int timeout_ms);
  // The newest batch number.
  uint64_t newest_batch() const;
  // The number before the oldest batch kept: a new page starts there, so it shows the last
  // ten seconds at once.
  uint64_t before_oldest_batch() const;
  // Whether `name` is a recording this hub made (the only files it serves).
  bool is_recording_name(const std::string& name) const;
  const std::string& record_folder() const { return settings_.record_folder; }
  // Wakes every waiting page and makes waits return at once from now on.
  void shut_down();
  bool shutting_down() const;

 private:
  struct Pending {
    jointlink::Command command;
    std::string value_text;
    double first_sent_s = 0;
    int frames_since_send = 0;
    enum class State { kPending, kConfirmed, kNotConfirmed } state = State::kPending;
    double confirmed_after_s = 0;
  };
  struct Echo {
    jointlink::Value value;
    double wall_s = 0;
  };

  void publish_locked(double wall_s);
  std::string health_json_locked(double wall_s) const;

  BoardProfile board_;
  ScopeSettings settings_;
  std::vector<ScopeSeries> series_;

  mutable std::mutex mutex_;
  std::condition_variable published_;
  bool shutting_down_ = false;

  // Link and health.
  std::string link_state_ = "waiting for telemetry";
  TelemetryCounts counts_;
  std::optional<double> last_board_time_s_;
  uint64_t board_time_gaps_ = 0;
  uint64_t frames_lost_ = 0;
  std::deque<std::pair<double, uint64_t>> frame_history_;  // (wall s, frames) per batch
  std::map<uint16_t, Echo> echoes_;
  std::map<uint16_t, Pending> commands_;
  std::vector<jointlink::Command> outgoing_;

  // Chart points not yet published, and the published batches kept for slow pages.
  Decimator decimator_;
  std::vector<double> times_;
  std::vector<std::vector<float>> values_;
  uint64_t points_published_ = 0;
  double last_publish_s_ = -1e9;
  uint64_t next_seq_ = 1;
  std::deque<std::pair<uint64_t, std::shared_ptr<const std::string>>> batches_;

  Recording recording_;
  std::vector<std::string> recordings_made_;
  std::optional<RecordingSummary> last_recording_;
};

}  // namespace jointctl
