#include "plot.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace jointctl {

namespace {

// A string literal for gnuplot: single quotes, a single quote doubled.
std::string gnuplot_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// A word for the shell: single quotes, a single quote as '\''.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string script_for(const PlotSpec& plot) {
  std::ostringstream script;
  script << "set terminal pngcairo size 1200,700 font 'sans,11'\n"
         << "set output " << gnuplot_quoted(plot.png_path) << "\n"
         << "set datafile separator ','\n"
         << "set key top right box opaque\n"
         << "set grid\n"
         << "set offsets graph 0, 0, 0.08, 0.08\n"
         << "set title " << gnuplot_quoted(plot.title) << "\n"
         << "set xlabel " << gnuplot_quoted(plot.x_label) << "\n"
         << "set ylabel " << gnuplot_quoted(plot.y_label) << "\n"
         << "plot ";
  for (size_t i = 0; i < plot.lines.size(); ++i) {
    const PlotLine& line = plot.lines[i];
    script << (i ? ", \\\n     " : "") << gnuplot_quoted(plot.csv_path) << " skip 1 using ($"
           << plot.x_column << "*" << plot.x_scale << "):" << line.column << " with " << line.style
           << " title " << gnuplot_quoted(line.title);
  }
  script << "\n";
  return script.str();
}

}  // namespace

bool plot_png(const PlotSpec& plot, std::string& error) {
  const std::string script_path = plot.png_path + ".gp";
  {
    std::ofstream script(script_path);
    script << script_for(plot);
    if (!script) {
      error = "cannot write " + script_path;
      return false;
    }
  }
  const std::string command = "gnuplot " + shell_quoted(script_path) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    error = "cannot run gnuplot";
    return false;
  }
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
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
