#include "view/Renderer.h"

#include <QDateTime>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QTextOption>
#include <QTimeZone>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/Host.h"
#include "host/Models.h"
#include "host/PictureCache.h"
#include "host/ProjectPaths.h"
#include "host/TextTables.h"
#include "platform/Fault.h"
#include "view/ChangedArea.h"

namespace q42::view {

using namespace q42::host;  // the runtime whose picture this draws

namespace {

constexpr int kMaxSide = 8192;  // an absurd control extent must not ask for gigabytes
constexpr double kDefaultTwips = 15;
constexpr int kMaxFontPixels = 1000;
constexpr const char* kDesignFont = "Lucida Sans Unicode";

void SubstituteFonts() {
  // The design's font is not installed here; DejaVu Sans covers Arabic too, and
  // naming it makes the fallback the same on every machine. Adding it again is a no-op.
  QFont::insertSubstitution(kDesignFont, "DejaVu Sans");
}

// Colours of the picture are 0x00BBGGRR: red is the low byte.
QColor Bgr(int32_t color) {
  const auto c = static_cast<uint32_t>(color);
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

QColor Mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() * (1 - t) + b.redF() * t),
                          static_cast<float>(a.greenF() * (1 - t) + b.greenF() * t),
                          static_cast<float>(a.blueF() * (1 - t) + b.blueF() * t));
}

// Black or white, whichever reads better on `back`.
QColor InkOn(const QColor& back) {
  const double luminance = 0.299 * back.redF() + 0.587 * back.greenF() + 0.114 * back.blueF();
  return luminance > 0.6 ? QColor(0, 0, 0) : QColor(255, 255, 255);
}

int ClampedRound(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6)));
}

// A point is 20 twips: text grows with the screen's twips per pixel like every
// other element (4/3 pixel a point at 15). Pixel sizes keep text the same size
// on every machine, whatever dpi its screen reports.
int PointsToPixels(double points, double twipsPerPixel) {
  return std::max(1, ClampedRound(points * 20.0 / twipsPerPixel));
}

// Below 8 points text is no longer read at a glance on a panel; 8 is also the
// smallest size start-up scales a font to.
constexpr double kLegiblePoints = 8;

