// The warning symbols: one bitmap per warning number and resolution, in the
// size of the picture box that shows it. The number itself is part of every
// symbol, so the operator can look a warning up even when two share a pictogram.
#include <QImage>
#include <QPainter>
#include <array>
#include <cstdio>
#include <string>

#include "tools/genpictures/Drawing.h"

namespace genpictures {

namespace {

enum class Severity { Stop, Warning, Info };

struct Warning {
  Pictogram pictogram;
  Severity severity;
};

// Warnings 1 to 48 of the machine family, then the type's own 49 to 64.
constexpr std::array<Warning, 65> kWarnings = [] {
  using P = Pictogram;
  using S = Severity;
  std::array<Warning, 65> w{};
  w[1] = {P::EmergencyStop, S::Stop};
  w[2] = {P::Door, S::Stop};
  w[3] = {P::LeadingEnd, S::Info};
  w[4] = {P::TrailingEnd, S::Info};
  w[5] = {P::Air, S::Stop};
  w[6] = {P::FilmReel, S::Stop};  // left film at its end
  w[7] = {P::FilmReel, S::Stop};  // right film at its end
  w[8] = {P::TapeReel, S::Stop};
  w[9] = {P::Blank, S::Warning};
  w[10] = {P::Glue, S::Warning};
  w[11] = {P::Label, S::Warning};
  w[12] = {P::RejectStack, S::Warning};
  w[13] = {P::Temperature, S::Stop};
  w[14] = {P::Jam, S::Stop};  // infeed
  w[15] = {P::Motor, S::Stop};
  w[16] = {P::Lubrication, S::Warning};
  w[17] = {P::Vacuum, S::Warning};
  w[18] = {P::Jam, S::Stop};  // outfeed
  w[19] = {P::Sensor, S::Warning};
  w[20] = {P::Electrical, S::Stop};
  w[21] = {P::Knife, S::Stop};
  w[22] = {P::Turret, S::Stop};
  w[23] = {P::Pack, S::Warning};
  w[24] = {P::Temperature, S::Warning};
  w[25] = {P::Clock, S::Info};
  w[26] = {P::Wrench, S::Info};
  w[27] = {P::Motor, S::Warning};
  w[28] = {P::Sensor, S::Stop};
  w[29] = {P::Door, S::Warning};
  w[30] = {P::FilmReel, S::Warning};
  w[31] = {P::TapeReel, S::Warning};
  w[32] = {P::Counter, S::Info};
  constexpr P rest[] = {P::Triangle, P::Motor,   P::Sensor, P::Temperature, P::Air,      P::Electrical,
                        P::Turret,   P::Pack,    P::Jam,    P::Vacuum,      P::Glue,     P::Wrench,
                        P::Clock,    P::Knife,   P::Label,  P::Blank,       P::FilmReel, P::TapeReel,
                        P::Label,    P::Blank,   P::Glue,   P::Turret,      P::Knife,    P::Temperature,
                        P::Sensor,   P::Motor,   P::Door,   P::Air,         P::Vacuum,   P::RejectStack,
                        P::Jam,      P::Triangle};
  constexpr S severities[] = {S::Stop, S::Warning, S::Warning, S::Stop, S::Info};
  for (int n = 33; n <= 64; ++n) w[n] = {rest[n - 33], severities[n % 5]};
  return w;
}();

QColor SeverityColour(Severity severity) {
  switch (severity) {
    case Severity::Stop: return QColor(224, 32, 32);
    case Severity::Warning: return QColor(245, 170, 0);
    case Severity::Info: return QColor(40, 140, 255);
  }
  return QColor(128, 128, 128);
}

Ink SymbolInk(Severity severity) {
  const QColor accent = severity == Severity::Stop      ? SeverityColour(severity)
                        : severity == Severity::Warning ? QColor(255, 204, 0)
                                                        : QColor(90, 200, 255);
  return Ink{
      .line = QColor(220, 226, 232), .body = QColor(38, 46, 56), .accent = accent, .mark = QColor(0, 0, 0)};
}

// The slot's ground that every symbol is drawn on: dark inside its rounded
// frame, transparent outside it, so the corners show the slot's own colour on
// either background.
QImage Slot(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  const qreal inset = 0.5 + std::max(1.0, height / 64.0);
  p.setPen(QPen(QColor(40, 46, 54), std::max(1.0, height / 32.0)));
  p.setBrush(QColor(0, 0, 0));
  p.drawRoundedRect(QRectF(inset, inset, width - 2 * inset, height - 2 * inset), height * 0.08,
                    height * 0.08);
  return image;
}

QImage Symbol(int number, int width, int height) {
  const Warning warning = kWarnings[number];
  QImage image = Slot(width, height);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);

  // A frame in the colour of the warning's class.
  const qreal frame = std::max(1.5, height / 24.0);
  p.setPen(QPen(SeverityColour(warning.severity), frame));
  const qreal inset = frame / 2 + 0.5;
  p.drawRoundedRect(QRectF(inset, inset, width - 2 * inset, height - 2 * inset), height * 0.08,
                    height * 0.08);

  // Pictogram at the left, the number beside it as large as the room allows.
  const qreal pad = height * 0.09;
  const qreal side = height * 0.68;
  const QRectF pictogram(pad, (height - side) / 2, side, side);
  DrawPictogram(p, warning.pictogram, pictogram, SymbolInk(warning.severity));

  const QString text = QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
  const QRectF room(pictogram.right() + pad * 0.3, pad, width - pictogram.right() - pad * 0.9,
                    height - 2 * pad);
  qreal size = height * 0.5;
  for (; size > 6; size -= 0.5) {
    const QFontMetricsF metrics(Sans(size));
    if (metrics.horizontalAdvance(text) <= room.width() && metrics.capHeight() <= room.height()) break;
  }
  p.setFont(Sans(size));
  p.setPen(QColor(255, 255, 255));
  p.drawText(room, Qt::AlignCenter, text);
  return image;
}

// Picture box sizes in pixels on each panel, as start-up lays out the warning row.
struct RowSizes {
  const char* resolution;
  int slotWidth;
  int height;
  int notAusWidth;
};
constexpr RowSizes kRowSizes[] = {{"1280", 84, 64, 104}, {"1024", 67, 48, 86}, {"800", 52, 37, 72}};

}  // namespace

void WriteWarningSymbols(const std::filesystem::path& project) {
  const std::filesystem::path folder = project / "standard";
  std::filesystem::create_directories(folder);
  for (const RowSizes& row : kRowSizes) {
    const std::string suffix = std::string("_") + row.resolution + ".bmp";
    // No warning: nothing at all, the slot's own colour shows on either background.
    QImage none(row.slotWidth, row.height, QImage::Format_ARGB32);
    none.fill(Qt::transparent);
    SaveTransparentBmp(none, folder / ("warn_00" + suffix));
    for (int n = 1; n <= 48; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "warn_%02d", n);
      SaveTransparentBmp(Symbol(n, n == 1 ? row.notAusWidth : row.slotWidth, row.height),
                         folder / (name + suffix));
    }
    for (int n = 49; n <= 64; ++n) {
      char name[20];
      std::snprintf(name, sizeof name, "warn_%02d_Q42", n - 48);
      SaveTransparentBmp(Symbol(n, row.slotWidth, row.height), folder / (name + suffix));
    }
  }
}

}  // namespace genpictures
