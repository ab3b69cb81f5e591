#include "view/Panel.h"

#include <QEventLoop>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <utility>

#include "host/Host.h"
#include "host/Models.h"
#include "view/Renderer.h"
#include "host/TextTables.h"

namespace q42::view {

using namespace q42::host;  // the runtime whose picture this draws

namespace {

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
  p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.setPen(Qt::black);
  p.setFont(Sans(r.height() * 2 / 5, true));
  p.drawText(r, Qt::AlignCenter, text);
}

}  // namespace

QRect PlainScreenBackKey(QSize size) {
  const int w = std::min(size.width() * 2 / 5, 520), h = std::max(40, size.height() / 12);
  return QRect((size.width() - w) / 2, size.height() * 3 / 4 - h / 2, w, h);
}

void PaintPlainScreen(QPainter& p, QSize size, const std::string& language, int32_t screen, bool backPressed) {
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

int AvailableKeyAt(const Host& host, const Renderer& renderer, QPoint position) {
  const int key = renderer.KeyAt(position);
  const SiteModel* site = host.Site();
  if (key == 0 || !site || !site->footer() || !site->footer()->keys()[static_cast<size_t>(key)].active)
    return 0;
  return key;
}

PanelWindow::PanelWindow(Host& host, Renderer& renderer) : host_(host), renderer_(renderer) {
  setTitle("Q42 main picture");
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

void PanelWindow::FitToPicture() {
  const QImage& image = renderer_.image();
  const QSize size = image.isNull() ? QSize(1280, 1024) : image.size();
  // Shown at 1:1: the window has the picture's size and no other.
  setMinimumSize(size);
  setMaximumSize(size);
  if (this->size() != size) resize(size);
}

void PanelWindow::Refresh() {
  const QSize before = renderer_.image().size();
  renderer_.Render();
  if (renderer_.image().size() != before) {
    FitToPicture();
    update();
    return;
  }
  if (OnAlarmScreen()) {
    // The alarm screens follow the alarms while they are up.
    if (alarmScreens_->Signature(screen_, alarmState_) != alarmShown_) update();
    return;
  }
  // While a screen or a message covers the picture, it still follows the host.
  if (screen_ != 0 || modal()) return;
  if (!renderer_.lastPainted().isEmpty()) update(renderer_.lastPainted());
}

void PanelWindow::ShowScreen(int32_t screen) {
  if (screen != screen_) alarmState_ = {};
  screen_ = screen;
  pressedKey_ = 0;
  renderer_.SetPressedKey(0);
  update();
}

QRect PanelWindow::BackKeyRect() const {
  if (screen_ == 0) return {};
  if (OnAlarmScreen()) return AlarmScreens::KeyRect(size(), kBackKey);
  return PlainScreenBackKey(size());
}

QRect PanelWindow::MessageRect() const {
  const int w = std::min(width() * 3 / 5, 760), h = std::max(160, height() / 4);
  return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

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
  messages_.push_back(&message);
  update();
  // Modal: the control waits here, as for the toolkit's message box, while the
  // window goes on painting and takes the click on OK.
  if (!message.done) loop.exec();
  messages_.erase(std::remove(messages_.begin(), messages_.end(), &message), messages_.end());
  update();
}

void PanelWindow::Acknowledge() {
  if (messages_.empty()) return;
  Message* top = messages_.back();
  top->done = true;
  if (top->loop) top->loop->quit();
}

void PanelWindow::Click(QPoint position, const std::string& by) {
  clickBy_ = by;
  Press(position);
  Release(position);
  clickBy_ = "panel";
}

void PanelWindow::Press(QPoint position) {
  if (modal()) return;
  if (OnAlarmScreen()) {
    const int key = AlarmScreens::KeyAt(size(), position);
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
    const int pressed = std::exchange(alarmState_.pressedKey, 0);
    const int key = AlarmScreens::KeyAt(size(), position);
    // A key acts when it is let go where it was pressed; a row is chosen by a click on it.
    if (key == 0 || key == pressed) ShowScreen(alarmScreens_->Click(size(), screen_, position, alarmState_, clickBy_));
    update();
    return;
  }
  if (screen_ != 0) {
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
  const int key = pressedKey_;
  pressedKey_ = 0;
  renderer_.SetPressedKey(0);
  if (key != 0 && renderer_.KeyAt(position) == key) PressFooter(key, clickBy_);
  Refresh();
}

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
  if (actionSink_ && active) actionSink_(by, "key", "F" + std::to_string(key));
}

void PanelWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) Press(event->position().toPoint());
}

void PanelWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) Release(event->position().toPoint());
}

void PanelWindow::keyPressEvent(QKeyEvent* event) {
  // The panel's hardware keys below the screen are F1 to F11 on a keyboard.
  const int function = event->key() - Qt::Key_F1 + 1;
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
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  if (screen_ == 0) {
    const QImage& image = renderer_.image();
    if (image.isNull()) {
      p.fillRect(QRect(QPoint(0, 0), size()), Qt::black);
    } else {
      p.drawImage(QPoint(0, 0), image);
    }
  } else if (OnAlarmScreen()) {
    alarmScreens_->Paint(p, size(), screen_, alarmState_);
    alarmShown_ = alarmScreens_->Signature(screen_, alarmState_);
  } else {
    // Another screen of the HMI: this runtime only names it.
    PaintPlainScreen(p, size(), host_.Texts().code(), screen_, backPressed_);
  }
  if (modal()) {
    p.fillRect(QRect(QPoint(0, 0), size()), QColor(0, 0, 0, 140));
    const QRect box = MessageRect();
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(240, 240, 240));
    p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const QRect ok = OkRect();
    p.setPen(Qt::black);
    p.setFont(Sans(std::max(12, box.height() / 9), false));
    p.drawText(box.adjusted(20, 16, -20, -(box.bottom() - ok.top()) - 8), Qt::AlignCenter | Qt::TextWordWrap,
               messages_.back()->text);
    DrawButton(p, ok, "OK", false);
  }
}

}  // namespace q42::view