QFont PanelFont(const char* family, bool bold, int pixelSize) {
  QFont font(QString::fromUtf8(family && *family ? family : kDesignFont));
  // Kept to a size a panel can show: a runaway font size must not make the
  // font engine draw glyphs metres high.
  font.setPixelSize(std::clamp(pixelSize, 1, kMaxFontPixels));
  font.setBold(bold);
  // Full hinting puts glyphs on whole pixels: without it, large glyphs come out a
  // shade different depending on what was drawn before, and a partial repaint
  // would not give the pixels of a full one.
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

QFont SansFont(int pixelSize, bool bold = false) {
  return PanelFont("DejaVu Sans", bold, pixelSize);
}

// "LSU26": the design font at 26 points. Anything else: no size.
int FontClassPoints(const std::string& fontClass) {
  if (fontClass.size() < 4) return 0;
  for (size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(fontClass[i])) != "LSU"[i]) return 0;
  }
  int n = 0;
  for (size_t i = 3; i < fontClass.size(); ++i) {
    const char c = fontClass[i];
    if (c < '0' || c > '9' || n > 10000) return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Draws `text` in `box`. Right-to-left text mirrors its alignment (the leading
// edge is the right one), left-to-right text keeps it exactly as given.
void DrawText(QPainter& p, const QRectF& box, const QString& given, Qt::Alignment horizontal,
              bool rightToLeft, bool centreVertically, bool wrap) {
  const QString text = rightToLeft ? NumbersLeftToRight(given) : given;
  QTextOption option;
  option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
  Qt::Alignment a = horizontal | (centreVertically ? Qt::AlignVCenter : Qt::AlignTop);
  if (!rightToLeft) a |= Qt::AlignAbsolute;
  option.setAlignment(a);
  option.setWrapMode(wrap ? QTextOption::WordWrap : QTextOption::NoWrap);
  p.drawText(box, text, option);
}

Qt::Alignment Horizontal(int alignment) {
  switch (alignment) {
    case 1: return Qt::AlignRight;
    case 2: return Qt::AlignHCenter;
    default: return Qt::AlignLeft;
  }
}

const QImage* ImageOf(const PictureRef& picture) {
  const HostPicture* p = AsHostPicture(picture);
  return p && p->image() && !p->image()->isNull() ? p->image().get() : nullptr;
}

// --- the element kinds ---

void DrawPictureBox(QPainter& p, const QRect& r, const PictureBoxModel& m) {
  p.fillRect(r, Bgr(m.backColor()));
  if (const QImage* image = ImageOf(m.picture())) p.drawImage(r.topLeft(), *image);
}

void DrawLabel(QPainter& p, const QRect& r, const LabelModel& m, double twipsPerPixel) {
  // Labels are transparent: only the caption is drawn, from the top as the toolkit does,
  // on one line: a number that wrapped or lost digits at the edge would read as another.
  const FittedLine line =
      FitLine(PanelFont(m.spec().fontName, m.spec().bold, PointsToPixels(m.fontSize(), twipsPerPixel)),
              QString::fromStdString(m.caption()), r.width(), PointsToPixels(kLegiblePoints, twipsPerPixel));
  p.setFont(line.font);
  p.setPen(Bgr(m.foreColor()));
  DrawText(p, r, line.text, Horizontal(m.alignment()), false, false, false);
}

void DrawImage(QPainter& p, const QRect& r, const ImageModel& m) {
  if (m.showsEmbedded()) {
    p.drawImage(r.topLeft(), CountdownSymbolImage());
  } else if (const QImage* image = ImageOf(m.picture())) {
    p.drawImage(r.topLeft(), *image);
  }
}

// ShapeSettingA and ShapeSettingB round the corners: the radii are A percent of
// the width and B percent of the height, so 0/0 is a sharp block, 24/26 a
// rounded block and 50/50 an ellipse (the tear-tape roll). Values are kept to 0..50.
void DrawFill(QPainter& p, const QRect& r, const FillModel& m) {
  const double a = std::clamp<int>(m.shapeSettingA(), 0, 50);
  const double b = std::clamp<int>(m.shapeSettingB(), 0, 50);
  const QColor colour = Bgr(m.fillColor());
  if (a == 0 || b == 0) {
    p.fillRect(r, colour);
    return;
  }
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  // Relative radii are percent of half the extent.
  p.drawRoundedRect(QRectF(r), 2 * a, 2 * b, Qt::RelativeSize);
}

// TextMode bits: 1 centres the text vertically, 2 centres it horizontally
// whatever the alignment (layout L1 stacks the unit under the centred speed),
// 4 shrinks the font until one line fits the width. The font class LSU<n> is the
// design font at n points; alignments 3 to 5 are 0 to 2 read right to left.
void DrawIndex(QPainter& p, const QRect& r, const IndexModel& m, double twipsPerPixel) {
  const QColor back = Bgr(m.textBackColor());
  p.fillRect(r, back);
  const QString text = QString::fromStdString(m.text());
  if (text.isEmpty()) return;
  const int points = FontClassPoints(m.fontClass());
  const int pixels = PointsToPixels(points > 0 ? points : m.fontSize(), twipsPerPixel);
  const int mode = m.textMode();
  const double inset = std::max(2, r.height() / 10);
  const QRectF box = QRectF(r).adjusted(inset, 0, -inset, 0);
  QFont font = PanelFont(m.spec().fontName, m.spec().bold, pixels);
  QString shown = text;
  if (mode & 4) {
    const FittedLine line =
        FitLine(font, text, static_cast<int>(box.width()), PointsToPixels(kLegiblePoints, twipsPerPixel));
    font = line.font;
    shown = line.text;
  }
  p.setFont(font);
  p.setPen(InkOn(back));
  const int alignment = m.alignment();
  const bool rightToLeft = alignment >= 3;
  const Qt::Alignment horizontal = (mode & 2) ? Qt::AlignHCenter : Horizontal(alignment % 3);
  DrawText(p, box, shown, horizontal, rightToLeft, (mode & 1) != 0, !(mode & 4));
}

void DrawKeyElement(QPainter& p, const QRect& r, const Model& m) {
  p.setPen(QColor(40, 40, 40));
  p.setBrush(QColor(192, 192, 192));
  p.drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
  p.setFont(SansFont(std::max(8, r.height() / 6)));
  p.setPen(Qt::black);
  p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap,
             QString::fromUtf8(m.spec().keyText) + "\n" + QString::number(m.spec().keyNumber));
}

void DrawLanguageSelect(QPainter& p, const QRect& r, const std::string& code) {
  p.fillRect(r, QColor(60, 60, 60));
  p.setFont(SansFont(std::max(8, r.height() / 2), true));
  p.setPen(Qt::white);
  p.drawText(r, Qt::AlignCenter, QString::fromStdString(code).toUpper());
}

// --- header ---

void DrawBell(QPainter& p, const QRectF& b, const QColor& colour) {
  const double x = b.left(), y = b.top(), w = b.width(), h = b.height();
  QPainterPath dome;
  dome.moveTo(x + w * 0.5, y + h * 0.06);
  dome.cubicTo(x + w * 0.20, y + h * 0.06, x + w * 0.22, y + h * 0.42, x + w * 0.18, y + h * 0.62);
  dome.lineTo(x + w * 0.05, y + h * 0.78);
  dome.lineTo(x + w * 0.95, y + h * 0.78);
  dome.lineTo(x + w * 0.82, y + h * 0.62);
  dome.cubicTo(x + w * 0.78, y + h * 0.42, x + w * 0.80, y + h * 0.06, x + w * 0.5, y + h * 0.06);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPath(dome);
  p.drawEllipse(QPointF(x + w * 0.5, y + h * 0.86), w * 0.11, h * 0.10);
}

QString ReportLine(const ReportRecord& r) {
  const QString number = std::floor(r.number) == r.number && std::abs(r.number) < 1e15
                             ? QString::number(static_cast<qlonglong>(r.number))
                             : QString::number(r.number);
  // The procedure first: it survives when a long description is cut short.
  return QString("%1: %2 %3")
      .arg(QString::fromStdString(r.procedure), number, QString::fromStdString(r.description));
}

QDateTime ClockAt(int64_t nowMs) {
  // The host's clock starts at 2024-01-01 00:00 (the date its change events carry).
  static const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());
  return start.addMSecs(nowMs);
}

