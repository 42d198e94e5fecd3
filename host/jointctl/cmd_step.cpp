// jointctl step: a scripted current step on pelorin, recorded, plotted and measured.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "exit_codes.h"
#include "plot.h"
#include "progress.h"
#include "step_response.h"

namespace jointctl {

namespace {

const char* const kCommand = "step";

const char* const kHelp =
    "usage: jointctl step --port PORT [--levels A,B,...] [--hold DURATION] [--csv FILE]\n"
    "                     [--png FILE] [--no-plot]\n"
    "Steps the current command of a pelorin board through the levels (default 0,2,-2,0 A),\n"
    "holding each for DURATION of board time (default 50ms), records the q-axis current\n"
    "and the phase currents from the telemetry, writes them as CSV and a PNG plot, and\n"
    "prints for each step its 10-90 % rise time, overshoot and steady error (the mean of\n"
    "the last quarter of the hold minus the command).  Set the gains first ('jointctl\n"
    "gains'): with zero gains the current does not follow.  Telemetry carries one sample\n"
    "per 2 ms, so a faster rise is reported as shorter than that.\n"
    "  --levels LIST      current levels in A, comma-separated (the board limits to +-5 A)\n"
    "  --hold DURATION    time at each level, board time (at least 50ms).  Kept short by\n"
    "                     default: a free motor at 2 A speeds up within tens of ms until\n"
    "                     the supply voltage no longer drives the current\n"
    "  --csv FILE         default step.csv\n"
    "  --png FILE         default step.png (gnuplot, Debian package gnuplot-nox)\n"
    "  --no-plot          write no PNG\n";

constexpr double kCommandLimit_A = 5.0;

volatile std::sig_atomic_t g_interrupted = 0;

void on_interrupt(int) { g_interrupted = 1; }

struct StepRow {
  double time_s;
  double command_A;
  double iq_A;
  double phase_A[3];
  std::optional<float> echo_A;  // the board's echo of the current command, when in this frame
};

struct StepOptions {
  LinkOptions link;
  std::vector<double> levels{0.0, 2.0, -2.0, 0.0};
  double hold_s = 0.05;
  std::string csv = "step.csv";
  std::string png = "step.png";
  bool plot = true;
};

std::optional<std::vector<double>> parse_levels(const std::string& text, std::string& error) {
  std::vector<double> levels;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? comma : comma - start);
    const auto level = parse_number(part, "--levels", error);
    if (!level) return std::nullopt;
    levels.push_back(*level);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (levels.size() < 2) {
    error = "--levels: give at least two levels (a step needs a before and an after)";
    return std::nullopt;
  }
  return levels;
}

StepRow row_of(const TimedFrame& frame, double command_A) {
  StepRow row{frame.board_time_s, command_A, 0.0, {0, 0, 0}, std::nullopt};
  for (const auto& point : frame.frame) {
    const double value = static_cast<double>(point.value.as_float());
    if (point.id == 5) row.iq_A = value / 1000.0;  // the board sends mA
    if (point.id >= 2 && point.id <= 4) row.phase_A[point.id - 2] = value;
    if (point.id == 8) row.echo_A = point.value.as_float();
  }
  return row;
}

bool write_csv(const std::string& path, const std::vector<StepRow>& rows, double start_s,
               std::string& error) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fputs("time_s,command_A,iq_A,phase_a_A,phase_b_A,phase_c_A,command_echo_A\n", out);
  for (const StepRow& row : rows) {
    std::fprintf(out, "%.6f,%g,%.6f,%.6f,%.6f,%.6f,%s\n", row.time_s - start_s, row.command_A,
                 row.iq_A, row.phase_A[0], row.phase_A[1], row.phase_A[2],
                 row.echo_A ? float_text(*row.echo_A).c_str() : "");
  }
  const bool ok = std::fclose(out) == 0;
  if (!ok) error = "cannot finish writing " + path;
  return ok;
}

