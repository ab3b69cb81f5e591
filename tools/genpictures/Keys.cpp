// Pictures the footer keys carry, and the empty picture. They are transparent
// around the pictogram, so the key colour that the status cycle sets (grey,
// yellow, red, green...) shows through; soft edges are blended for the grey key.
#include <QImage>
#include <QPainter>
#include <string>

#include "tools/genpictures/Drawing.h"
#include "tools/genpictures/Gif.h"

namespace genpictures {

namespace {

const QColor kKeyGrey(0xC0, 0xC0, 0xC0);
constexpr int kKeySize = 64;  // at 1280 pixels; other panels scale it

Ink KeyInk(QColor accent) {
  return Ink{.line = QColor(20, 20, 20),
             .body = QColor(244, 244, 244),
             .accent = accent,
             .mark = QColor(255, 255, 255)};
}

QImage KeyPicture(int size, Pictogram pictogram, QColor accent, bool crossed = false) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  const qreal pad = size * 0.06;
  DrawPictogram(p, pictogram, QRectF(pad, pad, size - 2 * pad, size - 2 * pad), KeyInk(accent));
  if (crossed) {
    // The line is not in order: a red cross over the line.
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(QColor(200, 0, 0), size * 0.11, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(size * 0.18, size * 0.18), QPointF(size * 0.82, size * 0.82));
    p.drawLine(QPointF(size * 0.82, size * 0.18), QPointF(size * 0.18, size * 0.82));
  }
  return image;
}

struct FooterKey {
  const char* file;  // under Footer/, as the control's INI file names it
  Pictogram pictogram;
  QColor accent;
};

}  // namespace

void WriteKeyPictures(const std::filesystem::path& project) {
  const std::filesystem::path standard = project / "standard";
  const std::filesystem::path navigator = project / "Navigator";
  const std::filesystem::path footer = project / "Footer";
  for (const auto& folder : {standard, navigator, footer}) std::filesystem::create_directories(folder);

  QImage empty(1, 1, QImage::Format_ARGB32);
  empty.fill(Qt::transparent);
  WriteGif(empty, standard / "empty.gif", QColor(0, 0, 0));

  const QColor red(210, 20, 20);
  const QColor green(30, 150, 60);
  const QColor blue(30, 110, 210);
  const QColor amber(240, 160, 0);
  for (const Resolution& res : kResolutions) {
    const int size = static_cast<int>(kKeySize * res.factor);
    const std::string suffix = std::string("_") + res.text + ".gif";
    WriteGif(KeyPicture(size, Pictogram::RejectStack, red), standard / ("F_Reject" + suffix), kKeyGrey);
    WriteGif(KeyPicture(size, Pictogram::Line, green), standard / ("LineDisplay" + suffix), kKeyGrey);
    WriteGif(KeyPicture(size, Pictogram::Line, green, true), standard / ("LineDisplayNotOk" + suffix),
             kKeyGrey);
    WriteGif(KeyPicture(size, Pictogram::Navigator, red), navigator / ("Navigator" + suffix), kKeyGrey);
  }

  const FooterKey keys[] = {
      {"Key01_Help.gif", Pictogram::Help, blue},
      {"Key02_Alarms.gif", Pictogram::Bell, amber},
      {"Key03_Brand.gif", Pictogram::Brand, blue},
      {"Key04_Reject.gif", Pictogram::RejectStack, red},
      {"Key05_Settings.gif", Pictogram::Gear, QColor(150, 160, 170)},
      {"Key06_Shift.gif", Pictogram::Chart, blue},
      {"Key07_Service.gif", Pictogram::Wrench, QColor(150, 160, 170)},
      {"Key08_Temperatures.gif", Pictogram::Temperature, red},
      {"Key09_Diagnosis.gif", Pictogram::Chip, green},
      {"Key10_Messages.gif", Pictogram::Messages, amber},
      {"Key11_Line.gif", Pictogram::Line, green},
  };
  for (const FooterKey& key : keys) {
    WriteGif(KeyPicture(kKeySize, key.pictogram, key.accent), footer / key.file, kKeyGrey);
  }
}

}  // namespace genpictures
