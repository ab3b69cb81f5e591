/*
 * Shows the renderer's picture in a window, or in its place an alarm screen or a plain named
 * screen, with any open message box on top. Layout, painting and hit tests work in picture
 * coordinates; mouse positions pass through ToPicture first, and paintEvent sets the painter up to
 * match. Press only remembers what was pressed, and Release acts on it, both asking in the same
 * order: message, alarm screen, plain screen, footer keys. The host reaches the window through two
 * callbacks, which live from the constructor to the destructor. Refresh renders the picture again
 * and asks for as little repainting as the change needs.
 */
#include "view/Panel.h"

#include <QEventLoop>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "host/Host.h"
#include "host/Models.h"
#include "host/TextTables.h"
#include "view/Renderer.h"

namespace q42::view {

using namespace q42::host;  // the runtime whose picture this draws

namespace {

// Sizes come from divided heights, so a tiny panel could ask for a pixel size of zero, which Qt
// does not accept; 8 is the floor.
QFont Sans(int pixelSize, bool bold) {
  QFont font("DejaVu Sans");
  font.setPixelSize(std::max(8, pixelSize));
  font.setBold(bold);
  return font;
}

// The plain screen's words in the panel's language.
struct ScreenWords {
  QString screen;  // "%1" is the screen number
  QString back;
};

// Any code other than "de" and "ar" gets the English words.
ScreenWords WordsFor(const std::string& language) {
  if (language == "de") return {"Bild %1", QString::fromUtf8("Zurück zum Hauptbild")};
  if (language == "ar") {
    return {QString::fromUtf8("الشاشة %1"), QString::fromUtf8("العودة إلى الصورة الرئيسية")};
  }
  return {"Screen %1", "Back to the main picture"};
}

void DrawButton(QPainter& p, const QRect& r, const QString& text, bool pressed) {
  const QColor face = pressed ? QColor(150, 150, 150) : QColor(200, 200, 200);
  p.setPen(QPen(QColor(60, 60, 60), 1));
  p.setBrush(face);
  // The half-pixel inset puts the one-pixel outline on whole pixels and keeps it inside the
  // rectangle.
  p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.setPen(Qt::black);
  p.setFont(Sans(r.height() * 2 / 5, true));
  p.drawText(r, Qt::AlignCenter, text);
}

}  // namespace

// Painting and hit testing both take the key's place from here, so they cannot drift apart. A
// 1280x1024 picture gives a key of 512x85 at (384, 726).
QRect PlainScreenBackKey(QSize size) {
  const int w = std::min(size.width() * 2 / 5, 520), h = std::max(40, size.height() / 12);
  return QRect((size.width() - w) / 2, size.height() * 3 / 4 - h / 2, w, h);
}

void PaintPlainScreen(QPainter& p, QSize size, const std::string& language, int32_t screen,
                      bool backPressed) {
  const ScreenWords words = WordsFor(language);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  const int height = size.height();
  p.fillRect(QRect(QPoint(0, 0), size), QColor(34, 44, 58));
  p.setPen(QColor(235, 238, 242));
  p.setFont(Sans(height / 12, true));
  p.drawText(QRect(0, height / 4, size.width(), height / 4), Qt::AlignCenter,
             words.screen.arg(static_cast<qlonglong>(screen)));
  DrawButton(p, PlainScreenBackKey(size), words.back, backPressed);
}

// A picture that fits is centred and never enlarged; one that does not is scaled down with its
// proportions kept. 1280x1024 in a 1920x1080 window lands at (320, 28) unscaled.
QRectF PictureArea(QSize window, QSize picture) {
  if (picture.isEmpty() || window.isEmpty()) return QRectF(QPointF(0, 0), QSizeF(picture));
  // Whole-pixel offsets: at 1:1 every picture pixel lands on one screen pixel.
  if (picture.width() <= window.width() && picture.height() <= window.height()) {
    return QRectF((window.width() - picture.width()) / 2, (window.height() - picture.height()) / 2,
                  picture.width(), picture.height());
  }
  // The smaller ratio makes both sides fit: 1280x1024 in 1024x768 has ratios 0.8 and 0.75, so it
  // becomes 960x768 at (32, 0).
  const double scale = std::min(static_cast<double>(window.width()) / picture.width(),
                                static_cast<double>(window.height()) / picture.height());
  const double w = picture.width() * scale, h = picture.height() * scale;
  return QRectF(std::floor((window.width() - w) / 2), std::floor((window.height() - h) / 2), w, h);
}

// Returns 0 for no key as well as for a key that is not active, so callers need one test. The key
// number itself is the index into keys(), and 0 is ruled out before the lookup.
int AvailableKeyAt(const Host& host, const Renderer& renderer, QPoint position) {
  const int key = renderer.KeyAt(position);
  const SiteModel* site = host.Site();
  if (key == 0 || !site || !site->footer() || !site->footer()->keys()[static_cast<size_t>(key)].active)
    return 0;
  return key;
}

PanelWindow::PanelWindow(Host& host, Renderer& renderer) : host_(host), renderer_(renderer) {
  setTitle("Q42 main picture");
  // Both callbacks capture this window, so the destructor has to take them back out of the host's
  // options.
  HostOptions& o = host_.options();
  o.messageBox = [this](const std::string& text) { ShowMessage(QString::fromStdString(text)); };
  o.screenShown = [this](int32_t screen) { ShowScreen(screen); };
  FitToPicture();
}

PanelWindow::~PanelWindow() {
  HostOptions& o = host_.options();
  o.messageBox = nullptr;
  o.screenShown = nullptr;
  for (Message* m : messages_) {
    m->done = true;
    if (m->loop) m->loop->quit();
  }
}

// The stand-by size before the first rendering also keeps the width above zero, which the scale
// computations divide by.
QSize PanelWindow::Canvas() const {
  const QImage& image = renderer_.image();
  return image.isNull() ? QSize(1280, 1024) : image.size();
}

void PanelWindow::ShowKiosk(int hideCursorMs) {
  kiosk_ = true;
  // FitToPicture had pinned both bounds to the picture's size; they must be opened again before
  // the window can take the screen's size.
  setMinimumSize(QSize(0, 0));
  setMaximumSize(QSize(16777215, 16777215));  // Qt's own bound for a window
  setFlag(Qt::FramelessWindowHint, true);
  cursorTimer_ = new QTimer(this);
  cursorTimer_->setSingleShot(true);
  cursorTimer_->setInterval(std::max(0, hideCursorMs));
  QObject::connect(cursorTimer_, &QTimer::timeout, this, [this] {
    cursorHidden_ = true;
    setCursor(Qt::BlankCursor);
  });
  cursorTimer_->start();
  // The screen's geometry as well as the fullscreen state: an X server
  // without a window manager does not act on the state alone.
  if (QScreen* s = QWindow::screen()) setGeometry(s->geometry());
  showFullScreen();
  requestActivate();
  update();
}

void PanelWindow::ShowCursorAgain(const QMouseEvent& event) {
  // The timer exists only in kiosk mode, so an ordinary window leaves its cursor alone.
  if (!cursorTimer_) return;
  // A finger on the touch screen points by itself: the cursor stays hidden.
  const QPointingDevice* device = event.pointingDevice();
  if (device && device->type() == QInputDevice::DeviceType::TouchScreen) return;
  if (cursorHidden_) {
    cursorHidden_ = false;
    unsetCursor();
  }
  // Each mouse movement or press starts the wait over, so the cursor goes only after a full
  // interval of rest.
  cursorTimer_->start();
}

QRectF PanelWindow::PictureRect() const {
  if (!kiosk_) return QRectF(QPointF(0, 0), QSizeF(Canvas()));
  return PictureArea(size(), Canvas());
}

// Aims at the middle of the picture pixel, so that ToPicture leads back to the same one. At scale
// 0.75 and left edge 32, x = 100 becomes 107.375, rounded to 107, and (107 - 32) / 0.75 is 100
// again.
QPoint PanelWindow::ToWindow(QPoint inPicture) const {
  const QRectF area = PictureRect();
  const double scale = area.width() / Canvas().width();
  return QPointF(area.left() + (inPicture.x() + 0.5) * scale, area.top() + (inPicture.y() + 0.5) * scale)
      .toPoint();
}

QPoint PanelWindow::ToPicture(QPoint inWindow) const {
  const QRectF area = PictureRect();
  const double scale = area.width() / Canvas().width();
  return QPoint(static_cast<int>(std::floor((inWindow.x() - area.left()) / scale)),
                static_cast<int>(std::floor((inWindow.y() - area.top()) / scale)));
}

// Measured against the screen rather than the window, whose size is used only when there is no
// screen. Empty unless the picture has to shrink; 960 of 1280 pixels reads as 75 %.
std::string PanelWindow::KioskNote() const {
  if (!kiosk_) return {};
  const QSize picture = Canvas();
  const QScreen* s = QWindow::screen();
  const QSize screenSize = s ? s->geometry().size() : size();
  const QRectF area = PictureArea(screenSize, picture);
  if (area.width() >= picture.width()) return {};
  const int percent = static_cast<int>(std::floor(area.width() * 100 / picture.width()));
  return "the screen, " + std::to_string(screenSize.width()) + "x" + std::to_string(screenSize.height()) +
         ", is smaller than the picture, " + std::to_string(picture.width()) + "x" +
         std::to_string(picture.height()) + ": it is shown scaled down to " + std::to_string(percent) +
         " %, less sharp; a --resolution that fits the screen shows it at 1:1";
}

void PanelWindow::FitToPicture() {
  if (kiosk_) return;  // the kiosk keeps the screen's size and places the picture in it
  const QSize size = Canvas();
  // Shown at 1:1: the window has the picture's size and no other.
  setMinimumSize(size);
  setMaximumSize(size);
  if (this->size() != size) resize(size);
}

void PanelWindow::Refresh() {
  // Taken before Render, which may change the image's size; a new size moves everything, so the
  // whole window is painted.
  const QSize before = renderer_.image().size();
  renderer_.Render();
  if (renderer_.image().size() != before) {
    FitToPicture();
    update();
    return;
  }
  // alarmShown_ is the signature paintEvent stored when it last drew, so an unchanged alarm screen
  // costs no repaint.
  if (OnAlarmScreen()) {
    // The alarm screens follow the alarms while they are up.
    if (alarmScreens_->Signature(screen_, alarmState_) != alarmShown_) update();
    return;
  }
  // While a screen or a message covers the picture, it still follows the host.
  if (screen_ != 0 || modal()) return;
  if (renderer_.lastPainted().isEmpty()) return;
  if (!kiosk_) {
    update(renderer_.lastPainted());
    return;
  }
  // The changed area is scaled into the window, rounded outwards and widened by a pixel, because
  // smooth scaling blends neighbouring pixels. At scale 0.75 and left edge 32, picture columns 10
  // to 14 cover 39.5 to 42.5, which grows to 39 to 43 and then 38 to 44.
  const QRectF area = PictureRect();
  const double scale = area.width() / Canvas().width();
  const QRectF changed = QRectF(renderer_.lastPainted().boundingRect());
  update(QRectF(area.left() + changed.left() * scale, area.top() + changed.top() * scale,
                changed.width() * scale, changed.height() * scale)
             .toAlignedRect()
             .adjusted(-1, -1, 1, 1));
}

void PanelWindow::ShowScreen(int32_t screen) {
  // Release and PressKey come here with the screen the alarm code returned, often the one already
  // shown; its state must survive that and starts afresh only on a real change.
  if (screen != screen_) alarmState_ = {};
  screen_ = screen;
  // A footer key still held down is forgotten, so letting it go later does not trigger it.
  pressedKey_ = 0;
  renderer_.SetPressedKey(0);
  update();
}

// In picture coordinates. The main picture has no way back, and its empty rectangle contains no
// point.
QRect PanelWindow::BackKeyRect() const {
  if (screen_ == 0) return {};
  if (OnAlarmScreen()) return AlarmScreens::KeyRect(Canvas(), kBackKey);
  return PlainScreenBackKey(Canvas());
}

QRect PanelWindow::MessageRect() const {
  const QSize canvas = Canvas();
  const int w = std::min(canvas.width() * 3 / 5, 760), h = std::max(160, canvas.height() / 4);
  return QRect((canvas.width() - w) / 2, (canvas.height() - h) / 2, w, h);
}

// Empty while no message is open. For a 1280x1024 picture the box is 760x256 at (260, 384) and the
// key 152x51 at (563, 563), half its height above the box's bottom edge.
QRect PanelWindow::OkRect() const {
  if (!modal()) return {};
  const QRect box = MessageRect();
  const int w = std::max(100, box.width() / 5), h = std::max(36, box.height() / 5);
  return QRect(box.center().x() - w / 2, box.bottom() - h - h / 2, w, h);
}

void PanelWindow::ShowMessage(const QString& text) {
  Message message{text};
  QEventLoop loop;
  message.loop = &loop;
  // messages_ holds only a pointer to this call's local message, so the entry has to be gone
  // before the call returns. A message arriving while this one waits nests inside the loop: it
  // goes to the back, is shown and answered first, and this call resumes only after it.
  messages_.push_back(&message);
  update();
  // Modal: the control waits here, as for the toolkit's message box, while the
  // window goes on painting and takes the click on OK.
  if (!message.done) loop.exec();
  messages_.erase(std::remove(messages_.begin(), messages_.end(), &message), messages_.end());
  update();
}

// Only ends the wait of the newest message; its entry leaves messages_ in ShowMessage, once the
// loop has returned.
void PanelWindow::Acknowledge() {
  if (messages_.empty()) return;
  Message* top = messages_.back();
  top->done = true;
  if (top->loop) top->loop->quit();
}

// A whole click from a caller, in picture coordinates. clickBy_ carries its name to the action
// record and goes back to "panel" for the window's own clicks.
void PanelWindow::Click(QPoint position, const std::string& by) {
  clickBy_ = by;
  Press(position);
  Release(position);
  clickBy_ = "panel";
}

void PanelWindow::Press(QPoint position) {
  if (modal()) return;
  if (OnAlarmScreen()) {
    const int key = AlarmScreens::KeyAt(Canvas(), position);
    // A key this screen does not have is remembered as 0, so letting it go does nothing.
    alarmState_.pressedKey = AlarmScreens::HasKey(screen_, key) ? key : 0;
    update();
    return;
  }
  if (screen_ != 0) {
    backPressed_ = BackKeyRect().contains(position);
    update(BackKeyRect());
    return;
  }
  // A key that is not available does not move.
  const int key = AvailableKeyAt(host_, renderer_, position);
  if (key == 0) return;
  pressedKey_ = key;
  renderer_.SetPressedKey(key);
  Refresh();
}

void PanelWindow::Release(QPoint position) {
  if (modal()) {
    if (OkRect().contains(position)) Acknowledge();
    return;
  }
  if (OnAlarmScreen()) {
    // Pressing key 3 and letting go on key 5 does nothing. Key 0 means the point is on no key, and
    // then the click is passed on so that it can choose a row.
    const int pressed = std::exchange(alarmState_.pressedKey, 0);
    const int key = AlarmScreens::KeyAt(Canvas(), position);
    // A key acts when it is let go where it was pressed; a row is chosen by a click on it.
    if (key == 0 || key == pressed)
      ShowScreen(alarmScreens_->Click(Canvas(), screen_, position, alarmState_, clickBy_));
    update();
    return;
  }
  if (screen_ != 0) {
    // Sliding off the key before letting go cancels the way back.
    const bool back = backPressed_ && BackKeyRect().contains(position);
    backPressed_ = false;
    if (back) {
      screen_ = 0;
      update();
    } else {
      update(BackKeyRect());
    }
    return;
  }
  // The pressed key is taken and cleared before the host acts, since the host's callbacks can
  // change the screen or wait in a message box.
  const int key = pressedKey_;
  pressedKey_ = 0;
  renderer_.SetPressedKey(0);
  if (key != 0 && renderer_.KeyAt(position) == key) PressFooter(key, clickBy_);
  Refresh();
}

// A hardware key acts at once, without the press and release steps of the mouse. Alarm screens get
// the number as it is; on the main picture only 1 to 11 count, and a message or plain screen
// swallows the key.
void PanelWindow::PressKey(int key) {
  if (!modal() && OnAlarmScreen()) {
    ShowScreen(alarmScreens_->Press(screen_, key, alarmState_, "panel"));
    update();
    return;
  }
  if (modal() || screen_ != 0 || key < 1 || key > 11) return;
  PressFooter(key, "panel");
  Refresh();
}

void PanelWindow::PressFooter(int key, const std::string& by) {
  host_.Press(static_cast<int16_t>(key));
  // Only a key that was there to press did something worth a record.
  const SiteModel* site = host_.Site();
  const bool active = site && site->footer() && site->footer()->keys()[static_cast<size_t>(key)].active;
  // The sink may be unset. Key 3 is recorded as "F3".
  if (actionSink_ && active) actionSink_(by, "key", "F" + std::to_string(key));
}

void PanelWindow::mousePressEvent(QMouseEvent* event) {
  ShowCursorAgain(*event);
  if (event->button() == Qt::LeftButton) Press(ToPicture(event->position().toPoint()));
}

void PanelWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) Release(ToPicture(event->position().toPoint()));
}

