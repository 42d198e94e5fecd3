// jointctl step: a scripted current step on pelorin, recorded, plotted and measured.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands.h"
#include "exit_codes.h"
#include "follow_check.h"
#include "high_rate.h"
#include "plot.h"
#include "progress.h"
#include "step_response.h"

namespace jointctl {

namespace {

// Measures how the q-axis current follows a series of commanded levels. The rows, step times and
// echo flags come from run_levels on a live board or from read_step_csv for a replay, and
// everything after that is shared. levels, step_times_s and echoed go by the same index, and step
// i leads from level i-1 to level i. With a high-rate record, steps_of_trace or steps_of_dump cuts
// out each step, and report_recorded_steps prints it beside a model's prediction and writes the
// files of the zoomed plot. Missing echoes and a current that did not follow set the exit code at
// the end.
const char* const kCommand = "step";

const char* const kHelp =
    "usage: jointctl step --port PORT [--levels A,B,...] [--hold DURATION] [--csv FILE]\n"
    "                     [--png FILE] [--no-plot] [--trace FILE]\n"
    "       jointctl step --replay STEP.csv --trace DUMP [--png FILE] [--no-plot]\n"
    "Steps the current command of a pelorin board through the levels (default 0,2,-2,0 A),\n"
    "holding each for DURATION of board time (default 50ms), records the q-axis current\n"
    "and the phase currents from the telemetry, writes them as CSV and a PNG plot, and\n"
    "prints for each step its 10-90 % rise time, overshoot, settling time (into 5 % of the\n"
    "step) and steady error (the mean of the last quarter of the hold minus the command).\n"
    "Set the gains first ('jointctl gains'): with zero gains the current does not follow.\n"
    "Telemetry carries one sample per 2 ms while the loop settles in well under 1 ms, so\n"
    "from telemetry alone the rise and settling are shown as shorter than 2 ms and the\n"
    "overshoot as not resolved.  For the figures, give a high-rate record of the same run:\n"
    "  --trace FILE       the CSV of 'vboard pelorin --trace FILE --trace-every 40us' (the\n"
    "                     command as the board applied it, the current every 40 us), or\n"
    "                     the board's log dump (a console capture with SOT..EOT, or the CSV\n"
    "                     of 'jointctl dump'; its 40-us rows placed on the telemetry by\n"
    "                     their current).  Then each step is also predicted from the loop:\n"
    "                     the board's discrete PI at 25 kHz with its delay of two periods\n"
    "                     from sample to voltage, the winding's R and L, the gains the\n"
    "                     board echoes; the plot shows both, zoomed on each step\n"
    "  --replay CSV       no board: measure an earlier run (its step CSV) by --trace; for a\n"
    "                     log dump captured after the run (the user switch ends the loop)\n"
    "  --levels LIST      current levels in A, comma-separated (the board limits to +-5 A)\n"
    "  --hold DURATION    time at each level, board time (at least 50ms).  Kept short by\n"
    "                     default: a free motor at 2 A speeds up within tens of ms until\n"
    "                     the supply voltage no longer drives the current\n"
    "  --csv FILE         default step.csv (with --trace also FILE's name + _trace.csv)\n"
    "  --png FILE         default step.png (gnuplot, Debian package gnuplot-nox)\n"
    "  --no-plot          write no PNG\n"
    "Exit code 7 when the board echoed a level but the q-axis current did not follow it.\n";

// Read by the loops in run_levels, which then stop and set the current command to 0 A.
volatile std::sig_atomic_t g_interrupted = 0;

void on_interrupt(int) { g_interrupted = 1; }

// One telemetry frame together with the command in force when it came. time_s is the board's
// clock; write_csv moves it so that the run starts at 0.
struct StepRow {
  double time_s;
  // The level as asked for, before any limit: 8 stays 8 here, and the analysis clamps it.
  double command_A;
  double iq_A;
  double phase_A[3];
  std::optional<float> echo_A;  // the board's echo of the current command, when in this frame
  // The initial values let the five-part initialisers in row_of and read_step_csv leave the gains
  // out.
  std::optional<float>
      ki_q = std::nullopt,
      kp_q = std::nullopt;  // the board's echo of the q-axis gains, when in this frame
};

// The initial values are the defaults of the command line. A replay overwrites levels, hold_s and
// csv with those of the earlier run.
struct StepOptions {
  LinkOptions link;
  std::vector<double> levels{0.0, 2.0, -2.0, 0.0};
  double hold_s = 0.05;
  std::string csv = "step.csv";
  std::string png = "step.png";
  bool plot = true;
  std::string trace;   // a high-rate record of the run, when given
  std::string replay;  // a step CSV of an earlier run, analysed instead of a new run
};

// Splits at the commas, so "0,2,-2" gives three levels. One bad part makes the whole list fail,
// with the reason in error.
std::optional<std::vector<double>> parse_levels(const std::string& text, std::string& error) {
  std::vector<double> levels;
  size_t start = 0;
  // The comparison includes the end of the text, so an empty part after a last comma still goes to
  // parse_number and is not silently skipped.
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? comma : comma - start);
    const auto level = parse_number(part, "--levels", error);
    if (!level) return std::nullopt;
    levels.push_back(*level);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Step i needs level i-1, so a single level would give nothing to measure.
  if (levels.size() < 2) {
    error = "--levels: give at least two levels (a step needs a before and an after)";
    return std::nullopt;
  }
  return levels;
}

// Picks the points by their id, since a frame need not carry all of them. Currents that are absent
// stay 0, while absent echoes stay empty and so differ from an echoed 0.
StepRow row_of(const TimedFrame& frame, double command_A) {
  StepRow row{frame.board_time_s, command_A, 0.0, {0, 0, 0}, std::nullopt};
  for (const auto& point : frame.frame) {
    const double value = static_cast<double>(point.value.as_float());
    // 1500 from the board becomes 1.5 A.
    if (point.id == 5) row.iq_A = value / 1000.0;  // the board sends mA
    // Ids 2 to 4 map to phases 0 to 2 and are stored as sent, without the division done for id 5.
    if (point.id >= 2 && point.id <= 4) row.phase_A[point.id - 2] = value;
    // Id 8 is also the id that run_levels sends the command under, so this is the board repeating
    // the level.
    if (point.id == 8) row.echo_A = point.value.as_float();
    if (point.id == 11) row.ki_q = point.value.as_float();
    if (point.id == 12) row.kp_q = point.value.as_float();
  }
  return row;
}

// Times are written relative to start_s. A column added here has to be matched in read_step_csv,
// which finds its fields by position.
bool write_csv(const std::string& path, const std::vector<StepRow>& rows, double start_s,
               std::string& error) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fputs(
      "time_s,command_A,iq_A,phase_a_A,phase_b_A,phase_c_A,command_echo_A,ki_q_echo,kp_q_echo\n",
      out);
  // An absent echo becomes an empty field, which read_step_csv turns back into an absent one;
  // writing 0 would look like an echoed level of 0 A.
  auto echo = [](const std::optional<float>& value) {
    return value ? float_text(*value) : std::string();
  };
  for (const StepRow& row : rows) {
    std::fprintf(out, "%.6f,%g,%.6f,%.6f,%.6f,%.6f,%s,%s,%s\n", row.time_s - start_s, row.command_A,
                 row.iq_A, row.phase_A[0], row.phase_A[1], row.phase_A[2], echo(row.echo_A).c_str(),
                 echo(row.ki_q).c_str(), echo(row.kp_q).c_str());
  }
  // Buffered rows may fail to reach the disk only now, so the result of fclose is checked as well.
  const bool ok = std::fclose(out) == 0;
  if (!ok) error = "cannot finish writing " + path;
  return ok;
}

