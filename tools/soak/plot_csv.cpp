// plot_csv IN.csv OUT.png: the resident memory of a soak run over simulated
// time, from the run command's memory log (simulated_hours,rss_kib,...), with
// the band of +-TOLERANCE KiB around the sample at hour 1 that a flat run stays in.
#include <CLI/CLI.hpp>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One row of the log. The memory stays in KiB here; Plot divides by 1024 wherever it draws or
// compares, so the chart is in MiB.
struct Sample {
  double hours = 0;
  double kib = 0;
};

// Lines that do not start with two numbers (the header) are skipped.
std::vector<Sample> ReadCsv(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file);
  std::vector<Sample> samples;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Sample s;
    char comma = 0;
    // Whatever follows the second number is ignored: "1.5,20480,7" gives 1.5 hours and 20480 KiB.
    // A value that is not finite drops its row, as it would spoil the axis ranges in Plot.
    if (fields >> s.hours >> comma >> s.kib && comma == ',' && std::isfinite(s.hours) && std::isfinite(s.kib))
      samples.push_back(s);
  }
  // Plot falls back on samples.front(), so an empty result must not get through.
  if (samples.empty()) throw std::runtime_error(file + " holds no samples");
  return samples;
}

// A round step for about `count` ticks over `span`: 1, 2 or 5 times a power of ten.
double TickStep(double span, int count) {
  // The floor of 1e-9 keeps log10 away from zero. The step is never smaller than span / count:
  // span 20 and count 8 give raw 2.5 and power 1, so 1 and 2 are too small and 5 is returned. A
  // raw of 7 passes all three and gives 10.
  const double raw = std::max(span, 1e-9) / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * power >= raw) return m * power;
  return 10 * power;
}

// Prints just enough decimals to tell neighbouring ticks apart: step 5 needs none, 0.5 needs one,
// 0.05 needs two.
QString Number(double v, double step) {
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
  return QString::number(v, 'f', decimals);
}

