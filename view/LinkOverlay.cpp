#include "view/LinkOverlay.h"

#include <QDateTime>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>

#include "host/Host.h"
#include "host/TextTables.h"
#include "view/Renderer.h"

namespace q42::view {

namespace {

constexpr const char* kLostKey = "@Link.lost";
constexpr const char* kLostFallback = "Link to the machine lost since %1";
constexpr const char* kConnectingKey = "@Link.connecting";
constexpr const char* kConnectingFallback = "Connecting to the machine at %1";
constexpr const char* kRefreshingKey = "@Link.refreshing";
constexpr const char* kRefreshingFallback = "Link to the machine back, values being refreshed";

std::string Translated(const host::Host& host, const char* key, const char* fallback) {
  const host::TextTable& t = host.Texts();
  return t.Has(key) ? t.Text(key) : fallback;
}

QString Since(int64_t sinceMs) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(sinceMs);
  // The date only when the loss is not from today.
  return at.date() == QDate::currentDate() ? at.toString("HH:mm:ss") : at.toString("dd.MM.yyyy HH:mm:ss");
}

}  // namespace

std::string LinkLostText(const host::Host& host, int64_t sinceMs) {
  const std::string pattern = Translated(host, kLostKey, kLostFallback);
  return QString::fromStdString(pattern).arg(Since(sinceMs)).toStdString();
}

std::string LinkBandText(const host::Host& host, const link::LinkStatus& s) {
  switch (s.state) {
    case link::LinkState::Lost: return LinkLostText(host, s.sinceMs);
    case link::LinkState::None:
      return QString::fromStdString(Translated(host, kConnectingKey, kConnectingFallback))
          .arg(QString::fromStdString(s.url))
          .toStdString();
    case link::LinkState::Connected: break;
  }
  return s.refreshing ? Translated(host, kRefreshingKey, kRefreshingFallback) : std::string();
}

std::string LinkOverlay::Signature() const {
  const link::LinkStatus s = source_.Status();
  switch (s.state) {
    case link::LinkState::Connected:
      return s.refreshing ? "refreshing " + host_.Texts().code() : std::string();
    case link::LinkState::None: return "connecting " + host_.Texts().code();
    case link::LinkState::Lost: break;
  }
  return "lost " + std::to_string(s.sinceMs) + " " + host_.Texts().code();
}

bool LinkOverlay::DimsAll() const {
  return source_.Status().state != link::LinkState::Connected;
}

void LinkOverlay::Paint(QPainter& p, const QRect& part, const QRect& content, const QRect& header) const {
  const link::LinkStatus s = source_.Status();
  const std::string said = LinkBandText(host_, s);
  if (said.empty()) return;
  // Lost or never made, the link dims every value at once; once it is up, each
  // element showing a value that is not current is dimmed where it is drawn.
  if (DimsAll() && content.intersects(part)) {
    // Dimmed and hatched: the values stay readable, and plainly not live.
    const QRect area = content & part;
    p.fillRect(area, QColor(40, 40, 40, 110));
    p.setBrushOrigin(0, 0);
    p.fillRect(area, QBrush(QColor(255, 255, 255, 70), Qt::BDiagPattern));
  }
  if (header.isEmpty() || !header.intersects(part)) return;
  // A red band across the header's middle, clear of the alarm bar and the clock.
  const int pad = std::max(2, header.height() / 10);
  const QRect band(header.left() + header.width() / 5 + 2 * pad, header.top() + pad,
                   header.width() * 3 / 5 - 4 * pad, header.height() - 2 * pad);
  if (band.width() <= 0 || band.height() <= 0) return;
  p.setPen(Qt::NoPen);
  // Red for a loss; blue while connecting for the first time; amber while values come back.
  p.setBrush(s.state == link::LinkState::Lost   ? QColor(176, 20, 20)
             : s.state == link::LinkState::None ? QColor(30, 70, 140)
                                                : QColor(150, 95, 0));
  p.drawRoundedRect(QRectF(band), pad, pad);
  QFont font("DejaVu Sans");
  font.setBold(true);
  font.setHintingPreference(QFont::PreferFullHinting);
  const bool rtl = host_.Texts().RightToLeft();
  const QString given = QString::fromStdString(said);
  const QString full = rtl ? NumbersLeftToRight(given) : given;
  // As large as fits, so the time is never cut off; elided only on a tiny panel.
  for (int size = std::max(8, band.height() * 3 / 10); size >= 8; --size) {
    font.setPixelSize(size);
    if (QFontMetrics(font).horizontalAdvance(full) <= band.width() - 2 * pad) break;
  }
  p.setFont(font);
  p.setPen(Qt::white);
  const QString text = QFontMetrics(font).elidedText(full, Qt::ElideRight, band.width() - 2 * pad);
  QTextOption option(Qt::AlignCenter);
  option.setTextDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  option.setWrapMode(QTextOption::NoWrap);
  p.drawText(QRectF(band), text, option);
}

}  // namespace q42::view
