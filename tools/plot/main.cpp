// plot: a line chart of Google Benchmark results as PNG.
//
//   q42_bench --benchmark_filter=BM_BlinkCycle --benchmark_format=json > blink.json
//   plot --input blink.json --match '^BM_BlinkCycle/' --x warnings --y cpu_time
//        --title "Blink cycle" --xlabel "pending warnings" --ylabel "CPU per blink" --output blink.png
#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "tools/plot/Chart.h"

// Reads the options, repairs and parses the JSON, lets Select pick the points and Draw paint them,
// then saves the image. Failures past the option parsing print one line to stderr and return 1.
int main(int argc, char** argv) {
  CLI::App app("Draws a line chart of Google Benchmark JSON results (--benchmark_format=json) as PNG");
  std::string input, output, title, xLabel, yLabel;
  q42::plot::Selection selection;
  // These initial values are also the defaults shown in the help, since capture_default_str reads
  // them when the options are added.
  int width = 960, height = 600;
  bool fit = false, points = false;
  app.add_option("--input", input, "Google Benchmark JSON output")->required()->check(CLI::ExistingFile);
  app.add_option("--output", output, "The PNG to write")->required();
  app.add_option("--match", selection.match, "Regular expression the benchmarks' run names must match")
      ->required();
  app.add_option("--x", selection.x,
                 "Horizontal axis: an argument of the run's name (warnings in BM_X/warnings:12) or a counter")
      ->required();
  app.add_option("--y", selection.y, "Vertical axis: real_time, cpu_time or a counter")
      ->capture_default_str();
  // The name given here selects the field and also starts each legend entry: "rejects" gives
  // "rejects 48".
  app.add_option("--series", selection.series, "An argument or counter whose values make one line each");
  app.add_option("--title", title, "Title above the chart");
  app.add_option("--xlabel", xLabel, "Label of the horizontal axis (default: --x)");
  app.add_option("--ylabel", yLabel, "Label of the vertical axis (default: --y); times get their unit");
  app.add_flag("--fit", fit, "A dashed least-squares line per series, its slope and R squared in the legend");
  app.add_flag("--points", points, "Points only, not joined by lines");
  app.add_option("--width", width, "Width in pixels")->check(CLI::Range(200, 4000))->capture_default_str();
  app.add_option("--height", height, "Height in pixels")->check(CLI::Range(150, 4000))->capture_default_str();
  // Returns from main on bad options and on --help, before Qt is started.
  CLI11_PARSE(app, argc, argv);

  // Fonts need an application; no display is needed for an image.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt picks its platform while this object is constructed, so the variable must be set before.
  // The object has to live until the drawing is done.
  QGuiApplication gui(argc, argv);

  try {
    std::ifstream in(input);
    // The whole text is held in memory because the replacement below has to run before the parser,
    // which would reject a bare NaN.
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Google Benchmark writes NaN and inf bare (the variation of a counter that
    // never varies), which JSON does not have.
    raw = std::regex_replace(raw, std::regex(R"(:\s*-?(nan|NaN|inf|Infinity)\b)"), ": null");
    // A replaced value is null and no longer a number, so Select throws if that counter is asked
    // for and the run's name has no such argument; elsewhere it does no harm.
    const nlohmann::json results = nlohmann::json::parse(raw);
    const std::vector<q42::plot::Series> series = q42::plot::Select(results, selection);
    size_t points = 0;
    for (const auto& s : series) points += s.points.size();
    // Select returns an empty result, not an exception, when no run is picked. Stopping here
    // avoids writing a chart of bare axes.
    if (points == 0) {
      std::cerr << "plot: no benchmark in " << input << " matches '" << selection.match << "'\n";
      return 1;
    }
    q42::plot::ChartText text{QString::fromStdString(title),
                              QString::fromStdString(xLabel.empty() ? selection.x : xLabel),
                              QString::fromStdString(yLabel.empty() ? selection.y : yLabel),
                              QString::fromStdString(selection.series)};
    // These are the two fields that Select converts to nanoseconds; other fields are plotted as
    // plain numbers without a unit.
    const bool yIsTime = selection.y == "real_time" || selection.y == "cpu_time";
    const QImage image = q42::plot::Draw(series, text, yIsTime, fit, !points, QSize(width, height));
    if (!image.save(QString::fromStdString(output), "PNG")) {
      std::cerr << "plot: cannot write " << output << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    // Also reached by a malformed --match expression, invalid JSON and a field that a picked run
    // does not have, so each ends with a message instead of an abort.
    std::cerr << "plot: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