void DrawHeader(QPainter& p, const QRect& r, bool alarm, bool bell, int64_t nowMs,
                std::optional<int64_t> wallClockAtZero, const std::vector<ReportRecord>& reports,
                const std::string& language) {
  p.fillRect(r, QColor(28, 32, 38));
  p.fillRect(QRect(r.left(), r.bottom() - 1, r.width(), 2), QColor(70, 80, 92));
  const int pad = std::max(2, r.height() / 10);
  const QRect inner = r.adjusted(pad, pad, -pad, -pad);
  if (inner.isEmpty()) return;

  int left = inner.left();
  if (alarm) {
    // An event is pending: a red bar with a bell at the header's leading end.
    const QRect bar(inner.left(), inner.top(), std::max(inner.height(), inner.width() / 5), inner.height());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 24, 24));
    p.drawRoundedRect(QRectF(bar), pad, pad);
    const double side = bar.height() * 0.75;
    if (bell) {
      DrawBell(
          p, QRectF(bar.left() + (bar.width() - side) / 2, bar.top() + (bar.height() - side) / 2, side, side),
          QColor(255, 255, 255));
    }
    left = bar.right() + 2 * pad;
  }

  const QDateTime clock =
      wallClockAtZero ? QDateTime::fromMSecsSinceEpoch(*wallClockAtZero + nowMs) : ClockAt(nowMs);
  const QFont clockFont = SansFont(std::max(8, inner.height() * 3 / 8), true);
  p.setFont(clockFont);
  p.setPen(QColor(235, 238, 242));
  const auto [date, time] = HeaderClock(clock, language);
  const QFontMetrics clockMetrics(clockFont);
  const int clockWidth =
      std::max(clockMetrics.horizontalAdvance("00.00.00000"), clockMetrics.horizontalAdvance(date)) + pad;
  const QRect clockBox(inner.right() - clockWidth, inner.top(), clockWidth, inner.height());
  p.drawText(clockBox, Qt::AlignRight | Qt::AlignTop | Qt::AlignAbsolute, date);
  p.drawText(clockBox, Qt::AlignRight | Qt::AlignBottom | Qt::AlignAbsolute, time);

  if (!reports.empty()) {
    // The error reporter shows its latest message as one small line.
    const QRect line(left, inner.top(), clockBox.left() - pad - left, inner.height());
    if (line.width() > 0) {
      const QFont font = SansFont(std::max(8, inner.height() / 4));
      p.setFont(font);
      p.setPen(QColor(255, 176, 64));
      const QString text =
          QFontMetrics(font).elidedText(ReportLine(reports.back()), Qt::ElideRight, line.width());
      p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::AlignAbsolute, text);
    }
  }
}

// --- footer ---

QRect KeyRectIn(const QRect& footer, int key) {
  if (key < 1 || key > FooterModel::kKeys || footer.isEmpty()) return {};
  const double gap = std::max(2.0, footer.width() / 160.0);
  const double width = (footer.width() - gap * (FooterModel::kKeys + 1)) / FooterModel::kKeys;
  if (width < 1) return {};
  const double x = footer.left() + gap + (key - 1) * (width + gap);
  const int x0 = ClampedRound(x), x1 = ClampedRound(x + width);
  const int y0 = ClampedRound(footer.top() + gap), y1 = ClampedRound(footer.top() + footer.height() - gap);
  return QRect(x0, y0, x1 - x0, y1 - y0);
}

// `image` at `alpha` of 255, worked out here in whole numbers: Qt's own
// opacity blends with the processor's vector units, and x86-64 and arm64
// round those differently, where the panel must look the same on both.
QImage Faded(const QImage& image, int alpha) {
  QImage faded = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < faded.height(); ++y) {
    uchar* row = faded.scanLine(y);
    for (int i = 0; i < faded.width() * 4; ++i) row[i] = static_cast<uchar>((row[i] * alpha + 127) / 255);
  }
  return faded;
}