// A step CSV written by an earlier run (write_csv), read back for --replay: its rows,
// the levels in the order held, the step times (the last row before each level) and
// whether the board echoed each level.
bool read_step_csv(const std::string& path, std::vector<StepRow>& rows, std::vector<double>& levels,
                   std::vector<double>& step_times_s, std::vector<bool>& echoed,
                   std::string& error) {
  // levels comes in holding the default levels of the options, which would otherwise be mixed with
  // those of the file.
  levels.clear();
  std::ifstream in(path);
  std::string line;
  // Only the start of the header is compared, so the columns after iq_A may differ.
  if (!in || !std::getline(in, line) || line.rfind("time_s,command_A,iq_A,", 0) != 0) {
    error = path + ": not a step CSV of 'jointctl step' (header time_s,command_A,iq_A,...)";
    return false;
  }
  size_t line_number = 1;
  auto optional_float = [](const std::string& text) -> std::optional<float> {
    if (text.empty()) return std::nullopt;
    return std::strtof(text.c_str(), nullptr);
  };
  while (std::getline(in, line)) {
    ++line_number;
    std::vector<std::string> fields;
    std::stringstream split(line);
    // getline yields no field after a last comma: a row that ends in three empty echoes gives 8
    // fields, not 9. The padding below makes fields[6] to fields[8] exist in every row.
    for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
    while (fields.size() < 9) fields.emplace_back();
    std::string problem;
    const auto t = parse_number(fields[0], "time_s", problem);
    const auto command = parse_number(fields[1], "command_A", problem);
    const auto iq = parse_number(fields[2], "iq_A", problem);
    if (!t || !command || !iq) {
      error = path + ":" + std::to_string(line_number) + ": " + problem;
      return false;
    }
    // The phase currents are left at 0, since the analysis uses only iq_A and the telemetry plot
    // reads the CSV itself.
    StepRow row{*t, *command, *iq, {0, 0, 0}, optional_float(fields[6])};
    row.ki_q = optional_float(fields[7]);
    row.kp_q = optional_float(fields[8]);
    // A new level starts where the command changes, so equal neighbours merge: 0,2,2,0 is read
    // back as 0,2,0.
    if (levels.empty() || levels.back() != row.command_A) {
      levels.push_back(row.command_A);
      // This is the same instant that run_levels notes, the last frame before the command went
      // out. The first level has no earlier row and takes its own first one.
      step_times_s.push_back(rows.empty() ? row.time_s : rows.back().time_s);
      echoed.push_back(false);
    }
    // The echo is a float, so the command is rounded to float as well; 0.1 as a double would not
    // equal 0.1f.
    if (row.echo_A && *row.echo_A == static_cast<float>(row.command_A)) echoed.back() = true;
    rows.push_back(row);
  }
  // A file with a header but no rows ends here too, so the caller may use rows.back() and
  // step_times_s.back().
  if (levels.size() < 2) {
    error = path + ": fewer than two levels";
    return false;
  }
  return true;
}

std::string amps(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g A", value);
  return text;
}

// A time as the samples resolve it: in ms for telemetry, in µs for a high-rate record.
std::string time_text(double seconds, double interval_s) {
  char text[32];
  // Telemetry at 2 ms falls in the first branch and a 40 us record in the second.
  if (interval_s >= 1e-3)
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
  else
    std::snprintf(text, sizeof text, "%.0f us", seconds * 1e6);
  return text;
}

