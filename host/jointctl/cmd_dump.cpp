// jointctl dump: the motor controller's log dump, from a console capture to CSV and a plot.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "exit_codes.h"
#include "log_dump.h"
#include "plot.h"

namespace jointctl {

namespace {

// Turns a console capture into a CSV of the logged rows and a plot of the currents. run_dump reads
// the whole capture, lets parse_log_dump find the rows, drops the entries at time 0 and writes the
// rest with write_csv. The plot names that CSV as its data, so the CSV has to be written first.
// Damage in the capture does not stop the work: it is kept as an exit code and returned after the
// output is made.
const char* const kCommand = "dump";

const char* const kHelp =
    "usage: jointctl dump FILE [--csv OUT] [--png OUT] [--no-plot]\n"
    "Reads the log dump (the text from 'SOT' to 'EOT' that pelorin prints on its console\n"
    "when the user switch ends its main loop) out of a console capture FILE and writes its\n"
    "rows as CSV (time_us, position, ia_mA, ib_mA, ic_mA, iq_mA, id_mA, speed) and a plot of\n"
    "the currents.  Text around the dump is ignored.  Every good row is written, also when\n"
    "the capture was cut short; damaged lines are listed with their line numbers.\n"
    "  --csv OUT          default: FILE with its extension replaced by .csv\n"
    "  --png OUT          default: FILE with its extension replaced by .png\n"
    "  --no-plot          write no PNG\n";

// Only a dot after the last slash starts an extension: "a/log.txt" gives "a/log.csv", while
// "runs.d/log" has none and becomes "runs.d/log.csv".
std::string with_extension(const std::string& path, const std::string& extension) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_extension ? path.substr(0, dot) : path) + extension;
}

bool write_csv(const std::string& path, const LogDump& dump, std::string& error) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // The comma goes before every name but the first, so no line ends in one; the rows below do the
  // same.
  for (size_t i = 0; i < dump.columns.size(); ++i)
    std::fprintf(out, "%s%s", i ? "," : "", dump.columns[i].c_str());
  std::fputc('\n', out);
  for (const auto& row : dump.rows) {
    for (size_t i = 0; i < row.size(); ++i)
      std::fprintf(out, "%s%lld", i ? "," : "", static_cast<long long>(row[i]));
    std::fputc('\n', out);
  }
  // stdio buffers the output, so a full disk may show only when fclose flushes it.
  const bool ok = std::fclose(out) == 0;
  if (!ok) error = "cannot finish writing " + path;
  return ok;
}

}  // namespace

