// Shared drawing for the bundled project's pictures: the font, the colours
// and the pictograms that warning symbols and footer keys are made of.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>
#include <filesystem>

namespace genpictures {

// The one typeface of every generated picture; throws q42::Fault when it is
// not installed, since a fallback would change the pictures from machine to machine.
QFont Sans(qreal pixelSize, bool bold = true);

// Colours a pictogram is drawn in: outlines, bodies, the highlighted part, and
// marks that must contrast with the accent (the bar of an exclamation mark).
struct Ink {
  QColor line;
  QColor body;
  QColor accent;
  QColor mark;
};

enum class Pictogram {
  Triangle,
  EmergencyStop,
  LeadingEnd,
  TrailingEnd,
  Door,
  Air,
  FilmReel,
  TapeReel,
  Blank,
  Glue,
  Label,
  RejectStack,
  Temperature,
  Jam,
  Motor,
  Lubrication,
  Vacuum,
  Sensor,
  Electrical,
  Knife,
  Turret,
  Pack,
  Clock,
  Wrench,
  Counter,
  Help,
  Bell,
  Gear,
  Chart,
  Chip,
  Messages,
  Line,
  Navigator,
  Brand,
};

// Draws `kind` into `box` (drawn in a square of the box's smaller side, centred).
void DrawPictogram(QPainter& painter, Pictogram kind, const QRectF& box, const Ink& ink);

// The resolutions the control names its pictures by, with the factor of each.
struct Resolution {
  const char* text;
  double factor;
};
inline constexpr Resolution kResolutions[] = {{"1280", 1.0}, {"1024", 0.8}, {"800", 0.625}};

// Writers of the picture groups; each creates its folders under `project`.
void WriteWarningSymbols(const std::filesystem::path& project);
void WriteKeyPictures(const std::filesystem::path& project);
void WriteBackground(const std::filesystem::path& project);

// Saves with Qt's BMP writer (24 bits a pixel for an opaque image); throws q42::Fault.
void SaveBmp(const QImage& image, const std::filesystem::path& path);
// Saves as a 32-bit bitmap that keeps the alpha channel; throws q42::Fault.
void SaveTransparentBmp(const QImage& image, const std::filesystem::path& path);

}  // namespace genpictures