// Gives a time, an upper bound or the reason why there is none. A step that never reached its
// level shows its peak, which tells how far it came.
std::string rise_text(const StepFigures& figures) {
  if (!figures.rise_time_s) {
    char text[64];
    std::snprintf(text, sizeof text, "not reached (peak %.3f A)", figures.peak);
    return text;
  }
  // The real rise may reach into the intervals on both sides of the samples counted, so the bound
  // is one interval more than their number: 0 samples at 2 ms give "< 2.0 ms".
  if (!figures.rise_resolved())
    return "< " +
           time_text(static_cast<double>(figures.rise_samples + 1) * figures.sample_interval_s,
                     figures.sample_interval_s);
  return time_text(*figures.rise_time_s, figures.sample_interval_s);
}

// With samples too far apart the peak between them is unseen, so no percentage is shown.
std::string overshoot_text(const StepFigures& figures) {
  if (!figures.overshoot_resolved()) return "not resolved";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", figures.overshoot_percent);
  return text;
}

// The cases go from the least to the most that the samples can tell, and the first that fits wins.
// The bounds therefore have to be tested before the plain figure.
std::string settling_text(const StepFigures& figures) {
  if (!figures.settling_time_s) return "not settled";
  if (figures.settled_within_one_interval)
    return "< " + time_text(figures.sample_interval_s, figures.sample_interval_s);
  // Samples slower than the response: only the sample from which it stays settled counts.
  if (!figures.rise_resolved() && figures.settled_by_s)
    return "< " + time_text(*figures.settled_by_s, figures.sample_interval_s);
  return time_text(*figures.settling_time_s, figures.sample_interval_s);
}

// The widths are those in print_figures; change both together or the columns no longer line up.
void print_figures_header() {
  std::printf("  %-18s %-18s %-13s %-16s %s\n", "step", "rise (10-90 %)", "overshoot",
              "settling (5 %)", "steady error");
}

// Errors below half a milliampere print as +0.000; without the test, -0.0002 would show as
// "-0.000".
void print_figures(const std::string& label, const StepFigures& figures) {
  std::printf("  %-18s %-18s %-13s %-16s %+.3f A\n", label.c_str(), rise_text(figures).c_str(),
              overshoot_text(figures).c_str(), settling_text(figures).c_str(),
              std::fabs(figures.steady_error) < 5e-4 ? 0.0 : figures.steady_error);
}

// The board's current-loop period (one dump row).
constexpr double kLoopPeriod_s = 40e-6;

// The q-axis gains the board echoed last during the run.
struct EchoedGains {
  // Each stays empty until the board has echoed it, and report_recorded_steps predicts only when
  // both are there.
  std::optional<double> kp, ki;
};

// Later rows overwrite earlier ones. The two gains are taken separately because they need not
// arrive in the same frame.
EchoedGains echoed_gains(const std::vector<StepRow>& rows) {
  EchoedGains gains;
  for (const StepRow& row : rows) {
    if (row.kp_q) gains.kp = static_cast<double>(*row.kp_q);
    if (row.ki_q) gains.ki = static_cast<double>(*row.ki_q);
  }
  return gains;
}

// One step found in a high-rate record: its window of samples, with the instant the board
// applied the command at time 0.
struct RecordedStep {
  double from_A, to_A;
  double at_s;                  // on the record's clock
  std::vector<Sample> samples;  // relative to at_s, from one interval before it
  // Electrical speed, one value per sample, or empty when the record has no speed. Steps cut from
  // a dump leave it empty.
  std::vector<double> speed_rad_s;
};