void DrawKey(QPainter& p, const QRect& r, int number, const FooterKeyState& key, const QImage* picture,
             bool pressed) {
  QColor face = Bgr(key.color);
  if (!key.active) face = Mix(face, QColor(96, 96, 96), 0.55);  // greyed: not available
  if (pressed) face = face.darker(130);
  const double radius = std::max(2.0, r.height() / 14.0);
  const QRectF body = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(face.darker(190), 1));
  p.setBrush(face);
  p.drawRoundedRect(body, radius, radius);
  // A bevel: lit from the top left, sunk when pressed.
  const QColor light = Mix(face, Qt::white, 0.45), dark = face.darker(150);
  const QRectF bevel = body.adjusted(1.5, 1.5, -1.5, -1.5);
  p.setPen(QPen(pressed ? dark : light, 1.5));
  p.drawLine(bevel.topLeft() + QPointF(radius, 0), bevel.topRight() - QPointF(radius, 0));
  p.drawLine(bevel.topLeft() + QPointF(0, radius), bevel.bottomLeft() - QPointF(0, radius));
  p.setPen(QPen(pressed ? light : dark, 1.5));
  p.drawLine(bevel.bottomLeft() + QPointF(radius, 0), bevel.bottomRight() - QPointF(radius, 0));
  p.drawLine(bevel.topRight() + QPointF(0, radius), bevel.bottomRight() - QPointF(0, radius));

  const QPoint shift = pressed ? QPoint(1, 1) : QPoint(0, 0);
  if (picture) {
    const QRect room = r.adjusted(r.width() / 10, r.height() / 10, -r.width() / 10, -r.height() / 10);
    QSize size = picture->size();
    if (size.width() > room.width() || size.height() > room.height()) {
      size.scale(room.size(), Qt::KeepAspectRatio);
    }
    const QRect target(room.center() - QPoint(size.width() / 2, size.height() / 2) + shift, size);
    if (key.active) {
      p.drawImage(target, *picture);
    } else {
      p.drawImage(target, Faded(*picture, 89));  // greyed: about a third
    }
  }
  // The key's number, small in its corner.
  const int pixels = std::max(8, r.height() / 7);
  p.setFont(SansFont(pixels, true));
  QColor ink = InkOn(face);
  if (!key.active) ink = Mix(ink, face, 0.5);
  p.setPen(ink);
  p.drawText(r.adjusted(pixels / 2, pixels / 3, 0, 0).translated(shift),
             Qt::AlignLeft | Qt::AlignTop | Qt::AlignAbsolute, QString("F%1").arg(number));
}

// --- what stays the same from frame to frame ---
//
// Kept per thread (a painter's objects belong to one) and by what they are
// made of, so every renderer finds them and a change of any input makes anew.

const QColor kFooterBack(36, 38, 42);
constexpr qint64 kMaxBackdropPixels = qint64{4096} * 4096;  // beyond, the frame is filled as it goes

void PrepareTo(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// The control's colour with its background picture over it, as one opaque
// image: a repaint copies its pixels instead of filling and blending every one.
const QImage* Backdrop(const QSize& size, int32_t color, const QImage* picture) {
  struct Kept {
    QSize size;
    int32_t color = 0;
    qint64 picture = 0;
    QImage image;
  };
  thread_local Kept kept;
  if (qint64{size.width()} * size.height() > kMaxBackdropPixels) return nullptr;
  const qint64 key = picture ? picture->cacheKey() : 0;
  if (kept.image.isNull() || kept.size != size || kept.color != color || kept.picture != key) {
    // An opaque picture of the panel's size is the backdrop already: shared,
    // not filled, blended and copied into 5 MB of fresh pages.
    if (picture && picture->format() == QImage::Format_RGB32 && picture->size() == size) {
      kept = {size, color, key, *picture};
      return &kept.image;
    }
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) return nullptr;
    image.fill(Bgr(color));
    if (picture) {
      QPainter p(&image);
      PrepareTo(p);
      p.drawImage(QPoint(0, 0), *picture);
    }
    kept = {size, color, key, std::move(image)};
  }
  return &kept.image;
}

// A footer key as drawn on the footer, by everything its look depends on:
// bevels, rounded corners, a scaled picture and a label cost more than copying
// it. (Drawn away from its place, its antialiased corners can come out a shade
// apart, never between a partial and a full paint.)
struct KeyTileEntry {
  QSize size;
  int number;
  bool active;
  int32_t color;
  qint64 picture;
  bool pressed;
  QImage image;
};
thread_local std::vector<KeyTileEntry> keyTiles;

const QImage& KeyTile(const QSize& size, int number, const FooterKeyState& key, const QImage* picture,
                      bool pressed) {
  const qint64 pictureKey = picture ? picture->cacheKey() : 0;
  for (const KeyTileEntry& t : keyTiles) {
    if (t.size == size && t.number == number && t.active == key.active && t.color == key.color &&
        t.picture == pictureKey && t.pressed == pressed)
      return t.image;
  }
  if (keyTiles.size() >= 64) keyTiles.clear();  // colours come and go; the keys in use come back at once
  QImage image(size, QImage::Format_RGB32);
  image.fill(kFooterBack);
  {
    QPainter p(&image);
    PrepareTo(p);
    DrawKey(p, QRect(QPoint(0, 0), size), number, key, picture, pressed);
  }
  keyTiles.push_back({size, number, key.active, key.color, pictureKey, pressed, std::move(image)});
  return keyTiles.back().image;
}

// A text element (opaque: its colour, then its text) as drawn, by what it
// shows: laying out and shaping its text costs more than copying it.
struct IndexTileEntry {
  QSize size;
  std::string text;
  int32_t back;
  std::string fontClass;
  float fontSize;
  int32_t mode;
  int16_t alignment;
  std::string fontName;  // the design's font and weight
  bool bold;
  double twipsPerPixel;
  QImage image;
};
thread_local std::vector<IndexTileEntry> indexTiles;

