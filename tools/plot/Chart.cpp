/*
 * Turns Google Benchmark JSON into series of points and paints them as a line chart. Select reads
 * each picked run through Field, which brings times to nanoseconds, and hands back series and
 * points in ascending order. Draw takes those series, chooses one time unit from the largest
 * value, fixes the axis ranges and then paints grid, labels, series and legend. It calls
 * LeastSquares on values already divided by the unit, so the slope agrees with the axis. Draw
 * relies on points sorted by x, both for joining them and for the ends of the fitted line.
 */
#include "tools/plot/Chart.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>

namespace q42::plot {

namespace {

// A unit not listed here, "ns" included, leaves the value as it is: 3 with "ms" becomes 3000000, 3
// with "ns" stays 3.
double Nanoseconds(double value, const std::string& unit) {
  if (unit == "us") return value * 1e3;
  if (unit == "ms") return value * 1e6;
  if (unit == "s") return value * 1e9;
  return value;
}

// An argument of the run's name: "warnings" in "BM_X/warnings:12/rejects:48".
std::optional<double> Argument(const std::string& runName, const std::string& field) {
  // The slash and the colon belong to the key, so "warnings" does not match inside
  // "/allwarnings:5".
  const std::string key = "/" + field + ":";
  const size_t at = runName.find(key);
  if (at == std::string::npos) return std::nullopt;
  const size_t from = at + key.size();
  const size_t to = runName.find('/', from);
  try {
    return std::stod(runName.substr(from, to == std::string::npos ? std::string::npos : to - from));
  } catch (const std::exception&) {
    // std::stod throws for text that is no number or is out of range; the caller then sees the
    // argument as absent.
    return std::nullopt;
  }
}

// A numeric counter wins over an argument of the same name. A counter that is null is no number,
// so the search goes on to the run's name and throws if that has nothing either.
double Field(const nlohmann::json& run, const std::string& field) {
  const std::string runName = run.value("run_name", run.value("name", std::string()));
  if (field == "real_time" || field == "cpu_time") {
    return Nanoseconds(run.at(field).get<double>(), run.value("time_unit", std::string("ns")));
  }
  if (run.contains(field) && run.at(field).is_number()) return run.at(field).get<double>();
  if (auto a = Argument(runName, field)) return *a;
  throw std::runtime_error("benchmark " + runName + " has no '" + field + "'");
}

// A tick step of 1, 2 or 5 times a power of ten giving about `wanted` steps.
double TickStep(double span, int wanted) {
  // The negated test also catches NaN, for which the logarithm below would give no usable step.
  if (!(span > 0)) return 1;
  const double raw = span / wanted;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // A span of 48 with 8 steps wanted gives raw 6 and power 1; 1, 2 and 5 are too small, so the
  // step is 10. Rounding up keeps the span within the wanted number of steps.
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (raw <= m * power) return m * power;
  }
  return 10 * power;
}

QString Number(double v, double step) {
  // As many decimals as the step needs, no more.
  const int decimals = step >= 1 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step))));
  return QString::number(v, 'f', decimals);
}

struct TimeUnit {
  double divisor;
  const char* name;
};

// Takes the largest value of the chart, so one unit serves the whole axis: with a maximum of 1500
// ns it is µs, and that value reads 1.5.
TimeUnit UnitFor(double maxNs) {
  if (maxNs < 1e3) return {1, "ns"};
  if (maxNs < 1e6) return {1e3, "µs"};
  if (maxNs < 1e9) return {1e6, "ms"};
  return {1e9, "s"};
}

// Distinct, print-safe colours.
const QColor kColours[] = {QColor(31, 119, 180),  QColor(214, 39, 40),   QColor(44, 160, 44),
                           QColor(255, 127, 14),  QColor(148, 103, 189), QColor(140, 86, 75),
                           QColor(227, 119, 194), QColor(127, 127, 127)};

}  // namespace