void PanelWindow::mouseMoveEvent(QMouseEvent* event) {
  ShowCursorAgain(*event);
}

void PanelWindow::keyPressEvent(QKeyEvent* event) {
  // The panel's hardware keys below the screen are F1 to F11 on a keyboard.
  const int function = event->key() - Qt::Key_F1 + 1;
  // Qt numbers its function keys in sequence, so F1 gives 1 and F11 gives 11. Automatic repeats
  // are left out, so a key held down acts once.
  if (function >= 1 && function <= 11 && !event->isAutoRepeat()) {
    PressKey(function);
    return;
  }
  if (modal() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                  event->key() == Qt::Key_Escape || event->key() == Qt::Key_Space)) {
    Acknowledge();
  } else if (!modal() && screen_ != 0 && event->key() == Qt::Key_Escape) {
    // Escape is the keyboard's way back, as the plain screen's key is the mouse's.
    screen_ = 0;
    backPressed_ = false;
    update();
  }
}

bool PanelWindow::event(QEvent* event) {
  // Closing the window answers every open message box, so the control goes on
  // and the run can end.
  if (event->type() == QEvent::Close) {
    // Nested loops return from the innermost outwards, so all of them must be told to quit; one
    // left running would keep its caller waiting.
    for (Message* m : messages_) {
      m->done = true;
      if (m->loop) m->loop->quit();
    }
  }
  return QRasterWindow::event(event);
}