const QImage& IndexTile(const QSize& size, const IndexModel& m, double twipsPerPixel) {
  std::string text = m.text();
  for (const IndexTileEntry& t : indexTiles) {
    if (t.size == size && t.text == text && t.back == m.textBackColor() && t.fontClass == m.fontClass() &&
        t.twipsPerPixel == twipsPerPixel && t.fontSize == m.fontSize() && t.mode == m.textMode() &&
        t.alignment == m.alignment() && t.bold == m.spec().bold &&
        t.fontName == (m.spec().fontName ? m.spec().fontName : ""))
      return t.image;
  }
  if (indexTiles.size() >= 64) indexTiles.clear();  // warning texts come and go
  QImage image(size, QImage::Format_RGB32);
  {
    QPainter p(&image);
    PrepareTo(p);
    DrawIndex(p, QRect(QPoint(0, 0), size), m, twipsPerPixel);
  }
  indexTiles.push_back({size, std::move(text), m.textBackColor(), m.fontClass(), m.fontSize(), m.textMode(),
                        m.alignment(), m.spec().fontName ? m.spec().fontName : "", m.spec().bold,
                        twipsPerPixel, std::move(image)});
  return indexTiles.back().image;
}

}  // namespace

std::pair<QString, QString> HeaderClock(const QDateTime& at, const std::string& language) {
  // The machine's time is on a 24-hour clock in every language; the date as the language writes it.
  // Months by name are English in any locale, so English gets an unambiguous date (not 01/02).
  const char* date = language == "de"   ? "dd.MM.yyyy"
                     : language == "en" ? "d MMM yyyy"
                     : language == "ar" ? "dd/MM/yyyy"
                                        : "yyyy-MM-dd";
  return {at.toString(QString::fromLatin1(date)), at.toString(QStringLiteral("HH:mm:ss"))};
}

QString NumbersLeftToRight(const QString& text) {
  const auto digit = [&](qsizetype i) { return i >= 0 && i < text.size() && text[i].isDigit(); };
  const auto sign = [](QChar c) { return c == '-' || c == '+' || c == QChar(0x2212); };
  const auto separator = [](QChar c) { return c == '.' || c == ',' || c == ':' || c == '/'; };
  QString out;
  out.reserve(text.size() + 8);
  for (qsizetype i = 0; i < text.size();) {
    const bool signed_ = sign(text[i]) && digit(i + 1);
    if (!signed_ && !text[i].isDigit()) {
      out += text[i++];
      continue;
    }
    qsizetype end = i + (signed_ ? 1 : 0);
    while (digit(end) || (end < text.size() && separator(text[end]) && digit(end - 1) && digit(end + 1)))
      ++end;
    out += QChar(0x2066);  // left-to-right isolate
    out += text.mid(i, end - i);
    out += QChar(0x2069);  // pop directional isolate
    i = end;
  }
  return out;
}

FittedLine FitLine(const QFont& font, const QString& text, int width, int minPixels) {
  FittedLine line{font, text, false};
  int pixels = font.pixelSize();
  int advance = QFontMetrics(line.font).horizontalAdvance(text);
  if (advance <= width || pixels <= minPixels) {
    if (advance > width) line.clipped = true;
  } else {
    // Straight to about the size that fits, then down a pixel at a time (hinting
    // does not scale advances exactly).
    pixels = std::max(minPixels, std::min(pixels - 1, pixels * std::max(width, 0) / std::max(advance, 1)));
    line.font.setPixelSize(pixels);
    while ((advance = QFontMetrics(line.font).horizontalAdvance(text)) > width && pixels > minPixels)
      line.font.setPixelSize(--pixels);
    line.clipped = advance > width;
  }
  if (line.clipped) {
    // Past the legible minimum the text is cut, and the cut is shown: an
    // ellipsis where the rest would be, never fewer digits passing for a number.
    line.text = QFontMetrics(line.font).elidedText(text, Qt::ElideRight, std::max(width, 0));
    if (line.text.isEmpty()) line.text = QString(QChar(0x2026));
  }
  return line;
}

IndexLine MeasureIndexLine(const IndexModel& m, int width, int height, const std::string& text,
                           double twipsPerPixel) {
  const int points = FontClassPoints(m.fontClass());
  const int pixels = PointsToPixels(points > 0 ? points : m.fontSize(), twipsPerPixel);
  QFont font = PanelFont(m.spec().fontName, m.spec().bold, pixels);
  // A shrinking element fits down to the legible size before it cuts.
  if (m.textMode() & 4) font.setPixelSize(std::min(pixels, PointsToPixels(kLegiblePoints, twipsPerPixel)));
  const int inset = std::max(2, height / 10);
  return {QFontMetrics(font).horizontalAdvance(QString::fromStdString(text)), std::max(0, width - 2 * inset)};
}

// --- the countdown symbol ---

