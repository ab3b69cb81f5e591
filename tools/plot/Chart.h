// Line charts of benchmark results: points read from Google Benchmark's JSON
// output, grouped into series, drawn with axes, ticks, labels, a legend and a
// least-squares line per series on request (the figures show linear growth).
#pragma once

#include <QImage>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace q42::plot {

struct Point {
  double x = 0;
  double y = 0;
};

struct Series {
  std::string name;  // empty for a chart of one series
  std::vector<Point> points;
};

// What to take from each benchmark run. A field is "real_time" or "cpu_time"
// (in nanoseconds, whatever unit the run reports), a user counter's name, or
// the name of an argument in the run's name ("BM_X/warnings:12" has warnings).
struct Selection {
  std::string match;  // a regular expression the run's name must contain a match of
  std::string x;      // field for the horizontal axis
  std::string y = "real_time";
  std::string series;  // field whose values make one line each; empty: one line
};

// The runs of `results` that `selection` picks: the median of repetitions where
// there are aggregates, else each run. Series and their points sorted by value.
// Throws std::runtime_error for a field a picked run does not have.
std::vector<Series> Select(const nlohmann::json& results, const Selection& selection);

struct ChartText {
  QString title;
  QString xLabel;
  QString yLabel;       // for times, the unit chosen is added in brackets
  QString seriesLabel;  // "machines": legend entries read "machines 3"
};

// Draws the chart; `yIsTime`: values are nanoseconds, shown in a fitting unit;
// `fit`: a least-squares line per series, with its slope and R squared;
// `joined`: the points of a series joined by lines (else points only).
QImage Draw(const std::vector<Series>& series, const ChartText& text, bool yIsTime, bool fit, bool joined,
            QSize size);

// The least-squares line through `points` (slope, intercept) and R squared;
// nothing for fewer than two distinct x.
struct Fit {
  double slope = 0;
  double intercept = 0;
  double r2 = 0;
};
std::optional<Fit> LeastSquares(const std::vector<Point>& points);

}  // namespace q42::plot
