// The scope's recording: every frame read from the link, written as the CSV lines of
// `jointctl stream` (frame,board_time_s,id,name,value,bits,timestamp), whatever any page
// shows or whether a page is open at all.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "boards.h"
#include "telemetry.h"

namespace jointctl {

extern const char* const kStreamCsvHeader;  // with its newline

// One CSV line (with newline) of `point` in `frame`, as `jointctl stream` writes it.
std::string stream_csv_line(const BoardProfile& board, const TimedFrame& frame,
                            const jointlink::DataPoint& point);

struct RecordingSummary {
  std::string name;  // file name inside the recording folder
  uint64_t frames = 0;
  uint64_t first_frame = 0;
  uint64_t last_frame = 0;
  double first_board_time_s = 0;
  double last_board_time_s = 0;
  std::string error;  // set when the file could not be written completely
};

class Recording {
 public:
  Recording(const BoardProfile& board, std::string folder) : board_(board), folder_(folder) {}
  ~Recording() { stop(); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Opens a new file "scope-BOARD-YYYYmmdd-HHMMSS[-N].csv" in the folder; false and
  // `error` when it cannot.
  bool start(std::string& error);
  void add(const TimedFrame& frame);
  // Closes the file; the summary of what it holds.
  RecordingSummary stop();
  bool active() const { return file_ != nullptr; }
  const RecordingSummary& current() const { return summary_; }
  const std::string& folder() const { return folder_; }

 private:
  BoardProfile board_;
  std::string folder_;
  FILE* file_ = nullptr;
  RecordingSummary summary_;
};

}  // namespace jointctl