std::string amps(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g A", value);
  return text;
}

std::string rise_text(const StepFigures& figures) {
  char text[64];
  if (!figures.rise_time_s)
    std::snprintf(text, sizeof text, "not reached (peak %.3f A)", figures.peak);
  else if (figures.rise_within_one_interval)
    std::snprintf(text, sizeof text, "< %.1f ms", figures.sample_interval_s * 1e3);
  else
    std::snprintf(text, sizeof text, "%.1f ms", *figures.rise_time_s * 1e3);
  return text;
}

}  // namespace

int run_step(Arguments& args) {
  if (args.flag("--help") || args.flag("-h")) {
    std::fputs(kHelp, stdout);
    std::fputs(kLinkOptionsHelp, stdout);
    return kExitOk;
  }
  StepOptions options;
  read_link_options(args, options.link);
  if (auto text = args.text("--levels")) {
    std::string error;
    if (auto levels = parse_levels(*text, error))
      options.levels = *levels;
    else
      args.fail(error);
  }
  if (auto hold = args.seconds("--hold")) {
    if (*hold < 0.05) args.fail("--hold: at least 50ms (the echo of a command takes 24 ms)");
    options.hold_s = *hold;
  }
  if (auto csv = args.text("--csv")) options.csv = *csv;
  if (auto png = args.text("--png")) options.png = *png;
  if (args.flag("--no-plot")) options.plot = false;
  args.positionals(0, 0, "no arguments besides the options");
  if (!args.ok()) return usage_error(kCommand, args.error());
  if (options.link.board.kind != BoardKind::kPelorin)
    return usage_error(kCommand, "the current step is a pelorin command");
  options.link.board_fixed = true;

  int code = kExitOk;
  auto link = open_link(kCommand, options.link, code);
  if (!link) return code;
  TelemetryReader reader(*link, options.link.board);
  TimedFrame frame;
  code = wait_for_first_frame(kCommand, options.link, reader, frame, 3.0);
  if (code != kExitOk) return code;

  // Ctrl-C ends the script early with the motor's current command back at 0 A.
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  Progress progress(options.link.progress);
  std::vector<StepRow> rows;
  std::vector<double> step_times_s;
  std::vector<bool> echoed(options.levels.size(), false);
  const double start_s = frame.board_time_s;
  std::string error;
  for (size_t level = 0; level < options.levels.size() && code == kExitOk && !g_interrupted;
       ++level) {
    const double command_A = options.levels[level];
    const jointlink::Command command{8,
                                     jointlink::Value::from_float(static_cast<float>(command_A))};
    // Two copies: a byte lost on the line then costs the step nothing, and a repeated
    // command is harmless (the board keeps the last value).
    const auto one = jointlink::encode_packet(command);
    std::array<uint8_t, 2 * jointlink::kPacketBytes> packet;
    std::copy(one.begin(), one.end(), packet.begin());
    std::copy(one.begin(), one.end(), packet.begin() + jointlink::kPacketBytes);
    if (!link->write_all(packet, error)) return report(kCommand, kExitPort, error);
    // The board takes the packet within a frame period of the last frame seen.
    const double step_s = frame.board_time_s;
    step_times_s.push_back(step_s);
    int frames_since_send = 0;
    while (frame.board_time_s < step_s + options.hold_s && !g_interrupted) {
      const auto status = reader.next(frame, 1000, error);
      if (status == TelemetryReader::Status::kLinkFailed) return report(kCommand, kExitPort, error);
      if (status == TelemetryReader::Status::kTimeout) {
        code = report(kCommand, kExitNoTelemetry, "the board stopped sending telemetry");
        break;
      }
      rows.push_back(row_of(frame, command_A));
      if (rows.back().echo_A && *rows.back().echo_A == static_cast<float>(command_A))
        echoed[level] = true;
      // A level not yet echoed is sent again after a little more than one echo period.
      if (!echoed[level] && ++frames_since_send >= 14) {
        frames_since_send = 0;
        if (!link->write_all(packet, error)) return report(kCommand, kExitPort, error);
      }
      char line[96];
      std::snprintf(line, sizeof line, "step: level %zu of %zu (%s), %.2f s of board time",
                    level + 1, options.levels.size(), amps(command_A).c_str(),
                    frame.board_time_s - start_s);
      progress.update(line);
    }
  }
  progress.clear();
  if (g_interrupted) {
    const auto zero = jointlink::encode_packet({8, jointlink::Value::from_float(0.0f)});
    const bool sent = link->write_all(zero, error);
    code = report(kCommand, kExitNotConfirmed,
                  sent ? "interrupted: current command set back to 0 A; the rows so far are kept"
                       : "interrupted, and the 0 A command could not be sent: " + error);
  }
  if (rows.empty()) return code;
  if (!write_csv(options.csv, rows, start_s, error)) return report(kCommand, kExitBadInput, error);

  std::printf("current step on pelorin: %zu levels held %.0f ms each (board time)\n",
              options.levels.size(), options.hold_s * 1e3);
  std::printf("  %-16s %-26s %-11s %s\n", "step", "rise time (10-90 %)", "overshoot",
              "steady error");
  bool any_reached = false;
  // Only the levels that ran (all of them unless interrupted).
  const size_t levels_run = step_times_s.size();
  for (size_t level = 1; level < levels_run; ++level) {
    const double from = std::clamp(options.levels[level - 1], -kCommandLimit_A, kCommandLimit_A);
    const double to = std::clamp(options.levels[level], -kCommandLimit_A, kCommandLimit_A);
    const double step_s = step_times_s[level];
    const double end_s = level + 1 < levels_run ? step_times_s[level + 1] : 1e300;
    std::vector<Sample> samples;
    for (const StepRow& row : rows) {
      if (row.time_s > end_s) break;
      if (row.time_s <= step_s)
        samples.assign(1, Sample{row.time_s, row.iq_A});
      else
        samples.push_back({row.time_s, row.iq_A});
    }
    const std::string label = amps(from) + " -> " + amps(to);
    const auto figures = analyse_step(samples, from, to, step_s);
    if (!figures) {
      std::printf("  %-16s (no step)\n", label.c_str());
      continue;
    }
    any_reached = any_reached || figures->rise_time_s.has_value();
    char overshoot[32];
    std::snprintf(overshoot, sizeof overshoot, "%.1f %%", figures->overshoot_percent);
    std::printf("  %-16s %-26s %-11s %+.3f A\n", label.c_str(), rise_text(*figures).c_str(),
                overshoot, std::fabs(figures->steady_error) < 5e-4 ? 0.0 : figures->steady_error);
  }
  for (size_t level = 0; level < levels_run; ++level)
    if (!echoed[level]) {
      std::printf("level %s was never echoed by the board: it may not have taken it\n",
                  amps(options.levels[level]).c_str());
      code = code == kExitOk ? kExitNotConfirmed : code;
    }
  if (!any_reached)
    std::printf(
        "the q-axis current did not follow the command: are the gains set "
        "('jointctl gains')?\n");
  std::printf("csv: %s\n", options.csv.c_str());
  if (!options.plot) return code;
  PlotSpec plot{
      options.csv,
      options.png,
      "pelorin current step: q-axis current and command",
      "board time (ms)",
      "current (A)",
      1,
      1000.0,
      {{2, "command", "steps lw 2 dt 2 lc rgb '#888888'"},
       {3, "q-axis current (telemetry)", "linespoints lw 2 pt 7 ps 0.5 lc rgb '#1f77b4'"}}};
  if (!plot_png(plot, error)) return report(kCommand, code == kExitOk ? kExitPlot : code, error);
  std::printf("png: %s\n", options.png.c_str());
  return code;
}

}  // namespace jointctl
