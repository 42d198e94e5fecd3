/*
 * Draws a plot by writing a gnuplot script and running gnuplot on it through the shell. plot_png
 * gets the text from script_for, which calls plot_lines once for a single plot or once for each
 * panel, and stores it next to the PNG before the run. File names and labels are quoted for the
 * script, and the script's path is quoted again by the shell's own rules.
 */
#include "plot.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace jointctl {

namespace {

// A string literal for gnuplot: single quotes, a single quote doubled.
std::string gnuplot_quoted(const std::string& text) {
  // it's becomes 'it''s'.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// A word for the shell: single quotes, a single quote as '\''.
std::string shell_quoted(const std::string& text) {
  // The quote is closed, an escaped one added and a new one opened: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The plot command of the lines, x taken where `panel` (if any) selects the row.
void plot_lines(std::ostringstream& script, const PlotSpec& plot, const PlotPanel* panel) {
  script << "plot ";
  for (size_t i = 0; i < plot.lines.size(); ++i) {
    const PlotLine& line = plot.lines[i];
    const std::string& csv = line.csv_path.empty() ? plot.csv_path : line.csv_path;
    std::ostringstream x;
    // Column 1 with scale 1000 gives ($1*1000). A panel with filter column 2 and value 3 wraps it
    // as ($2==3 ? ($1*1000) : NaN), and gnuplot draws no point where x is NaN.
    x << "($" << plot.x_column << "*" << plot.x_scale << ")";
    std::string x_text = x.str();
    if (panel != nullptr) {
      std::ostringstream selected;
      selected << "($" << panel->filter_column << "==" << panel->filter_value << " ? " << x_text
               << " : NaN)";
      x_text = selected.str();
    }
    // "skip 1" passes over the CSV's header row. The style goes in unquoted, as it is gnuplot
    // syntax.
    script << (i ? ", \\\n     " : "") << gnuplot_quoted(csv) << " skip 1 using " << x_text << ":"
           << line.column << " with " << line.style << " title " << gnuplot_quoted(line.title);
  }
  script << "\n";
}

std::string script_for(const PlotSpec& plot) {
  std::ostringstream script;
  const bool panels = !plot.panels.empty();
  // At most three panels stand side by side, and the rows are rounded up: 4 panels give 3 columns
  // and (4 + 2) / 3 = 2 rows, an image of 1680 by 1180 pixels.
  const int columns = panels ? static_cast<int>(std::min<size_t>(plot.panels.size(), 3)) : 1;
  const int rows = panels ? static_cast<int>((plot.panels.size() + 2) / 3) : 1;
  script << "set terminal pngcairo size " << (panels ? 560 * columns : 1200) << ","
         << (panels ? 560 * rows + 60 : 700) << " font 'sans,11'\n"
         << "set output " << gnuplot_quoted(plot.png_path) << "\n"
         << "set datafile separator ','\n"
         << "set datafile missing 'NaN'\n"
         << "set key top right box opaque\n"
         << "set grid\n"
         << "set offsets graph 0, 0, 0.08, 0.08\n"
         << "set xlabel " << gnuplot_quoted(plot.x_label) << "\n"
         << "set ylabel " << gnuplot_quoted(plot.y_label) << "\n";
  // The default 0, 0 fails this test and leaves the scaling to gnuplot.
  if (plot.y_min < plot.y_max) script << "set yrange [" << plot.y_min << ":" << plot.y_max << "]\n";
  if (!panels) {
    script << "set title " << gnuplot_quoted(plot.title) << "\n";
    plot_lines(script, plot, nullptr);
    return script.str();
  }
  // Replaces the key position set above for the panel layout.
  script << "set key outside below horizontal box\n"
         << "set bmargin 10\n"
         << "set multiplot layout " << rows << "," << columns << " title "
         << gnuplot_quoted(plot.title) << "\n";
  // The x range is set anew for each panel, while a given y range stays in force for all of them.
  for (const PlotPanel& panel : plot.panels) {
    script << "set title " << gnuplot_quoted(panel.title) << "\n"
           << "set xrange [" << panel.x_min << ":" << panel.x_max << "]\n";
    plot_lines(script, plot, &panel);
  }
  script << "unset multiplot\n";
  return script.str();
}

}  // namespace

bool plot_png(const PlotSpec& plot, std::string& error) {
  const std::string script_path = plot.png_path + ".gp";
  {
    // The inner block closes the stream, so that the script is flushed to disk before gnuplot
    // opens it.
    std::ofstream script(script_path);
    script << script_for(plot);
    if (!script) {
      error = "cannot write " + script_path;
      return false;
    }
  }
  // popen in read mode captures only stdout; gnuplot's messages go to stderr and would be lost
  // without the redirection.
  const std::string command = "gnuplot " + shell_quoted(script_path) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    error = "cannot run gnuplot";
    return false;
  }
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // The output is read to its end first, so gnuplot cannot block on a full pipe while pclose waits
  // for it.
  const int status = pclose(pipe);
  if (status == 0) return true;
  // The shell answers 127 when the program is not there.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    error = "gnuplot is not installed (Debian package gnuplot-nox); the CSV is complete";
  else
    error = "gnuplot failed on " + script_path + ": " + output;
  return false;
}

}  // namespace jointctl
