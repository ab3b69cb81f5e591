// The panel window: the main picture at 1:1 in a Qt raster window. A click on
// an available footer key (or F1 to F11) raises the footer's key event and
// leads to the key's screen; a screen switch shows a plain screen naming the
// screen with a key back to the main picture; the control's
// message boxes open modal over the picture until OK is clicked.
#pragma once

#include <QRasterWindow>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class QEventLoop;
class QMouseEvent;
class QTimer;
class QPainter;

namespace q42::host {
class Host;
}

namespace q42::view {

class Renderer;

// The plain screen shown in place of the main picture while another HMI screen
// is up (it names the screen), and its key back to the main picture; the panel
// window and the remote view draw the same.
void PaintPlainScreen(QPainter& p, QSize size, const std::string& language, int32_t screen, bool backPressed);
QRect PlainScreenBackKey(QSize size);
// The footer key at `position` of the main picture, 0 for none or for a key that
// is not available (which does nothing, on the panel as from a browser).
int AvailableKeyAt(const host::Host& host, const Renderer& renderer, QPoint position);

// Where a picture of size `picture` sits in a window of size `window`: at 1:1
// and centred when it fits, else scaled down as much as needed, its
// proportions kept, and centred.
QRectF PictureArea(QSize window, QSize picture);

class PanelWindow final : public QRasterWindow {
 public:
  // Hooks itself into the host's message boxes and screen switches until destroyed.
  PanelWindow(host::Host& host, Renderer& renderer);
  PanelWindow(const PanelWindow&) = delete;
  PanelWindow& operator=(const PanelWindow&) = delete;
  ~PanelWindow() override;

  // The kiosk: the whole screen without a frame, the picture placed by
  // PictureArea, the cursor hidden after `hideCursorMs` without movement of
  // the mouse (a touch does not bring it back).
  void ShowKiosk(int hideCursorMs = 3000);
  bool kiosk() const { return kiosk_; }
  bool cursorHidden() const { return cursorHidden_; }
  // Where the picture is shown, in window pixels.
  QRectF PictureRect() const;
  // A point of the picture in window pixels, and back.
  QPoint ToWindow(QPoint inPicture) const;
  QPoint ToPicture(QPoint inWindow) const;
  // What the operator should know of the kiosk's screen (the picture scaled
  // down to fit it), or empty.
  std::string KioskNote() const;

  // Paints what changed on the picture and shows it.
  void Refresh();
  // A click at `position` in picture pixels, as a press and a release there.
  void Click(QPoint position);
  // The operator presses footer key `key` (the keyboard's F1 to F11 do so):
  // nothing while a screen or a message box covers the picture or the key is
  // not available.
  void PressKey(int key);

  // The HMI screen the window shows; 0 for the main picture.
  int32_t screen() const { return screen_; }
  void ShowScreen(int32_t screen);
  // The key back to the main picture while a screen is shown (empty otherwise).
  QRect BackKeyRect() const;

  // Opens a message box over the picture; returns once its OK was clicked
  // (or the window closed), running the window's events meanwhile.
  void ShowMessage(const QString& text);
  bool modal() const { return !messages_.empty(); }
  // The OK button of the open message box (empty when none is open).
  QRect OkRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Message {
    QString text;
    QEventLoop* loop = nullptr;
    bool done = false;
  };

  void Press(QPoint position);
  void Release(QPoint position);
  void Acknowledge();
  void FitToPicture();
  QSize Canvas() const;
  void ShowCursorAgain(const QMouseEvent& event);
  QRect MessageRect() const;

  host::Host& host_;
  Renderer& renderer_;
  int32_t screen_ = 0;
  int pressedKey_ = 0;
  bool backPressed_ = false;
  bool kiosk_ = false;
  bool cursorHidden_ = false;
  QTimer* cursorTimer_ = nullptr;   // hides the cursor; owned by the window
  std::vector<Message*> messages_;  // the open message boxes, innermost last
};

}  // namespace q42::view
