// PNG plots of CSV files, drawn by gnuplot (Debian package gnuplot-nox).
//
// The gnuplot script is written beside the PNG (FILE.png.gp) so that a plot can be redrawn
// or changed by hand; gnuplot's own messages are returned when it fails.
#pragma once

#include <string>
#include <vector>

namespace jointctl {

struct PlotLine {
  int column;                 // 1-based CSV column for y
  std::string title;          // legend
  std::string style;          // gnuplot style, e.g. "lines lw 2" or "steps dt 2"
  std::string csv_path = "";  // another CSV of the same columns layout (default: the plot's)
};

// One panel of a plot in several panels: the rows whose `filter_column` holds
// `filter_value`, over x from x_min to x_max (after x_scale).
struct PlotPanel {
  std::string title;
  int filter_column = 0;
  double filter_value = 0;
  double x_min = 0, x_max = 0;
};

struct PlotSpec {
  std::string csv_path;
  std::string png_path;
  std::string title;
  std::string x_label;
  std::string y_label;
  int x_column = 1;
  double x_scale = 1.0;  // x values are multiplied by this (seconds -> ms: 1000)
  std::vector<PlotLine> lines;
  std::vector<PlotPanel> panels = {};  // empty: one plot of every row
  // The y range, when given (min < max); otherwise gnuplot's own from the data.
  double y_min = 0, y_max = 0;
};

// Draws the plot; false with the reason in `error` (gnuplot missing, or its message).
bool plot_png(const PlotSpec& plot, std::string& error);

}  // namespace jointctl