const QImage& CountdownSymbolImage() {
  static const QImage symbol = [] {
    // As a GIF would have it: one transparent colour, every other pixel opaque
    // (no antialiasing), white glass and frame, orange sand and arrows.
    QImage image(72, 52, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor white(255, 255, 255), orange(255, 140, 0);
    // Frame of the hourglass.
    p.fillRect(QRect(22, 3, 28, 4), white);
    p.fillRect(QRect(22, 45, 28, 4), white);
    QPolygon glass;
    glass << QPoint(25, 7) << QPoint(47, 7) << QPoint(38, 26) << QPoint(47, 45) << QPoint(25, 45)
          << QPoint(34, 26);
    p.setPen(QPen(white, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(glass);
    // Sand: what is left above, the pile below and the stream between.
    p.setPen(Qt::NoPen);
    p.setBrush(orange);
    QPolygon top;
    top << QPoint(30, 14) << QPoint(42, 14) << QPoint(37, 24) << QPoint(35, 24);
    p.drawPolygon(top);
    QPolygon pile;
    pile << QPoint(28, 43) << QPoint(44, 43) << QPoint(36, 34);
    p.drawPolygon(pile);
    p.fillRect(QRect(35, 24, 2, 11), orange);
    // Two arrows turning round the glass: the brand change comes round.
    p.setPen(QPen(orange, 3));
    p.drawArc(QRect(4, 8, 20, 36), 100 * 16, 160 * 16);
    p.drawArc(QRect(48, 8, 20, 36), -80 * 16, 160 * 16);
    p.setPen(Qt::NoPen);
    QPolygon left;
    left << QPoint(17, 2) << QPoint(17, 14) << QPoint(9, 8);
    p.drawPolygon(left);
    QPolygon right;
    right << QPoint(55, 38) << QPoint(55, 50) << QPoint(63, 44);
    p.drawPolygon(right);
    return image;
  }();
  return symbol;
}

// --- the application ---

namespace {
// The application and runtime folder EnsureGuiApplication made, if it did.
QGuiApplication* ownApplication = nullptr;
QTemporaryDir* ownRuntime = nullptr;
}  // namespace

void EnsureGuiApplication(bool offscreen) {
  if (QGuiApplication::instance()) {
    SubstituteFonts();
    return;
  }
  const bool noDisplay =
      qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  if ((offscreen || noDisplay) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && !ownRuntime) {
    // Qt wants a private runtime folder (mode 700).
    // Named with the process id, so a copy left by a crash is removed at the next start (app/ScratchFolder).
    ownRuntime = new QTemporaryDir(QDir::tempPath() + "/q42-runtime-" +
                                   QString::number(QCoreApplication::applicationPid()) + "-XXXXXX");
    if (ownRuntime->isValid()) qputenv("XDG_RUNTIME_DIR", ownRuntime->path().toLocal8Bit());
  }
  static int argc = 1;
  static char name[] = "mainpicture";
  static char* argv[] = {name, nullptr};
  ownApplication = new QGuiApplication(argc, argv);
  SubstituteFonts();
}

void ReleaseGuiApplication() {
  delete ownApplication;
  ownApplication = nullptr;
  if (ownRuntime) {
    qunsetenv("XDG_RUNTIME_DIR");
    delete ownRuntime;
    ownRuntime = nullptr;
  }
}

// --- the renderer ---

Renderer::Renderer(Host& host) : host_(host), keyPictures_(std::make_unique<PictureCache>()) {
  SubstituteFonts();
}

Renderer::~Renderer() = default;

double Renderer::TextTwips() const {
  const HostOptions& o = host_.options();
  return o.twipsPerPixelY > 0 ? o.twipsPerPixelY : kDefaultTwips;
}

QSize Renderer::ControlSize() const {
  const HostOptions& o = host_.options();
  const double tx = o.twipsPerPixelX > 0 ? o.twipsPerPixelX : kDefaultTwips;
  const double ty = o.twipsPerPixelY > 0 ? o.twipsPerPixelY : kDefaultTwips;
  const int w = std::clamp(ClampedRound(host_.ControlWidth() / tx), 1, kMaxSide);
  const int h = std::clamp(ClampedRound(host_.ControlHeight() / ty), 1, kMaxSide);
  return {w, h};
}

QRect Renderer::Pixels(float left, float top, float width, float height) const {
  const HostOptions& o = host_.options();
  const double tx = o.twipsPerPixelX > 0 ? o.twipsPerPixelX : kDefaultTwips;
  const double ty = o.twipsPerPixelY > 0 ? o.twipsPerPixelY : kDefaultTwips;
  const int x0 = ClampedRound(left / tx), y0 = ClampedRound(top / ty);
  const int x1 = ClampedRound((static_cast<double>(left) + width) / tx);
  const int y1 = ClampedRound((static_cast<double>(top) + height) / ty);
  return QRect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
}

QString Renderer::HeaderSignature() const {
  const SiteModel* site = host_.Site();
  const bool alarm = site && site->header() && site->header()->alarmPending();
  const auto& reports = host_.Reports();
  return QString("%1|%2|%3|%4").arg(host_.Now() / 1000).arg(alarm).arg(reports.size()).arg(BellShown());
}

bool Renderer::BellShown() const {
  // Blinking: shown in the first half of each second of the host's clock, as long as it blinks.
  return !(bellBlinks_ && bellBlinks_()) || (host_.Now() / kBellBlinkMs) % 2 == 0;
}

void Renderer::SetPressedKey(int key) {
  pressed_ = key >= 1 && key <= FooterModel::kKeys ? key : 0;
}

QRect Renderer::KeyRect(int key) const {
  const SiteModel* site = host_.Site();
  if (!site || !site->footer() || !site->footer()->visible()) return {};
  const FooterModel& f = *site->footer();
  return KeyRectIn(Pixels(f.left(), f.top(), f.width(), f.height()), key);
}

int Renderer::KeyAt(QPoint position) const {
  for (int k = 1; k <= FooterModel::kKeys; ++k) {
    if (KeyRect(k).contains(position)) return k;
  }
  return 0;
}

std::shared_ptr<const QImage> Renderer::KeyPicture(const std::string& name) {
  if (name.empty()) return nullptr;
  try {
    auto it = keyPaths_.find(name);
    if (it == keyPaths_.end())
      it = keyPaths_.emplace(name, ResolveInProject(host_.options().project, name)).first;
    return keyPictures_->Load(it->second);
  } catch (const Fault&) {
    return nullptr;  // a key without its picture shows its colour only
  }
}

const QImage& Renderer::RenderFull() {
  host_.TakeDirtyRects();
  const QSize size = ControlSize();
  if (image_.size() != size) image_ = QImage(size, QImage::Format_RGB32);
  if (image_.isNull()) return image_;
  Paint(QRegion(image_.rect()));
  painted_ = true;
  ++fullPaints_;
  if (paintedHook_) paintedHook_(lastPainted_);
  return image_;
}

const QImage& Renderer::Render() {
  if (!painted_ || image_.size() != ControlSize() || (overlay_ && overlay_->Signature() != overlayShown_))
    return RenderFull();
  const HostOptions& o = host_.options();
  const double tx = o.twipsPerPixelX > 0 ? o.twipsPerPixelX : kDefaultTwips;
  const double ty = o.twipsPerPixelY > 0 ? o.twipsPerPixelY : kDefaultTwips;
  QRegion region;
  for (const auto& r : host_.TakeDirtyRects()) {
    // Outwards to whole pixels: every element touching the area is painted again.
    const int x0 = ClampedRound(std::floor(r[0] / tx)), y0 = ClampedRound(std::floor(r[1] / ty));
    const int x1 = ClampedRound(std::ceil((static_cast<double>(r[0]) + r[2]) / tx));
    const int y1 = ClampedRound(std::ceil((static_cast<double>(r[1]) + r[3]) / ty));
    region += QRect(x0, y0, x1 - x0, y1 - y0);
  }
  if (HeaderSignature() != headerShown_) {
    if (const SiteModel* site = host_.Site(); site && site->header()) {
      const HeaderModel& h = *site->header();
      region += Pixels(h.left(), h.top(), h.width(), h.height());
    }
  }
  if (pressed_ != pressedShown_) {
    region += KeyRect(pressed_);
    region += KeyRect(pressedShown_);
  }
  region &= QRegion(image_.rect());
  if (region.isEmpty()) {
    lastPainted_ = QRegion();
    return image_;
  }
  ChangedArea before;
  before.Keep(image_, region);
  Paint(region);
  // Only where pixels differ goes on: a value painted again as it was, or the header
  // repainted for its clock's digits, costs the viewers what changed on the screen.
  lastPainted_ = before.Changed(image_, kMostChangedBoxes);
  ++partialPaints_;
  if (paintedHook_) paintedHook_(lastPainted_);
  return image_;
}

void Renderer::Paint(const QRegion& region) {
  lastPainted_ = region;
  headerShown_ = HeaderSignature();
  pressedShown_ = pressed_;
  QPainter p(&image_);
  PrepareTo(p);

  // Clipped to one rectangle at a time: Qt rasterises text a little differently
  // under a clip of several rectangles, and a partial repaint has to give the
  // very pixels of a full one.
  const SiteModel* site = host_.Site();
  const QImage* backdrop = nullptr;
  if (site) {
    const ContainerModel& control = site->container();
    backdrop = Backdrop(image_.size(), control.backColor(), ImageOf(control.picture()));
  }
  for (const QRect& part : region) {
    if (backdrop) {
      p.drawImage(part, *backdrop, part);
      continue;
    }
    p.setClipRect(part);
    if (!site) {
      p.fillRect(part, Qt::black);
      continue;
    }
    const ContainerModel& control = site->container();
    p.fillRect(part, Bgr(control.backColor()));
    if (const QImage* picture = ImageOf(control.picture())) p.drawImage(QPoint(0, 0), *picture);
  }
  if (!site) return;

  // The header and the footer are windows of their own on the panel: they stay
  // above the picture's elements (a machine element placed beyond the shrunken
  // frame of a small panel goes under the footer), so they are painted last.
  for (const bool frame : {false, true}) {
    for (const auto& owned : site->models()) {
      const Model& m = *owned;
      const bool isFrame = m.kind() == ElementKind::Header || m.kind() == ElementKind::Footer;
      if (isFrame != frame || !m.drawn() || !m.visible()) continue;
      const QRect r = Pixels(m.left(), m.top(), m.width(), m.height());
      if (r.isEmpty() || !region.intersects(r)) continue;
      for (const QRect& part : region& QRegion(r)) {
        p.save();
        p.setClipRect(part);
        PaintElement(p, r, m, QRegion(part));
        p.restore();
      }
    }
  }
  PaintQuality(p, region, *site);
  if (overlay_) PaintOverlay(p, region, *site);
}

void Renderer::PaintQuality(QPainter& p, const QRegion& region, const SiteModel& site) {
  if (overlay_ && overlay_->DimsAll()) return;
  for (const auto& owned : site.models()) {
    const Model& m = *owned;
    if (!m.drawn() || !m.visible() || m.kind() == ElementKind::Header || m.kind() == ElementKind::Footer)
      continue;
    const QRect r = Pixels(m.left(), m.top(), m.width(), m.height());
    if (r.isEmpty() || !region.intersects(r) || !host_.ElementQuality(&m)) continue;
    for (const QRect& part : region& QRegion(r)) {
      p.save();
      p.setClipRect(part);
      PaintNotCurrent(p, r);
      p.restore();
    }
  }
}

void PaintNotCurrent(QPainter& p, const QRect& r) {
  // Dimmed and hatched as a lost link's values, readable and plainly not live.
  p.fillRect(r, QColor(40, 40, 40, 110));
  p.setBrushOrigin(0, 0);
  p.fillRect(r, QBrush(QColor(255, 255, 255, 70), Qt::BDiagPattern));
  // A small mark in the top corner, so a single dimmed value is seen at a glance.
  const int side = std::clamp(std::min(r.width(), r.height()) / 3, 4, 12);
  const QPointF corner(r.right() + 1, r.top());
  const QPointF triangle[3] = {corner, corner - QPointF(side, 0), corner + QPointF(0, side)};
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(230, 150, 0));
  p.setRenderHint(QPainter::Antialiasing, false);
  p.drawPolygon(triangle, 3);
}

void Renderer::PaintOverlay(QPainter& p, const QRegion& region, const SiteModel& site) {
  overlayShown_ = overlay_->Signature();
  QRegion content(image_.rect());
  QRect header;
  if (const HeaderModel* h = site.header(); h && h->visible()) {
    header = Pixels(h->left(), h->top(), h->width(), h->height());
    content -= header;
  }
  if (const FooterModel* f = site.footer(); f && f->visible())
    content -= Pixels(f->left(), f->top(), f->width(), f->height());
  const QRect values = content.boundingRect();
  for (const QRect& part : region) {
    p.save();
    p.setClipRect(part);
    overlay_->Paint(p, part, values, header);
    p.restore();
  }
}

void Renderer::PaintElement(QPainter& p, const QRect& r, const Model& m, const QRegion& region) {
  switch (m.kind()) {
    case ElementKind::PictureBox: DrawPictureBox(p, r, static_cast<const PictureBoxModel&>(m)); break;
    case ElementKind::Label: DrawLabel(p, r, static_cast<const LabelModel&>(m), TextTwips()); break;
    case ElementKind::Image: DrawImage(p, r, static_cast<const ImageModel&>(m)); break;
    case ElementKind::Fill: DrawFill(p, r, static_cast<const FillModel&>(m)); break;
    case ElementKind::Index:
      p.drawImage(r.topLeft(), IndexTile(r.size(), static_cast<const IndexModel&>(m), TextTwips()));
      break;
    case ElementKind::Key: DrawKeyElement(p, r, m); break;
    case ElementKind::LangSelect: DrawLanguageSelect(p, r, host_.Texts().code()); break;
    case ElementKind::Header:
      DrawHeader(p, r, static_cast<const HeaderModel&>(m).alarmPending(), BellShown(), host_.Now(),
                 wallClockAtZero_, host_.Reports(), host_.Texts().code());
      break;
    case ElementKind::Footer: {
      const auto& f = static_cast<const FooterModel&>(m);
      p.fillRect(r, kFooterBack);
      for (int k = 1; k <= FooterModel::kKeys; ++k) {
        const QRect key = KeyRectIn(r, k);
        if (key.isEmpty() || !region.intersects(key)) continue;
        const auto& state = f.keys()[static_cast<size_t>(k)];
        const std::shared_ptr<const QImage> picture = KeyPicture(state.picture);
        p.drawImage(key.topLeft(),
                    KeyTile(key.size(), k, state, picture && !picture->isNull() ? picture.get() : nullptr,
                            k == pressed_));
      }
      break;
    }
    case ElementKind::Timer:
    case ElementKind::VarServer: break;
  }
}

}  // namespace q42::view
