// jointctl stream: telemetry frames as CSV or JSON lines, with a summary of rate and losses.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>

#include "commands.h"
#include "exit_codes.h"
#include "progress.h"

namespace jointctl {

namespace {

const char* const kCommand = "stream";

const char* const kHelp =
    "usage: jointctl stream --port PORT [--board NAME] [--for DURATION] [--ids LIST]\n"
    "                       [--format csv|json] [--output FILE] [--timeout DURATION]\n"
    "Decodes the board's telemetry frames and writes one line per data point:\n"
    "  csv:  frame,board_time_s,id,name,value,bits,timestamp   (a header line first)\n"
    "  json: {\"frame\":N,\"board_time_s\":T,\"id\":I,\"name\":\"...\",\"value\":V,\n"
    "         \"bits\":\"0x...\",\"timestamp\":S}               (value null when not finite)\n"
    "board_time_s is the board's clock (the first data point's timestamp of each frame).\n"
    "At the end a summary goes to standard error: frames, frame rate, checksum failures.\n"
    "  --for DURATION     the frames of this much board time from the first one received\n"
    "                     (e.g. 1s, 500ms: 500 frames of pelorin); default: until Ctrl-C\n"
    "  --ids LIST         only these ids, e.g. 0,5,8-12 (default: all)\n"
    "  --format F         csv (default) or json\n"
    "  --output FILE      write the lines there (default: standard output; '-' too)\n"
    "  --timeout DURATION give up when no frame comes for this long (default 3s)\n";

// The handler and the streaming loop share this flag; volatile sig_atomic_t is the type the
// language lets a signal handler write.
volatile std::sig_atomic_t g_interrupted = 0;

// Does nothing but set the flag, because few library calls are allowed inside a handler. The loop
// in run_stream sees it, leaves in order and still prints the summary.
void on_interrupt(int) { g_interrupted = 1; }

struct StreamOptions {
  LinkOptions link;
  // Unset means no span: the loop then runs until a signal, a time-out or a link failure.
  std::optional<double> duration_s;
  std::set<uint16_t> ids;  // empty: all
  bool json = false;
  // "-" stands for standard output, as does leaving the option out.
  std::string output = "-";
  double timeout_s = 3.0;
};

// Writes one line for one data point. The decoded value is for reading; the bits column carries
// the same 32 bits in hex, so NaN payloads and integers stored in the slot stay recoverable.
void write_point(FILE* out, const StreamOptions& options, const TimedFrame& frame,
                 const jointlink::DataPoint& point) {
  const std::string name = id_name(options.link.board, point.id);
  const float value = point.value.as_float();
  // Times (time_us, time_ns, time_after_ns) are whole ticks carried as floats: printed as
  // integers, not in exponent form once they pass a second of nanoseconds.
  const bool time = name.size() > 3 && (name.compare(name.size() - 3, 3, "_ns") == 0 ||
                                        name.compare(name.size() - 3, 3, "_us") == 0);
  // A two-second time of 2000000000 ns comes out as "2000000000" here, where float_text would give
  // "2e+09".
  char integral[32];
  std::snprintf(integral, sizeof integral, "%.0f", static_cast<double>(value));
  // The integer form needs a finite whole number; a time with a fraction, NaN or infinity goes
  // through float_text.
  const std::string text =
      time && std::isfinite(value) && value == std::floor(value) ? integral : float_text(value);
  const unsigned long long index = frame.index;
  if (options.json) {
    // JSON has no NaN or infinity, so those values become null, while bits still shows the pattern
    // received.
    std::fprintf(out,
                 "{\"frame\":%llu,\"board_time_s\":%.6f,\"id\":%u,\"name\":\"%s\",\"value\":%s,"
                 "\"bits\":\"0x%08X\",\"timestamp\":%u}\n",
                 index, frame.board_time_s, point.id, name.c_str(),
                 std::isfinite(value) ? text.c_str() : "null", point.value.as_uint(),
                 point.timestamp);
  } else {
    // CSV keeps float_text's "nan", "inf" and "-inf" as they are. The column order must match the
    // header line written in run_stream.
    std::fprintf(out, "%llu,%.6f,%u,%s,%s,0x%08X,%u\n", index, frame.board_time_s, point.id,
                 name.c_str(), text.c_str(), point.value.as_uint(), point.timestamp);
  }
}

// Goes to standard error so that it doesn't mix with data lines on standard output.
void print_summary(const TelemetryCounts& counts, uint64_t frames, double span_s, double rate) {
  std::fprintf(stderr,
               "jointctl stream: %llu frames in %.3f s of board time (%.1f frames/s), "
               "%llu checksum failures (%llu bytes dropped), %llu bytes skipped before the "
               "first frame\n",
               static_cast<unsigned long long>(frames), span_s, rate,
               static_cast<unsigned long long>(counts.checksum_failures),
               static_cast<unsigned long long>(counts.bytes_dropped),
               static_cast<unsigned long long>(counts.bytes_before_first_frame));
  // The second line appears only when the count is not zero.
  if (counts.clock_steps_back != 0)
    std::fprintf(stderr, "jointctl stream: %llu frames carried a time before the previous one\n",
                 static_cast<unsigned long long>(counts.clock_steps_back));
}

}  // namespace

int run_stream(Arguments& args) {
  // Help comes before the other options are read, so it works without --port.
  if (args.flag("--help") || args.flag("-h")) {
    std::fputs(kHelp, stdout);
    std::fputs(kLinkOptionsHelp, stdout);
    return kExitOk;
  }
  StreamOptions options;
  read_link_options(args, options.link);
  options.duration_s = args.seconds("--for");
  if (auto list = args.text("--ids")) {
    std::string error;
    if (auto ids = parse_id_list(*list, error))
      options.ids.insert(ids->begin(), ids->end());
    else
      args.fail(error);
  }
  if (auto format = args.text("--format")) {
    if (*format == "json")
      options.json = true;
    else if (*format != "csv")
      args.fail("--format: '" + *format + "' is not csv or json");
  }
  if (auto output = args.text("--output")) options.output = *output;
  if (auto timeout = args.seconds("--timeout")) {
    // The loop passes whole milliseconds to the reader, and anything shorter would be truncated to
    // a wait of 0.
    if (*timeout < 1e-3) args.fail("--timeout: at least 1ms");
    options.timeout_s = *timeout;
  }
  args.positionals(0, 0, "no arguments");
  // Failures from the options above collect in args, and all are checked here, before a file is
  // created or the port is opened.
  if (!args.ok()) return usage_error(kCommand, args.error());

  FILE* out = stdout;
  // The output is opened before the link, so a path that can't be written ends the command without
  // touching the port.
  if (options.output != "-") {
    out = std::fopen(options.output.c_str(), "w");
    if (out == nullptr)
      return report(kCommand, kExitBadInput,
                    "cannot write " + options.output + ": " + std::strerror(errno));
  }
  int code = kExitOk;
  // Taken before the port is opened, because opening and settling count against --timeout.
  const auto start = std::chrono::steady_clock::now();
  auto link = open_link(kCommand, options.link, code, options.timeout_s);
  if (!link) return code;

  struct sigaction action {};
  // The action has no SA_RESTART flag, so a blocking system call is interrupted by the signal and
  // not restarted by the kernel.
  action.sa_handler = on_interrupt;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  TelemetryReader reader(*link, options.link.board);
  TimedFrame frame;
  const double opened_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Waits for what is left of the time-out, at least 1 ms: with 3 s and 0.15 s spent on opening,
  // 2.85 s remain. The full time-out goes along for the message. The call may also replace
  // options.link.board with the board it detects.
  code = wait_for_first_frame(kCommand, options.link, reader, frame,
                              std::max(options.timeout_s - opened_s, 1e-3), options.timeout_s);
  if (code != kExitOk) return code;
  // Written after the first frame has arrived, so a failed wait leaves no header behind.
  if (!options.json) std::fputs("frame,board_time_s,id,name,value,bits,timestamp\n", out);

  Progress progress(options.link.progress);
  const double start_s = frame.board_time_s;
  // Must follow the wait above, since the detected board sets the frame rate. At 500 frames per
  // second the margin is 1 ms, so --for 1s stops at 0.999 s: frames at 0 to 0.998 s make 500, and
  // the one at 1.000 s is left out.
  const double half_period_s = 0.5 / options.link.board.frames_per_second;
  uint64_t frames = 0;
  double last_s = start_s;
  std::string error;
  // The wait has already filled `frame`, so each pass tests and writes the frame in hand before
  // reading the next; reading first would lose the first one.
  for (;;) {
    // A frame belongs to the span when it starts in it; half a frame period of margin keeps
    // the jitter of a board's timestamps from adding or losing one frame at the end.
    if (options.duration_s && frame.board_time_s - start_s >= *options.duration_s - half_period_s)
      break;
    // Counts frames received within the span, whether or not --ids lets any of their points
    // through.
    ++frames;
    last_s = frame.board_time_s;
    for (const auto& point : frame.frame)
      if (options.ids.empty() || options.ids.count(point.id))
        write_point(out, options, frame, point);
    char line[160];
    std::snprintf(line, sizeof line,
                  "streaming: %llu frames, %.1f s of board time, %llu checksum failures",
                  static_cast<unsigned long long>(frames), last_s - start_s,
                  static_cast<unsigned long long>(reader.counts().checksum_failures));
    progress.update(line);
    // Checked before the read too, so a signal that came while writing doesn't have to wait for
    // another frame.
    if (g_interrupted) break;
    const auto status = reader.next(frame, static_cast<int>(options.timeout_s * 1000), error);
    // Checked before the status: a read cut short by Ctrl-C must not be reported as a failed link
    // or a silent board. The exit code stays kExitOk.
    if (g_interrupted) break;
    if (status == TelemetryReader::Status::kLinkFailed) {
      code = report(kCommand, kExitPort, error);
      break;
    }
    if (status == TelemetryReader::Status::kTimeout) {
      code = report(kCommand, kExitNoTelemetry,
                    "no frame for " + float_text(static_cast<float>(options.timeout_s)) +
                        " s: the board stopped sending");
      break;
    }
  }
  progress.clear();
  std::fflush(out);
  // Buffered data may reach the disk as late as fclose, so a full disk can show up here. An
  // earlier error keeps its own exit code.
  if (out != stdout && std::fclose(out) != 0 && code == kExitOk)
    code = report(kCommand, kExitBadInput, "cannot finish writing " + options.output);
  // A completed --for covers its whole span; otherwise the rate is measured between the
  // first and the last frame.
  const bool completed = options.duration_s && code == kExitOk && !g_interrupted;
  // 500 frames of a completed 1 s span give 500/1. Stopped early, the same frames lie 0.998 s
  // apart from first to last, and 499 periods over 0.998 s again give 500. A positive span implies
  // at least two frames, so frames - 1 can't wrap.
  const double span_s = completed ? *options.duration_s : last_s - start_s;
  const double rate = completed    ? static_cast<double>(frames) / span_s
                      : span_s > 0 ? static_cast<double>(frames - 1) / span_s
                                   : 0.0;
  print_summary(reader.counts(), frames, span_s, rate);
  return code;
}

}  // namespace jointctl