std::vector<Series> Select(const nlohmann::json& results, const Selection& selection) {
  const std::regex pattern(selection.match);
  const nlohmann::json& runs = results.at("benchmarks");
  // Runs that have a median use it; the others their plain runs.
  std::map<std::string, bool> hasMedian;
  for (const auto& run : runs) {
    if (run.value("run_type", std::string()) == "aggregate" &&
        run.value("aggregate_name", std::string()) == "median")
      hasMedian[run.value("run_name", std::string())] = true;
  }
  // Keyed by number, not text, so the series come out as 3, 12, 48 and the colours follow that
  // order.
  std::map<double, Series> bySeries;
  for (const auto& run : runs) {
    const std::string runName = run.value("run_name", run.value("name", std::string()));
    if (!std::regex_search(runName, pattern)) continue;
    if (run.value("error_occurred", false)) continue;
    const bool aggregate = run.value("run_type", std::string()) == "aggregate";
    // Of the aggregates only the median passes; the plain repetitions pass only if their run name
    // has no median. Otherwise one measurement would appear several times at the same x.
    if (aggregate ? run.value("aggregate_name", std::string()) != "median" : hasMedian.count(runName) != 0)
      continue;
    // Fields are read after the filters, so a run that is not picked may lack them without an
    // exception.
    const double key = selection.series.empty() ? 0 : Field(run, selection.series);
    Series& s = bySeries[key];
    if (!selection.series.empty()) s.name = Number(key, 1).toStdString();
    s.points.push_back({Field(run, selection.x), Field(run, selection.y)});
  }
  std::vector<Series> out;
  for (auto& [key, s] : bySeries) {
    std::sort(s.points.begin(), s.points.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<Fit> LeastSquares(const std::vector<Point>& points) {
  const double n = static_cast<double>(points.size());
  if (points.size() < 2) return std::nullopt;
  double sx = 0, sy = 0;
  for (const Point& p : points) {
    sx += p.x;
    sy += p.y;
  }
  // Sums are taken around the means. For (0,1), (1,3), (2,5) the means are 1 and 3, sxx is 2, sxy
  // 4 and syy 8: slope 2, intercept 1, R squared 1.
  const double mx = sx / n, my = sy / n;
  double sxx = 0, sxy = 0, syy = 0;
  for (const Point& p : points) {
    sxx += (p.x - mx) * (p.x - mx);
    sxy += (p.x - mx) * (p.y - my);
    syy += (p.y - my) * (p.y - my);
  }
  // With all x equal the line would be vertical, and the slope a division by zero.
  if (!(sxx > 0)) return std::nullopt;
  Fit f;
  f.slope = sxy / sxx;
  f.intercept = my - f.slope * mx;
  // If all y are equal the flat line meets every point, so the fit counts as perfect instead of
  // dividing by zero.
  f.r2 = syy > 0 ? (sxy * sxy) / (sxx * syy) : 1;
  return f;
}

QImage Draw(const std::vector<Series>& series, const ChartText& text, bool yIsTime, bool fit, bool joined,
            QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);

  double xMin = 0, xMax = 0, yMax = 0;
  bool any = false;
  for (const Series& s : series) {
    for (const Point& pt : s.points) {
      // The horizontal axis starts at zero unless a point lies below it; the first point sets
      // xMax, so a chart of negative x is not stretched by the initial 0.
      xMin = any ? std::min(xMin, pt.x) : std::min(0.0, pt.x);
      xMax = any ? std::max(xMax, pt.x) : pt.x;
      yMax = std::max(yMax, pt.y);
      any = true;
    }
  }
  const TimeUnit unit = yIsTime ? UnitFor(yMax) : TimeUnit{1, ""};
  yMax /= unit.divisor;
  // A single point at x = 0, or no points, would leave an empty range and make X() divide by zero;
  // the same holds for yMax and Y().
  if (!(xMax > xMin)) xMax = xMin + 1;
  if (!(yMax > 0)) yMax = 1;
  const double xStep = TickStep(xMax - xMin, 8), yStep = TickStep(yMax, 6);
  xMax = std::ceil(xMax / xStep) * xStep;
  // The 5 % keeps the highest point off the upper edge: a maximum of 60 with step 10 becomes 63
  // and is rounded up to 70.
  yMax = std::ceil(yMax * 1.05 / yStep) * yStep;

  QFont font("DejaVu Sans");
  font.setPixelSize(std::max(10, size.height() / 40));
  QFont titleFont = font;
  titleFont.setPixelSize(font.pixelSize() * 3 / 2);
  titleFont.setBold(true);
  const QFontMetrics fm(font), tfm(titleFont);

  const int margin = fm.height();
  // Room for the widest tick number plus a spare digit, and for the rotated axis label to its
  // left.
  const int left = margin * 2 + fm.horizontalAdvance(Number(yMax, yStep) + "0") + fm.height();
  const int top = margin + tfm.height() + margin / 2;
  const QRect plot(left, top, size.width() - left - margin * 2,
                   size.height() - top - margin * 2 - fm.height() * 2);
  auto X = [&](double x) { return plot.left() + (x - xMin) / (xMax - xMin) * plot.width(); };
  // Pixel rows grow downwards, so y = 0 lies on the bottom edge and yMax at the top.
  auto Y = [&](double y) { return plot.bottom() - y / yMax * plot.height(); };

  p.setFont(titleFont);
  p.setPen(Qt::black);
  p.drawText(QRect(0, margin / 2, size.width(), tfm.height()), Qt::AlignHCenter, text.title);

  // Grid, ticks and their numbers.
  p.setFont(font);
  // The half step of slack keeps the last tick when repeated addition overshoots xMax by a
  // rounding error.
  for (double x = xMin; x <= xMax + xStep / 2; x += xStep) {
    p.setPen(QColor(230, 230, 230));
    p.drawLine(QPointF(X(x), plot.top()), QPointF(X(x), plot.bottom()));
    p.setPen(Qt::black);
    p.drawLine(QPointF(X(x), plot.bottom()), QPointF(X(x), plot.bottom() + margin / 3));
    p.drawText(QRectF(X(x) - 50, plot.bottom() + margin / 3, 100, fm.height()), Qt::AlignHCenter,
               Number(x, xStep));
  }
  for (double y = 0; y <= yMax + yStep / 2; y += yStep) {
    p.setPen(QColor(230, 230, 230));
    p.drawLine(QPointF(plot.left(), Y(y)), QPointF(plot.right(), Y(y)));
    p.setPen(Qt::black);
    p.drawLine(QPointF(plot.left() - margin / 3, Y(y)), QPointF(plot.left(), Y(y)));
    p.drawText(QRectF(0, Y(y) - fm.height() / 2.0, plot.left() - margin / 2, fm.height()),
               Qt::AlignRight | Qt::AlignVCenter, Number(y, yStep));
  }
  p.setPen(QPen(Qt::black, 1.5));
  p.drawLine(plot.bottomLeft(), plot.bottomRight());
  p.drawLine(plot.bottomLeft(), plot.topLeft());

  // Axis labels.
  p.drawText(QRect(plot.left(), size.height() - margin - fm.height(), plot.width(), fm.height()),
             Qt::AlignHCenter, text.xLabel);
  const QString yLabel =
      yIsTime ? QString("%1 [%2]").arg(text.yLabel, QString::fromUtf8(unit.name)) : text.yLabel;
  // The label is drawn in turned coordinates, where its width runs along the plot's height;
  // without the restore everything after it would be turned too.
  p.save();
  p.translate(margin, plot.center().y());
  p.rotate(-90);
  p.drawText(QRect(-plot.height() / 2, 0, plot.height(), fm.height()), Qt::AlignHCenter, yLabel);
  p.restore();

  // Lines, points, fits and the legend.
  int row = 0;
  const int legendX = plot.left() + margin;
  for (size_t i = 0; i < series.size(); ++i) {
    const Series& s = series[i];
    // The colours repeat from the ninth series on.
    const QColor colour = kColours[i % std::size(kColours)];
    std::vector<Point> scaled;
    for (const Point& pt : s.points) scaled.push_back({pt.x, pt.y / unit.divisor});
    QPainterPath path;
    for (size_t k = 0; k < scaled.size(); ++k) {
      const QPointF at(X(scaled[k].x), Y(scaled[k].y));
      if (k == 0)
        path.moveTo(at);
      else
        path.lineTo(at);
    }
    p.setPen(QPen(colour, 2));
    // With a brush set, drawPath would fill the area enclosed by the line.
    p.setBrush(Qt::NoBrush);
    if (joined) p.drawPath(path);
    p.setBrush(colour);
    const double dot = joined ? 2.5 : 3.5;
    for (const Point& pt : scaled) p.drawEllipse(QPointF(X(pt.x), Y(pt.y)), dot, dot);

    QString label =
        s.name.empty() ? QString() : QString("%1 %2").arg(text.seriesLabel, QString::fromStdString(s.name));
    // The ends come from the first and last point, so the line covers the measured range only. A
    // fit implies at least two points, which makes front() and back() valid.
    if (const auto line = fit ? LeastSquares(scaled) : std::nullopt) {
      p.setPen(QPen(colour, 1, Qt::DashLine));
      const double x0 = scaled.front().x, x1 = scaled.back().x;
      p.drawLine(QPointF(X(x0), Y(line->slope * x0 + line->intercept)),
                 QPointF(X(x1), Y(line->slope * x1 + line->intercept)));
      const QString slope = QString::number(line->slope, 'g', 3) +
                            (yIsTime ? QString(" %1").arg(QString::fromUtf8(unit.name)) : QString());
      label += QString("%1least squares: slope %2, R² %3")
                   .arg(label.isEmpty() ? "" : ", ", slope, QString::number(line->r2, 'f', 3));
    }
    // An unnamed series without a fit takes no legend row; row advances only for entries drawn, so
    // the legend has no gaps.
    if (label.isEmpty()) continue;
    const int y = plot.top() + margin / 2 + row++ * fm.height();
    p.setPen(QPen(colour, 2));
    p.drawLine(legendX, y + fm.height() / 2, legendX + margin * 2, y + fm.height() / 2);
    p.setPen(Qt::black);
    p.drawText(QRect(legendX + margin * 2 + margin / 2, y, plot.width(), fm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, label);
  }
  return image;
}

}  // namespace q42::plot