QImage Plot(const std::vector<Sample>& samples, double toleranceKib, const QString& title) {
  constexpr int kWidth = 720, kHeight = 400;
  constexpr int kLeft = 70, kRight = 20, kTop = 40, kBottom = 50;
  const QRectF area(kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom);

  // The reference is the sample at hour 1, else the first one there is.
  const auto ref = std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.hours >= 1; });
  // find_if takes the first match in file order, so the rows are expected in order of time. A run
  // shorter than an hour uses its first sample.
  const double refMib = (ref != samples.end() ? ref->kib : samples.front().kib) / 1024;
  const double refHours = ref != samples.end() ? ref->hours : samples.front().hours;
  const double band = toleranceKib / 1024;

  // The range starts from the band, not from the samples, so the whole band is visible even when
  // the curve is flat.
  double xMax = 0, yMin = refMib - band, yMax = refMib + band;
  for (const Sample& s : samples) {
    xMax = std::max(xMax, s.hours);
    yMin = std::min(yMin, s.kib / 1024);
    yMax = std::max(yMax, s.kib / 1024);
  }
  // A log with nothing but hour 0 would otherwise make px divide by zero.
  xMax = std::max(xMax, 1.0);
  // The constant 0.1 keeps the range above zero for a flat curve with a tolerance of 0. With the
  // reference at 100 MiB and a band of 1, the range 99..101 is padded by 0.3, the step becomes 0.5
  // and the axis runs from 98.5 to 101.5.
  const double yPad = (yMax - yMin) * 0.1 + 0.1;
  const double yStep = TickStep(yMax - yMin + 2 * yPad, 6);
  yMin = std::floor((yMin - yPad) / yStep) * yStep;
  yMax = std::ceil((yMax + yPad) / yStep) * yStep;
  // Hours tick in steps that divide a day.
  double xStep = TickStep(xMax, 8);
  // Takes the smallest step that needs at most 8 intervals: 30 hours give 4, and the axis then
  // ends at 32. Beyond 192 hours none fits and the step from TickStep stays, 50 for 200 hours.
  for (double h : {1.0, 2.0, 3.0, 4.0, 6.0, 12.0, 24.0}) {
    if (xMax / h <= 8) {
      xStep = h;
      break;
    }
  }
  xMax = std::ceil(xMax / xStep) * xStep;

  // Both mappings capture the ranges by reference and rely on their final, rounded values. Image y
  // grows downwards, so py subtracts from the bottom.
  const auto px = [&](double h) { return area.left() + h / xMax * area.width(); };
  const auto py = [&](double mib) { return area.bottom() - (mib - yMin) / (yMax - yMin) * area.height(); };

  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font("DejaVu Sans");
  font.setPixelSize(12);
  p.setFont(font);

  // The band, from the reference hour on.
  p.fillRect(QRectF(QPointF(px(refHours), py(refMib + band)), QPointF(area.right(), py(refMib - band))),
             QColor(60, 170, 90, 50));
  p.setPen(QPen(QColor(60, 150, 80), 1, Qt::DashLine));
  p.drawLine(QPointF(px(refHours), py(refMib)), QPointF(area.right(), py(refMib)));

  // Grid and ticks.
  p.setPen(QPen(QColor(225, 225, 225), 1));
  // Adding the step repeatedly gathers rounding errors; the extra half step keeps the last line
  // from being lost.
  for (double y = yMin; y <= yMax + yStep / 2; y += yStep)
    p.drawLine(QPointF(area.left(), py(y)), QPointF(area.right(), py(y)));
  for (double x = 0; x <= xMax + xStep / 2; x += xStep)
    p.drawLine(QPointF(px(x), area.top()), QPointF(px(x), area.bottom()));
  p.setPen(Qt::black);
  p.drawRect(area);
  for (double y = yMin; y <= yMax + yStep / 2; y += yStep)
    p.drawText(QRectF(0, py(y) - 8, kLeft - 6, 16), Qt::AlignRight | Qt::AlignVCenter, Number(y, yStep));
  for (double x = 0; x <= xMax + xStep / 2; x += xStep)
    p.drawText(QRectF(px(x) - 30, area.bottom() + 4, 60, 16), Qt::AlignHCenter | Qt::AlignTop,
               Number(x, xStep));

  // Labels.
  p.drawText(QRectF(area.left(), kHeight - 22, area.width(), 18), Qt::AlignCenter, "simulated hours");
  // The origin moves into the left margin and turns, so the text reads upwards in a rectangle
  // centred on it. Without the restore, the title and the curve would be turned as well.
  p.save();
  p.translate(14, area.center().y());
  p.rotate(-90);
  p.drawText(QRectF(-area.height() / 2, -9, area.height(), 18), Qt::AlignCenter, "resident memory (MiB)");
  p.restore();
  QFont bold = font;
  bold.setBold(true);
  bold.setPixelSize(14);
  p.setFont(bold);
  p.drawText(QRectF(0, 8, kWidth, 22), Qt::AlignCenter, title);
  p.setFont(font);

  // The curve, and its samples: red where one leaves the band.
  QPainterPath curve;
  for (size_t i = 0; i < samples.size(); ++i) {
    const QPointF at(px(samples[i].hours), py(samples[i].kib / 1024));
    i == 0 ? curve.moveTo(at) : curve.lineTo(at);
  }
  p.setPen(QPen(QColor(30, 90, 200), 2));
  p.drawPath(curve);
  p.setPen(Qt::NoPen);
  for (const Sample& s : samples) {
    // Samples before the reference are not judged, as the band starts there. The edge counts as
    // inside: with a reference of 102400 KiB and a tolerance of 1024, 103424 stays blue and 103425
    // turns red.
    const bool out = s.hours >= refHours && std::abs(s.kib / 1024 - refMib) > band;
    p.setBrush(out ? QColor(210, 40, 40) : QColor(30, 90, 200));
    p.drawEllipse(QPointF(px(s.hours), py(s.kib / 1024)), 3, 3);
  }

  // Legend.
  const QRectF legend(area.right() - 210, area.top() + 8, 200, 40);
  p.setBrush(QColor(255, 255, 255, 220));
  p.setPen(QColor(180, 180, 180));
  p.drawRect(legend);
  p.setPen(QPen(QColor(30, 90, 200), 2));
  p.drawLine(QPointF(legend.left() + 8, legend.top() + 12), QPointF(legend.left() + 30, legend.top() + 12));
  p.fillRect(QRectF(legend.left() + 8, legend.top() + 22, 22, 10), QColor(60, 170, 90, 80));
  p.setPen(Qt::black);
  p.drawText(QPointF(legend.left() + 38, legend.top() + 16), "resident set size");
  p.drawText(QPointF(legend.left() + 38, legend.top() + 32),
             QString("hour-1 sample ± %1 KiB").arg(toleranceKib, 0, 'f', 0));
  // Painting ends before the image is returned; the painter's own destructor would run only after
  // that.
  p.end();
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Draws a soak run's memory log (simulated_hours,rss_kib,...) as a PNG chart."};
  std::string in, out, title = "Memory over simulated time";
  double tolerance = 1024;
  cli.add_option("CSV", in, "the memory log")->required();
  cli.add_option("PNG", out, "the chart to write")->required();
  cli.add_option("--title", title, "the chart's title")->capture_default_str();
  cli.add_option("--tolerance-kib", tolerance, "half the height of the band around the hour-1 sample")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  CLI11_PARSE(cli, argc, argv);

  // Qt reads these variables when the application object is made, so they are set before it. A
  // value from the caller's environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Declared before the application, so the folder is removed only after Qt has shut down.
  std::optional<QTemporaryDir> runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    runtime.emplace();  // mode 700, as Qt wants it
    if (runtime->isValid()) qputenv("XDG_RUNTIME_DIR", runtime->path().toLocal8Bit());
  }
  // Qt sees the program name alone, not this tool's options. It keeps a reference to the count,
  // which must outlive the application.
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);
  try {
    const QImage image = Plot(ReadCsv(in), tolerance, QString::fromStdString(title));
    if (!image.save(QString::fromStdString(out), "PNG")) throw std::runtime_error("cannot write " + out);
  } catch (const std::exception& e) {
    std::cerr << "plot_csv: " << e.what() << '\n';
    return 2;
  }
  return 0;
}