// Steps of a trace: where its command column changes, each up to the next change.
std::vector<RecordedStep> steps_of_trace(const HighRateRecord& record) {
  std::vector<RecordedStep> steps;
  const auto changes = command_changes(record);
  for (size_t c = 0; c < changes.size(); ++c) {
    const size_t begin = changes[c].index;
    // The row that shows the next change belongs to the next step; the last step runs to the end
    // of the record.
    const size_t end = c + 1 < changes.size() ? changes[c + 1].index : record.time_s.size();
    // The command is sampled by the trace: the loop took it at most one interval before
    // the first row that shows it; that row's time is the step's instant.
    RecordedStep step{changes[c].from_A, changes[c].to_A, record.time_s[begin], {}, {}};
    // Starts one row early to include the current before the step, at a negative time. A change is
    // seen against the row before it, so begin is at least 1.
    for (size_t i = begin - 1; i < end; ++i) {
      step.samples.push_back({record.time_s[i] - step.at_s, record.iq_A[i]});
      if (!record.electrical_speed_rad_s.empty())
        step.speed_rad_s.push_back(record.electrical_speed_rad_s[i]);
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// Steps of a dump: the telemetry's step times moved onto the dump's clock (by the currents
// of both), each instant then found in the dump's own samples.
std::vector<RecordedStep> steps_of_dump(const HighRateRecord& record,
                                        const std::vector<StepRow>& rows,
                                        const std::vector<double>& step_times_s,
                                        const std::vector<double>& levels, std::string& note) {
  // The alignment works on the currents, so the telemetry is reduced to time and iq_A, in the same
  // unit as the record.
  std::vector<Sample> telemetry;
  for (const StepRow& row : rows) telemetry.push_back({row.time_s, row.iq_A});
  const auto offset = align_to_telemetry(record, telemetry);
  std::vector<RecordedStep> steps;
  // Without an offset no step can be placed; the caller gets an empty list and the reason in note.
  if (!offset) {
    note = "the dump does not overlap the telemetry of this run";
    return steps;
  }
  for (size_t level = 1; level < step_times_s.size(); ++level) {
    // Adding the offset turns a telemetry time into one on the dump's clock.
    const double sent = step_times_s[level] + *offset;
    // 1e300 stands for no end and makes the last step run to the last row of the dump.
    const double end = level + 1 < step_times_s.size() ? step_times_s[level + 1] + *offset : 1e300;
    // The dump may cover only part of the run, so steps outside its time range are left out.
    if (sent < record.time_s.front() || sent > record.time_s.back()) continue;
    // The board limits the command, so the current can only be measured against the limited value:
    // with a limit of 5 A, a level of 8 counts as 5.
    const double from = std::clamp(levels[level - 1], -kCurrentLimit_A, kCurrentLimit_A);
    const double to = std::clamp(levels[level], -kCurrentLimit_A, kCurrentLimit_A);
    // The board applied the command some frames after the host sent it, which telemetry
    // cannot tell; the current can: the first sample that moved 5 % of the step comes two
    // periods after the instant (the loop's delay from command to voltage to current).
    const double direction = to > from ? 1.0 : -1.0;
    // Stays at the send time when no sample of this step moves far enough.
    double at = sent;
    for (size_t i = 0; i < record.time_s.size(); ++i) {
      const double t = record.time_s[i];
      if (t < sent || t >= end) continue;
      // The sign makes one test serve both directions. From 0 to 2 A the first sample at 0.1 A or
      // more counts; from 2 to -2 A it is the first at 1.8 A or less.
      if (direction * (record.iq_A[i] - from) < 0.05 * std::fabs(to - from)) continue;
      // With a 40 us period, a current that first moved at 1.00040 s puts the instant at 1.00032
      // s.
      at = t - 2 * kLoopPeriod_s;
      break;
    }
    RecordedStep step{from, to, at, {}, {}};
    for (size_t i = 0; i < record.time_s.size(); ++i) {
      const double t = record.time_s[i];
      // Reaches one interval back so that the step has a sample from before the instant.
      if (t >= at - record.interval_s && t < end) step.samples.push_back({t - at, record.iq_A[i]});
    }
    // A single sample shows no course of the current, so such a step is dropped.
    if (step.samples.size() >= 2) steps.push_back(std::move(step));
  }
  note = "each step's instant two periods before the current first moved (the loop's delay)";
  return steps;
}

// Figures of the recorded steps beside the prediction; writes the zoomed CSVs for the plot.
struct TraceOutcome {
  bool agrees = true;  // measured rise and overshoot within 10 % of the predicted
  // Set once a step could be analysed; run_step says that none was found when it stays false.
  bool any = false;
};

double slope(const std::vector<Sample>& samples, const std::vector<double>& values, double from_s) {
  // Least-squares slope of values over the samples' times from `from_s` on.
  double st = 0, sv = 0, stt = 0, stv = 0;
  size_t n = 0;
  // Stops at the shorter list, so a step without speeds gives a slope of 0.
  for (size_t i = 0; i < samples.size() && i < values.size(); ++i) {
    if (samples[i].time_s < from_s) continue;
    st += samples[i].time_s;
    sv += values[i];
    stt += samples[i].time_s * samples[i].time_s;
    stv += samples[i].time_s * values[i];
    ++n;
  }
  // The denominator of the usual formula; it is 0 when all times are equal. For times 0,1,2 and
  // values 1,3,5 it is 3*5-3*3 = 6, and the slope (3*13-3*9)/6 = 2.
  const double d = static_cast<double>(n) * stt - st * st;
  return n < 2 || d == 0 ? 0.0 : (static_cast<double>(n) * stv - st * sv) / d;
}

// The share is of the predicted value: for a predicted 200 us and 0.1, anything from 180 to 220 us
// passes. When the prediction is 0, only a measured 0 does.
bool within(double measured, double predicted, double share) {
  return std::fabs(measured - predicted) <= share * std::fabs(predicted);
}

// Handles one step at a time: measured figures, predicted figures, a line on the steady error,
// then the rows for the plot. A failure to write is told only through error, so the caller has to
// test that and not the outcome.
TraceOutcome report_recorded_steps(const std::vector<RecordedStep>& steps,
                                   const HighRateRecord& record, const BoardProfile& board,
                                   const EchoedGains& gains, const std::string& zoom_csv,
                                   const std::string& marks_csv, std::string& error) {
  TraceOutcome outcome;
  // The model needs both gains and a winding inductance; without them the measured figures are
  // still printed and the predicted column holds NaN.
  const bool predict = gains.kp && gains.ki && board.winding_inductance_H > 0;
  FILE* zoom = std::fopen(zoom_csv.c_str(), "w");
  FILE* marks = std::fopen(marks_csv.c_str(), "w");
  if (zoom == nullptr || marks == nullptr) {
    error =
        "cannot write " + (zoom == nullptr ? zoom_csv : marks_csv) + ": " + std::strerror(errno);
    // One of the two may have opened, and it has to be closed before leaving.
    if (zoom) std::fclose(zoom);
    if (marks) std::fclose(marks);
    return outcome;
  }
  // run_step's plot picks these columns by number, so their order is fixed: 1 is the step, 2 the
  // time, 3 to 5 the curves.
  std::fputs("step,t_ms,command_A,iq_A,predicted_A\n", zoom);
  std::fputs("step,t_ms,mark_A\n", marks);
  print_figures_header();
  for (size_t k = 0; k < steps.size(); ++k) {
    const RecordedStep& step = steps[k];
    const std::string label = amps(step.from_A) + " -> " + amps(step.to_A);
    // The sample times are already relative to the step's instant, hence the 0.
    const auto measured = analyse_step(step.samples, step.from_A, step.to_A, 0.0);
    if (!measured) {
      std::printf("  %-18s (no step)\n", label.c_str());
      // The step number k still counts on, so the numbers in the files keep matching the panels
      // that run_step makes.
      continue;
    }
    outcome.any = true;
    print_figures(label, *measured);
    std::optional<StepFigures> predicted;
    std::vector<Sample> curve;
    if (predict) {
      LoopModel model{board.winding_resistance_ohm, board.winding_inductance_H, *gains.kp,
                      *gains.ki, board.loop_period_s};
      // The model runs as long as the measured step. One point is added for time 0: a span of 2.01
      // ms at 40 us is 50 periods and gives 51 points.
      const double span_s = step.samples.back().time_s;
      curve = predict_step(model, step.from_A, step.to_A,
                           static_cast<int>(span_s / model.period_s) + 1);
      // The same analysis as for the measured samples, so both sets of figures follow the same
      // definitions.
      predicted = analyse_step(curve, step.from_A, step.to_A, 0.0);
      StepFigures shown = *predicted;
      shown.steady_error = 0;  // the model holds the rotor
      print_figures("  predicted", shown);
      // A rise that either side never completed counts as not within 10 %.
      const bool rise_ok = measured->rise_time_s && predicted->rise_time_s &&
                           within(*measured->rise_time_s, *predicted->rise_time_s, 0.1);
      const bool overshoot_ok =
          within(measured->overshoot_percent, predicted->overshoot_percent, 0.1);
      outcome.agrees = outcome.agrees && rise_ok && overshoot_ok;
      std::printf("  %-18s rise %s, overshoot %s of the prediction\n", "",
                  rise_ok ? "within 10 %" : "NOT within 10 %",
                  overshoot_ok ? "within 10 %" : "NOT within 10 %");
    }
    // The steady error: with the rotor held it is zero; a free rotor speeds up, and the
    // integrator follows its rising back-EMF with a lag.
    const double settled_from = step.samples.back().time_s * 0.75;
    const double acceleration = slope(step.samples, step.speed_rad_s, settled_from);
    if (!step.speed_rad_s.empty() && board.flux_linkage_Wb > 0 && gains.ki) {
      // Flux linkage times electrical acceleration is the rate at which the back-EMF grows: 0.005
      // Wb at 2000 rad/s^2 gives 10 V/s. With a Ki of 50 the error is then -0.2 A.
      const double ramp = board.flux_linkage_Wb * acceleration;
      // Noise in the speed gives a small slope even with the rotor held, so anything below 1
      // rad/s^2 counts as standing still.
      if (std::fabs(acceleration) < 1.0)
        std::printf(
            "  %-18s steady error: the rotor is held, so no back-EMF ramps and the "
            "integrator leaves none\n",
            "");
      else
        std::printf(
            "  %-18s steady error: the rotor turns freely, its electrical speed "
            "changing at %.0f rad/s^2; the back-EMF ramps at %.1f V/s, which the "
            "integrator follows with an error of %+.3f A (-ramp / Ki)\n",
            "", acceleration, ramp, ramp_steady_error(ramp, *gains.ki));
    } else if (std::fabs(measured->steady_error) >= 5e-4) {
      std::printf(
          "  %-18s steady error: a free rotor's rising back-EMF; with the rotor held "
          "it is zero\n",
          "");
    }
    // Zoomed rows: from 0.2 ms before the step to 2 ms after it.
    std::fprintf(zoom, "%zu,-0.2,%g,NaN,NaN\n", k, step.from_A);
    // The row above starts the command line at the left edge of the panel; its NaN values keep the
    // other curves from getting a point there.
    for (size_t i = 0; i < step.samples.size(); ++i) {
      const double t = step.samples[i].time_s;
      if (t > 2e-3) break;
      // The nearest point of the model: 85 us at a 40 us period is 2.125 and gives 2. The lower
      // bound of 0 is needed because a negative time must not be cast to size_t.
      const size_t p = static_cast<size_t>(std::max(0.0, std::round(t / board.loop_period_s)));
      const double command = t < 0 ? step.from_A : step.to_A;
      std::fprintf(zoom, "%zu,%.4f,%g,%.5f,", k, t * 1e3, command, step.samples[i].value);
      // Before the instant, and past the end of the model, there is no prediction, and NaN leaves
      // a gap in the curve.
      if (predict && t >= 0 && p < curve.size())
        std::fprintf(zoom, "%.5f\n", curve[p].value);
      else
        std::fputs("NaN\n", zoom);
    }
    // The 10 % and 90 % crossings of the measured current.
    const double size = step.to_A - step.from_A;
    // For a step from 0 to 2 A the levels are 0.2 and 1.8 A; a falling step works the same way,
    // with a negative size.
    for (double share : {0.1, 0.9}) {
      const double level = step.from_A + share * size;
      for (size_t i = 1; i < step.samples.size(); ++i) {
        const double a = step.samples[i - 1].value - level, b = step.samples[i].value - level;
        // A crossing lies between two neighbours on different sides of the level, whichever way
        // the current moves. Those ending before the instant are passed over, and only the first
        // after it is marked.
        if ((a < 0) == (b < 0) || step.samples[i].time_s < 0) continue;
        // Straight line between the two samples: a = -0.1 and b = 0.3 put the crossing a quarter
        // of the interval after the first. a - b cannot be 0, since the signs differ.
        const double t = step.samples[i - 1].time_s +
                         a / (a - b) * (step.samples[i].time_s - step.samples[i - 1].time_s);
        std::fprintf(marks, "%zu,%.4f,%.5f\n", k, t * 1e3, level);
        break;
      }
    }
  }
  (void)record;
  const bool ok = std::fclose(zoom) == 0;
  // fclose comes first in the condition, so the marks file is closed even when the first file
  // already failed.
  if (std::fclose(marks) != 0 || !ok) error = "cannot finish writing " + zoom_csv;
  return outcome;
}

// Puts the suffix before the extension: "out/step.csv" with "_trace" gives "out/step_trace.csv",
// and "step" gives "step_trace".
std::string with_suffix(const std::string& path, const std::string& suffix) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return has_extension ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
}

// Reads the high-rate record; a trace still being written is read again until it covers
// the run's steps and the hold after the last (at most 3 s of wall time).
std::optional<HighRateRecord> read_record(const std::string& path, size_t steps_expected,
                                          double hold_s, std::string& error) {
  using Clock = std::chrono::steady_clock;
  // Wall time on the steady clock, because the board time in the file may have stopped growing.
  const auto give_up = Clock::now() + std::chrono::seconds(3);
  for (;;) {
    auto record = read_high_rate(path, error);
    // A file that cannot be read is not tried again; only one that can be read but is too short
    // is.
    if (!record) return record;
    // A dump has no command column to count steps in, so it is taken as it is.
    if (record->source == HighRateRecord::Source::kLogDump) return record;
    const auto changes = command_changes(*record);
    // Nine tenths of the hold are enough, since the last row may fall a little short of the full
    // time: for 50 ms the record must reach 45 ms past the last change.
    const bool complete =
        changes.size() >= steps_expected &&
        record->time_s.back() >= record->time_s[changes.back().index] + 0.9 * hold_s;
    // After the time limit the record is returned although incomplete, and the steps it does hold
    // are still measured.
    if (complete || Clock::now() > give_up) return record;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Runs the levels on the board: sends each, records the frames of its hold.  The rows'
// times are board times; `start_s` is the first frame's.  An exit code (kExitOk unless
// the link failed or the run was interrupted).
int run_levels(StepOptions& options, std::vector<StepRow>& rows, std::vector<double>& step_times_s,
               std::vector<bool>& echoed, double& start_s) {
  int code = kExitOk;
  auto link = open_link(kCommand, options.link, code);
  if (!link) return code;
  TelemetryReader reader(*link, options.link.board);
  TimedFrame frame;
  // The first frame sets the board's clock; start_s and the first step time are taken from it.
  code = wait_for_first_frame(kCommand, options.link, reader, frame, 3.0);
  if (code != kExitOk) return code;

  // Ctrl-C ends the script early with the motor's current command back at 0 A.
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  Progress progress(options.link.progress);
  // One flag for every level, while step_times_s grows only as levels start. After an interruption
  // its size therefore tells how many ran.
  echoed.assign(options.levels.size(), false);
  start_s = frame.board_time_s;
  std::string error;
  // A silent board sets code and an interruption sets the flag; either one keeps the next level
  // from being sent.
  for (size_t level = 0; level < options.levels.size() && code == kExitOk && !g_interrupted;
       ++level) {
    const double command_A = options.levels[level];
    const jointlink::Command command{8,
                                     jointlink::Value::from_float(static_cast<float>(command_A))};
    // Two copies: a byte lost on the line then costs the step nothing, and a repeated
    // command is harmless (the board keeps the last value).
    const auto one = jointlink::encode_packet(command);
    // Both copies go out in one write, one right after the other.
    std::array<uint8_t, 2 * jointlink::kPacketBytes> packet;
    std::copy(one.begin(), one.end(), packet.begin());
    std::copy(one.begin(), one.end(), packet.begin() + jointlink::kPacketBytes);
    // Returns without clearing what was recorded; run_step still writes and measures the rows of
    // the levels before.
    if (!link->write_all(packet, error)) return report(kCommand, kExitPort, error);
    // The board takes the packet within a frame period of the last frame seen.
    const double step_s = frame.board_time_s;
    step_times_s.push_back(step_s);
    int frames_since_send = 0;
    // Waits on the board's clock, so delays on the host do not shorten a hold. At one frame per 2
    // ms, 50 ms give about 25 rows.
    while (frame.board_time_s < step_s + options.hold_s && !g_interrupted) {
      const auto status = reader.next(frame, 1000, error);
      if (status == TelemetryReader::Status::kLinkFailed) return report(kCommand, kExitPort, error);
      if (status == TelemetryReader::Status::kTimeout) {
        // The break leaves only this inner loop; the outer one ends because code is no longer
        // kExitOk.
        code = report(kCommand, kExitNoTelemetry, "the board stopped sending telemetry");
        break;
      }
      rows.push_back(row_of(frame, command_A));
      // Both sides are floats: the level was rounded in the same way when it was sent, so an exact
      // comparison works.
      if (rows.back().echo_A && *rows.back().echo_A == static_cast<float>(command_A))
        echoed[level] = true;
      // A level not yet echoed is sent again after a little more than one echo period.
      if (!echoed[level] && ++frames_since_send >= 14) {
        // Fourteen frames of 2 ms are 28 ms, just over the 24 ms an echo takes, so a level that
        // was taken is normally not sent again.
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
  // Takes the progress line off the terminal before a report is printed.
  progress.clear();
  if (g_interrupted) {
    // Sent after the loops have ended, so no later level can replace it. The message says whether
    // the write succeeded, and the exit code shows that the run is incomplete.
    const auto zero = jointlink::encode_packet({8, jointlink::Value::from_float(0.0f)});
    const bool sent = link->write_all(zero, error);
    code = report(kCommand, kExitNotConfirmed,
                  sent ? "interrupted: current command set back to 0 A; the rows so far are kept"
                       : "interrupted, and the 0 A command could not be sent: " + error);
  }
  return code;
}

}  // namespace

int run_step(Arguments& args) {
  if (args.flag("--help") || args.flag("-h")) {
    std::fputs(kHelp, stdout);
    std::fputs(kLinkOptionsHelp, stdout);
    return kExitOk;
  }
  StepOptions options;
  // A replay reads an earlier run's CSV and needs no port.
  if (auto replay = args.text("--replay")) options.replay = *replay;
  // Without a port to open, the link options keep their defaults, among them the board whose
  // winding and loop period the prediction uses.
  if (options.replay.empty()) read_link_options(args, options.link);
  if (auto text = args.text("--levels")) {
    std::string error;
    if (auto levels = parse_levels(*text, error))
      options.levels = *levels;
    else
      args.fail(error);
  }
  if (auto hold = args.seconds("--hold")) {
    // With an echo every 24 ms, 50 ms leave room for two, so one lost frame does not make a level
    // look refused.
    if (*hold < 0.05) args.fail("--hold: at least 50ms (the echo of a command takes 24 ms)");
    options.hold_s = *hold;
  }
  if (auto csv = args.text("--csv")) options.csv = *csv;
  if (auto trace = args.text("--trace")) options.trace = *trace;
  if (auto png = args.text("--png")) options.png = *png;
  if (args.flag("--no-plot")) options.plot = false;
  args.positionals(0, 0, "no arguments besides the options");
  if (!args.ok()) return usage_error(kCommand, args.error());
  // The ids used here belong to one kind of board; on another they could mean something else.
  if (options.link.board.kind != BoardKind::kPelorin)
    return usage_error(kCommand, "the current step is a pelorin command");
  options.link.board_fixed = true;

  int code = kExitOk;
  std::vector<StepRow> rows;
  std::vector<double> step_times_s;
  std::vector<bool> echoed;
  double start_s = 0;
  std::string error;
  if (!options.replay.empty()) {
    if (options.trace.empty())
      return usage_error(kCommand, "--replay needs --trace (the record to measure the run by)");
    if (!read_step_csv(options.replay, rows, options.levels, step_times_s, echoed, error))
      return report(kCommand, kExitBadInput, error);
    // The CSV does not hold the hold time, so it is taken from the last level: from its step to
    // the last row.
    options.hold_s = rows.back().time_s - step_times_s.back();
    options.csv = options.replay;  // the telemetry of the plot; the zoom CSVs go beside it
  } else {
    code = run_levels(options, rows, step_times_s, echoed, start_s);
    // With no rows there is nothing to measure, and code already tells why.
    if (rows.empty()) return code;
    // Written before any analysis and also after an interrupted run, so the rows that were
    // recorded are not lost.
    if (!write_csv(options.csv, rows, start_s, error))
      return report(kCommand, kExitBadInput, error);
  }

  std::printf("current step on pelorin: %zu levels held %.0f ms each (board time)\n",
              options.levels.size(), options.hold_s * 1e3);
  std::printf("from the telemetry (a sample every %.1f ms):\n",
              1e3 / options.link.board.frames_per_second);
  print_figures_header();
  // Only the levels that ran (all of them unless interrupted).
  const size_t levels_run = step_times_s.size();
  // Starts at 1, since the first level only sets the current the first step leaves from.
  for (size_t level = 1; level < levels_run; ++level) {
    const double from = std::clamp(options.levels[level - 1], -kCurrentLimit_A, kCurrentLimit_A);
    const double to = std::clamp(options.levels[level], -kCurrentLimit_A, kCurrentLimit_A);
    const double step_s = step_times_s[level];
    const double end_s = level + 1 < levels_run ? step_times_s[level + 1] : 1e300;
    std::vector<Sample> samples;
    for (const StepRow& row : rows) {
      // Rows are in time order. The row at end_s itself still belongs here: it is the last one
      // before the next command was sent, and it also serves as the next step's starting sample.
      if (row.time_s > end_s) break;
      // Each row up to the step time replaces the one before, so exactly the last sample before
      // the step stays as the first element.
      if (row.time_s <= step_s)
        samples.assign(1, Sample{row.time_s, row.iq_A});
      else
        samples.push_back({row.time_s, row.iq_A});
    }
    // The board takes the command some frames after the host's step time; the settling
    // time counts from the last sample before the current moved (10 % of the step).
    const double direction = to > from ? 1.0 : -1.0;
    // From 0 to 2 A the threshold is 0.2 A: samples 0, 0, 0, 1.98 lose the first two, and the
    // third becomes the start. When the current never moves that far, all are kept.
    for (size_t i = 1; i < samples.size(); ++i) {
      if (direction * (samples[i].value - from) < 0.1 * std::fabs(to - from)) continue;
      samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(i - 1));
      break;
    }
    const std::string label = amps(from) + " -> " + amps(to);
    const auto figures =
        analyse_step(samples, from, to, samples.empty() ? step_s : samples.front().time_s);
    if (!figures) {
      std::printf("  %-18s (no step)\n", label.c_str());
      continue;
    }
    print_figures(label, *figures);
  }
  std::optional<HighRateRecord> record;
  std::vector<RecordedStep> recorded;
  const std::string zoom_csv = with_suffix(options.csv, "_trace");
  const std::string marks_csv = with_suffix(options.csv, "_marks");
  if (!options.trace.empty()) {
    // n levels make n - 1 steps. The test for 0 is needed because size_t would wrap around.
    record = read_record(options.trace, levels_run > 0 ? levels_run - 1 : 0, options.hold_s, error);
    if (!record) return report(kCommand, kExitBadInput, error);
    std::string note;
    // A trace shows the command itself, so its steps can be read off directly; a dump has only the
    // current and needs the telemetry to place them.
    if (record->source == HighRateRecord::Source::kVboardTrace) {
      recorded = steps_of_trace(*record);
      note = "the command as the board applied it";
    } else {
      recorded = steps_of_dump(*record, rows, step_times_s, options.levels, note);
    }
    std::printf("from %s (a sample every %.0f us; %s):\n", options.trace.c_str(),
                record->interval_s * 1e6, note.c_str());
    // The gains come from the telemetry rows in both cases, also in a replay, whose CSV carries
    // the echoes.
    const EchoedGains gains = echoed_gains(rows);
    // The text below gets the rate in kHz from the period in seconds: 1e-3 / 40e-6 is 25.
    if (!gains.kp || !gains.ki)
      std::printf("  (no prediction: the board did not echo its q-axis gains during the run)\n");
    else
      std::printf(
          "  predicted: discrete PI at %.0f kHz, Kp %g, Ki %g (as the board echoes them), "
          "R %g ohm, L %g mH, two periods from sample to voltage, rotor held\n",
          1e-3 / options.link.board.loop_period_s, *gains.kp, *gains.ki,
          options.link.board.winding_resistance_ohm, options.link.board.winding_inductance_H * 1e3);
    const auto outcome = report_recorded_steps(recorded, *record, options.link.board, gains,
                                               zoom_csv, marks_csv, error);
    // The figures are already on the screen, but without both files the plot could not be drawn,
    // so the command ends here.
    if (!error.empty()) return report(kCommand, kExitBadInput, error);
    if (!outcome.any) std::printf("  no step found in %s\n", options.trace.c_str());
  } else {
    std::printf(
        "the loop settles faster than one frame: rise and settling are shown as bounds and the "
        "overshoot is not resolved; give --trace (a vboard trace or the board's log dump) for "
        "the figures\n");
  }
  // Counts from 0, because the first level was sent as well and should have been echoed.
  // levels_run keeps out levels that were never sent.
  for (size_t level = 0; level < levels_run; ++level)
    if (!echoed[level]) {
      std::printf("level %s was never echoed by the board: it may not have taken it\n",
                  amps(options.levels[level]).c_str());
      // A failure noted earlier, such as an interruption, keeps its exit code.
      code = code == kExitOk ? kExitNotConfirmed : code;
    }
  // An echo says the board stored a level; the measured current says whether it was driven.
  bool all_followed = true;
  for (size_t level = 1; level < levels_run; ++level) {
    // Already reported above as not echoed; a second message about the same level would add
    // nothing.
    if (!echoed[level]) continue;
    const double end_s = level + 1 < levels_run ? step_times_s[level + 1] : 1e300;
    // Gets the level as it was asked for; what it aims at and allows is read back from it for the
    // message.
    FollowCheck check(options.levels[level]);
    // Takes the rows after the step time up to and including the next one, the same window the
    // figures use.
    for (const StepRow& row : rows)
      if (row.time_s > step_times_s[level] && row.time_s <= end_s) check.take_current(row.iq_A);
    if (check.followed()) continue;
    all_followed = false;
    std::printf(
        "level %s: echoed by the board, but the q-axis current did NOT follow it "
        "(closest %.3f A, wanted %.3f +- %.3f A)\n",
        amps(options.levels[level]).c_str(), check.closest_A().value_or(0.0), check.target_A(),
        check.tolerance_A());
  }
  if (!all_followed) {
    std::printf(
        "is the power stage latched, are the gains set ('jointctl gains'), can the "
        "supply drive the current?\n");
    // Set only when nothing else went wrong, so a missing echo or an interruption is not hidden
    // behind it.
    if (code == kExitOk) code = kExitNotFollowed;
  }
  std::printf("csv: %s\n", options.csv.c_str());
  if (!options.plot) return code;
  // Columns of the step CSV, counted from 1: time, command, q-axis current. The factor 1000 turns
  // its seconds into the milliseconds of the axis.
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
  // Without recorded steps the plot stays the telemetry one set up above, also when a trace was
  // given but no step was found in it.
  if (!recorded.empty()) {
    // The steps themselves, zoomed: telemetry cannot show them, the record can.
    plot.csv_path = zoom_csv;
    plot.title = "pelorin current step: measured (" + options.trace + ") and predicted";
    plot.x_label = "time from the instant the board applied the command (ms)";
    // Column 2 of the zoom file is already in milliseconds, so the factor goes back to 1.
    plot.x_column = 2;
    plot.x_scale = 1.0;
    // record holds a value here, since recorded is filled only after it was read.
    const char* command_title = record->source == HighRateRecord::Source::kVboardTrace
                                    ? "command (as the board applied it)"
                                    : "command (instant found from the current)";
    // The last entry reads its own file, in which column 3 is the height of the mark and not the
    // command.
    plot.lines = {{3, command_title, "steps lw 2 dt 2 lc rgb '#555555'"},
                  {4, "q-axis current, measured", "linespoints lw 2 pt 7 ps 0.4 lc rgb '#1f77b4'"},
                  {5, "predicted (discrete PI, rotor held)", "lines lw 2 lc rgb '#d62728'"},
                  {3, "10 % and 90 % of the step", "points pt 9 ps 2 lc rgb '#2ca02c'", marks_csv}};
    // One panel per step, selected by the number in column 1, which is the same k that
    // report_recorded_steps writes. The panel shows -0.2 to 1.5 ms, and the rows reach on to 2 ms,
    // so the curves run out at the right edge.
    for (size_t k = 0; k < recorded.size(); ++k)
      plot.panels.push_back({amps(recorded[k].from_A) + " -> " + amps(recorded[k].to_A), 1,
                             static_cast<double>(k), -0.2, 1.5});
  }
  // A failed plot gets its own exit code only when everything before went well.
  if (!plot_png(plot, error)) return report(kCommand, code == kExitOk ? kExitPlot : code, error);
  std::printf("png: %s\n", options.png.c_str());
  return code;
}

}  // namespace jointctl
