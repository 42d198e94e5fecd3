/*
 * Writes telemetry frames to a CSV file, one line per data point, and keeps a running summary of
 * them. A recording goes from start() through add() for each frame to stop(); a non-null file_
 * marks it as active, and without one add() does nothing and stop() just returns the last summary.
 * There is no locking here, so callers must serialise their calls.
 */
#include "scope_recording.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "commands.h"

namespace jointctl {

const char* const kStreamCsvHeader = "frame,board_time_s,id,name,value,bits,timestamp\n";

std::string stream_csv_line(const BoardProfile& board, const TimedFrame& frame,
                            const jointlink::DataPoint& point) {
  char line[256];
  std::snprintf(line, sizeof line, "%llu,%.6f,%u,%s,%s,0x%08X,%u\n",
                static_cast<unsigned long long>(frame.index), frame.board_time_s, point.id,
                id_name(board, point.id).c_str(), float_text(point.value.as_float()).c_str(),
                point.value.as_uint(), point.timestamp);
  return line;
}

bool Recording::start(std::string& error) {
  if (file_ != nullptr) {
    error = "a recording is already running (" + summary_.name + ")";
    return false;
  }
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  // O_EXCL: never overwrite an earlier recording started within the same second.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The first attempt has no suffix and later ones add -1 to -99; only a name already taken
    // leads to another attempt.
    std::string name = std::string("scope-") + board_.name + "-" + stamp;
    if (attempt > 0) name += "-" + std::to_string(attempt);
    name += ".csv";
    const std::string path = folder_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    file_ = fdopen(fd, "w");
    if (file_ == nullptr) {
      ::close(fd);
      error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    // Reset only once the file is open, so a failed start leaves the previous summary intact.
    summary_ = RecordingSummary{};
    summary_.name = name;
    std::fputs(kStreamCsvHeader, file_);
    return true;
  }
  error = "cannot find a free file name in " + folder_;
  return false;
}

void Recording::add(const TimedFrame& frame) {
  if (file_ == nullptr) return;
  // Write errors are not tested here: the stream's error flag stays set until stop() reads it.
  for (const auto& point : frame.frame)
    std::fputs(stream_csv_line(board_, frame, point).c_str(), file_);
  if (summary_.frames == 0) {
    summary_.first_frame = frame.index;
    summary_.first_board_time_s = frame.board_time_s;
  }
  ++summary_.frames;
  summary_.last_frame = frame.index;
  summary_.last_board_time_s = frame.board_time_s;
}

RecordingSummary Recording::stop() {
  if (file_ == nullptr) return summary_;
  // The flag must be read before fclose() ends the stream. fclose() flushes what is still
  // buffered, so it can fail too.
  const bool failed = std::ferror(file_) != 0;
  if (std::fclose(file_) != 0 || failed)
    summary_.error = "the recording " + summary_.name + " could not be written completely";
  file_ = nullptr;
  return summary_;
}

}  // namespace jointctl