int run_dump(Arguments& args) {
  if (args.flag("--help") || args.flag("-h")) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  // Both stay empty when not given, because their defaults derive from FILE, which is known only
  // further down.
  auto csv = args.text("--csv");
  auto png = args.text("--png");
  const bool plot = !args.flag("--no-plot");
  const auto words = args.positionals(1, 1, "FILE (a console capture)");
  if (!args.ok()) return usage_error(kCommand, args.error());
  const std::string& path = words[0];
  std::ifstream input(path, std::ios::binary);
  if (!input)
    return report(kCommand, kExitBadInput, "cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  // An empty capture leaves the string empty, and the parser then decides what to say about it.
  text << input.rdbuf();

  std::string error;
  auto dump = parse_log_dump(text.str(), error);
  if (!dump) return report(kCommand, kExitBadInput, path + ": " + error);
  // The image's ring prints every entry, also those never recorded (before the ring
  // filled): time 0 with zero samples.  A recorded sample's time is at least one period.
  size_t unrecorded = 0;
  // Zero marks an unrecorded entry only in a time_us column; dumps with another first column keep
  // all their rows.
  if (dump->columns[0] == "time_us") {
    // remove_if keeps the order of the good rows and moves the end forward, so the dropped ones
    // are counted before erase shortens the vector.
    const auto kept = std::remove_if(dump->rows.begin(), dump->rows.end(),
                                     [](const auto& row) { return row[0] == 0; });
    unrecorded = static_cast<size_t>(dump->rows.end() - kept);
    dump->rows.erase(kept, dump->rows.end());
  }
  const std::string csv_path = csv.value_or(with_extension(path, ".csv"));
  int code = kExitOk;
  for (size_t i = 0; i < dump->bad_lines.size(); ++i) {
    // Five lines are shown in full: with 8 damaged ones the sixth pass prints "3 more" and stops,
    // with exactly 5 the loop ends before this.
    if (i == 5) {
      std::fprintf(stderr, "jointctl dump: ... and %zu more damaged lines\n",
                   dump->bad_lines.size() - 5);
      break;
    }
    std::fprintf(stderr, "jointctl dump: %s:%zu: not a row of %zu integers: '%.60s'\n",
                 path.c_str(), dump->bad_lines[i].line_number, dump->columns.size(),
                 dump->bad_lines[i].text.c_str());
  }
  // The rows are still written below; only the exit code tells a script that some were lost.
  if (!dump->bad_lines.empty()) code = kExitBadInput;
  if (!dump->complete) {
    code = report(kCommand, kExitBadInput,
                  path +
                      ": the dump ends without its offsets and 'EOT' (capture cut short?); "
                      "the rows read are kept");
  }
  if (!write_csv(csv_path, *dump, error)) return report(kCommand, kExitBadInput, error);

  std::printf("%zu rows%s", dump->rows.size(), dump->columns[0] == "time_us" ? " recorded" : "");
  // front() and back() need at least one row, and dropping the unrecorded ones may have left none.
  if (!dump->rows.empty())
    std::printf(" (%s %lld to %lld)", dump->columns[0].c_str(),
                static_cast<long long>(dump->rows.front()[0]),
                static_cast<long long>(dump->rows.back()[0]));
  // The offsets are in thousandths of a count, so 2048500 prints as 2048.500.
  if (dump->offsets_milli_counts) {
    const auto& offsets = *dump->offsets_milli_counts;
    std::printf(", current offsets %.3f %.3f %.3f counts", static_cast<double>(offsets[0]) / 1000,
                static_cast<double>(offsets[1]) / 1000, static_cast<double>(offsets[2]) / 1000);
  }
  if (unrecorded != 0)
    std::printf(", %zu %s never recorded (time 0) left out", unrecorded,
                unrecorded == 1 ? "row" : "rows");
  if (dump->console_lines_skipped)
    std::printf(", %zu console lines inside the dump skipped", dump->console_lines_skipped);
  std::printf("\ncsv: %s\n", csv_path.c_str());
  if (!plot) return code;
  if (dump->rows.empty()) {
    std::printf("no recorded rows: no plot\n");
    return code;
  }

  // The column numbers count from 1 in the CSV, so 3 to 5 are the phase currents after time and
  // position. The factor 1e-3 turns microseconds into milliseconds: 40 becomes 0.04.
  PlotSpec currents{csv_path,
                    png.value_or(with_extension(path, ".png")),
                    "pelorin log dump: currents",
                    dump->columns[0] == "time_us" ? "time (ms)" : "time (counts)",
                    "current (mA)",
                    1,
                    dump->columns[0] == "time_us" ? 1e-3 : 1.0,
                    {{3, "phase A", "lines lw 1 lc rgb '#1f77b4'"},
                     {4, "phase B", "lines lw 1 lc rgb '#ff7f0e'"},
                     {5, "phase C", "lines lw 1 lc rgb '#2ca02c'"}}};
  // Iq and Id exist only in the eight-column layout, where they are columns 6 and 7.
  if (dump->columns.size() == 8) {
    currents.lines.push_back({6, "Iq", "lines lw 2.5 lc rgb '#d62728'"});
    currents.lines.push_back({7, "Id", "lines lw 2.5 lc rgb '#9467bd'"});
  }
  // Damage found earlier keeps its own exit code; a failed plot sets one only when all went well
  // before.
  if (!plot_png(currents, error))
    return report(kCommand, code == kExitOk ? kExitPlot : code, error);
  std::printf("png: %s\n", currents.png_path.c_str());
  return code;
}

}  // namespace jointctl