void PanelWindow::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setClipRegion(event->region());
  if (kiosk_) {
    // Black around the picture; the picture's own coordinates from here on.
    p.fillRect(QRect(QPoint(0, 0), size()), Qt::black);
    const QRectF area = PictureRect();
    const double scale = area.width() / Canvas().width();
    p.translate(area.topLeft());
    p.scale(scale, scale);
    // Smoothing matters only when the picture is shrunk; at 1:1 the pixels are copied as they are.
    p.setRenderHint(QPainter::SmoothPixmapTransform, scale < 1);
  }
  const QSize canvas = Canvas();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  if (screen_ == 0) {
    const QImage& image = renderer_.image();
    if (image.isNull()) {
      p.fillRect(QRect(QPoint(0, 0), canvas), Qt::black);
    } else {
      p.drawImage(QPoint(0, 0), image);
    }
  } else if (OnAlarmScreen()) {
    alarmScreens_->Paint(p, canvas, screen_, alarmState_);
    // Stored with each painting, for Refresh to compare with.
    alarmShown_ = alarmScreens_->Signature(screen_, alarmState_);
  } else {
    // Another screen of the HMI: this runtime only names it.
    PaintPlainScreen(p, canvas, host_.Texts().code(), screen_, backPressed_);
  }
  if (modal()) {
    // The veil covers whichever screen is below, and the box shows the newest message, the one
    // Acknowledge answers.
    p.fillRect(QRect(QPoint(0, 0), canvas), QColor(0, 0, 0, 140));
    const QRect box = MessageRect();
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(240, 240, 240));
    p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const QRect ok = OkRect();
    p.setPen(Qt::black);
    p.setFont(Sans(std::max(12, box.height() / 9), false));
    // The last adjustment ends the text 8 pixels above the OK key, so long wrapped text is laid
    // out clear of it: with the key's top at 563 the text area's bottom is 555.
    p.drawText(box.adjusted(20, 16, -20, -(box.bottom() - ok.top()) - 8), Qt::AlignCenter | Qt::TextWordWrap,
               messages_.back()->text);
    DrawButton(p, ok, "OK", false);
  }
}

}  // namespace q42::view
