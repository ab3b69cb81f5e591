// Paints the picture of a Host into an image with Qt: the control's own
// background, then every visible element in design order, and over them the
// header (clock, alarm bar, report line) and the footer's eleven keys.
// One pixel is one screen pixel at the host's twips per pixel.
#pragma once

#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "view/Png.h"  // WritePng, for the renderer's callers

class QPainter;

namespace q42::host {
class Host;
class Model;
class SiteModel;
class PictureCache;
class IndexModel;
}  // namespace q42::host

namespace q42::view {

// Painting text needs a QGuiApplication. Makes one when there is none; with
// `offscreen`, or when there is no display, on Qt's offscreen platform. Also
// gives Qt a private runtime folder when it has none.
void EnsureGuiApplication(bool offscreen = true);
// Destroys what EnsureGuiApplication made, before the process ends: Qt's font
// handling leaks when its application outlives main. Nothing Qt may be in use.
void ReleaseGuiApplication();

// Drawn over the finished picture (the link's state, say). The renderer paints
// everything anew whenever the overlay's signature changes, and gives it every
// area it paints, so a partial repaint keeps what the overlay drew.
class Overlay {
 public:
  virtual ~Overlay() = default;
  virtual std::string Signature() const = 0;
  // Paints over `part` (the painter is clipped to it). `content` is where the
  // picture shows values (neither header nor footer), `header` the header (may be empty).
  virtual void Paint(QPainter& p, const QRect& part, const QRect& content, const QRect& header) const = 0;
  // True while it dims every value itself: the elements are not dimmed once more.
  virtual bool DimsAll() const { return false; }
};

class Renderer {
 public:
  explicit Renderer(host::Host& host);
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  ~Renderer();

  // Brings the picture up to date: everything the first time and whenever the
  // control's extent changed, otherwise only the areas that changed since the
  // last call (the host's changed element areas, the header when its clock,
  // alarm or report line moved on, a key whose pressed state changed).
  const QImage& Render();
  // Paints everything anew.
  const QImage& RenderFull();
  // The picture as last painted (empty before the first paint).
  const QImage& image() const { return image_; }
  // The area the last paint changed, in pixels: after a partial paint the boxes
  // around the pixels that differ from before it (empty when none do).
  const QRegion& lastPainted() const { return lastPainted_; }

  // Footer keys in image pixels: the key at a position (1 to 11; 0 for none)
  // and a key's rectangle (empty for a key number out of range or no footer).
  int KeyAt(QPoint position) const;
  QRect KeyRect(int key) const;
  // The key drawn pressed; 0 for none.
  void SetPressedKey(int key);
  int pressedKey() const { return pressed_; }

  // Called after every paint with the area it touched, whoever asked for it
  // (the window, a snapshot): a remote view sends on every changed pixel.
  void SetPaintedHook(std::function<void(const QRegion&)> hook) { paintedHook_ = std::move(hook); }
  // Null for none; the overlay outlives the renderer or is reset before it goes.
  void SetOverlay(const Overlay* overlay) { overlay_ = overlay; }
  // The header's clock shows the wall clock (ms since the epoch at the host's
  // time 0, local time) instead of the host's simulated date: time is real on a link.
  void SetWallClock(int64_t msAtHostZero) { wallClockAtZero_ = msAtHostZero; }
  // The header's bell blinks (500 ms on, 500 ms off on the host's clock) while
  // this answers true: while an alarm is unacknowledged. Null: it never blinks.
  void SetBellBlinks(std::function<bool()> blinks) { bellBlinks_ = std::move(blinks); }
  static constexpr int64_t kBellBlinkMs = 500;
  // A partial paint reports at most this many boxes around the pixels that
  // changed (the remote view sends more as one bounding box).
  static constexpr int kMostChangedBoxes = 24;

  uint64_t fullPaints() const { return fullPaints_; }
  uint64_t partialPaints() const { return partialPaints_; }

 private:
  QSize ControlSize() const;
  // Twips per pixel that text follows: a point is 20 twips.
  double TextTwips() const;
  QRect Pixels(float left, float top, float width, float height) const;
  QString HeaderSignature() const;
  bool BellShown() const;
  void Paint(const QRegion& region);
  void PaintElement(QPainter& p, const QRect& r, const host::Model& m, const QRegion& region);
  std::shared_ptr<const QImage> KeyPicture(const std::string& name);
  void PaintOverlay(QPainter& p, const QRegion& region, const host::SiteModel& site);
  // Elements showing a value that is not current: dimmed, hatched and marked.
  void PaintQuality(QPainter& p, const QRegion& region, const host::SiteModel& site);

  host::Host& host_;
  QImage image_;
  QRegion lastPainted_;
  QString headerShown_;
  int pressed_ = 0;
  int pressedShown_ = 0;
  bool painted_ = false;
  const Overlay* overlay_ = nullptr;
  std::optional<int64_t> wallClockAtZero_;
  std::function<bool()> bellBlinks_;
  std::string overlayShown_;
  uint64_t fullPaints_ = 0;
  uint64_t partialPaints_ = 0;
  // The footer's pictures are the host's drawing, not loads of the control:
  // they have a cache of their own and leave no trace in the host's log.
  std::unique_ptr<host::PictureCache> keyPictures_;
  std::map<std::string, std::filesystem::path> keyPaths_;
  std::function<void(const QRegion&)> paintedHook_;
};

// One line of text in `font` for a box `width` pixels wide: the font's size
// when it fits, else smaller down to `minPixels`, and past that the text cut
// with an ellipsis (`clipped`).
struct FittedLine {
  QFont font;
  QString text;
  bool clipped;
};
FittedLine FitLine(const QFont& font, const QString& text, int width, int minPixels);

// One line of `text` as a text element would draw it in a box `width` x
// `height` pixels at `twipsPerPixel`: its advance in the element's font (font
// class, else font size; a shrinking element's smallest) and the width the box
// leaves for it, both in pixels.
struct IndexLine {
  int advance = 0;
  int room = 0;
};
IndexLine MeasureIndexLine(const host::IndexModel& m, int width, int height, const std::string& text,
                           double twipsPerPixel);

// How an element showing a value that is not current is drawn over, at `r` (pixels).
void PaintNotCurrent(QPainter& p, const QRect& r);

// The header's date and time in `language`'s convention (a language code: de
// "31.12.2024", en "31 Dec 2024", ar "31/12/2024", others "2024-12-31"; the
// time "14:03:12" in all of them).
std::pair<QString, QString> HeaderClock(const QDateTime& at, const std::string& language);

// The one rule for numbers in a right-to-left text: each number (a sign, digits,
// and the separators between digits of a decimal, a date or a time) is its own
// left-to-right run, so "-32768" keeps its minus in front as in any other
// layout. Returns `text` with each such run isolated; left-to-right text is
// returned as it is.
QString NumbersLeftToRight(const QString& text);

// The countdown symbol the design embeds: 72 x 52 pixels, transparent around it.
const QImage& CountdownSymbolImage();

}  // namespace q42::view
