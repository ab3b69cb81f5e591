#include "view/LinkOverlay.h"

#include <QDateTime>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>

#include "host/Host.h"
#include "view/Renderer.h"
#include "host/TextTables.h"

namespace q42::view {

namespace {

constexpr const char* kLostKey = "@Link.lost";
constexpr const char* kLostFallback = "Link to the machine lost since %1";

QString Since(int64_t sinceMs) {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(sinceMs);
  // The date only when the loss is not from today.
  return at.date() == QDate::currentDate() ? at.toString("HH:mm:ss") : at.toString("dd.MM.yyyy HH:mm:ss");
}

}  // namespace

std::string LinkLostText(const host::Host& host, int64_t sinceMs) {
  const host::TextTable& t = host.Texts();
  const std::string pattern = t.Has(kLostKey) ? t.Text(kLostKey) : kLostFallback;
  return QString::fromStdString(pattern).arg(Since(sinceMs)).toStdString();
}

std::string LinkOverlay::Signature() const {
  const link::LinkStatus s = source_.Status();
  switch (s.state) {
    case link::LinkState::Connected: return {};
    case link::LinkState::None: return "waiting";
    case link::LinkState::Lost: break;
  }
  return "lost " + std::to_string(s.sinceMs) + " " + host_.Texts().code();
}

void LinkOverlay::Paint(QPainter& p, const QRect& part, const QRect& content, const QRect& header) const {
  const link::LinkStatus s = source_.Status();
  // Before the first connection nothing shown came from the machine yet: not current either.
  if (s.state == link::LinkState::Connected) return;
  if (content.intersects(part)) {
    // Dimmed and hatched: the values stay readable, and plainly not live.
    const QRect area = content & part;
    p.fillRect(area, QColor(40, 40, 40, 110));
    p.setBrushOrigin(0, 0);
    p.fillRect(area, QBrush(QColor(255, 255, 255, 70), Qt::BDiagPattern));
  }
  if (s.state != link::LinkState::Lost || header.isEmpty() || !header.intersects(part)) return;
  // A red band across the header's middle, clear of the alarm bar and the clock.
  const int pad = std::max(2, header.height() / 10);
  const QRect band(header.left() + header.width() / 5 + 2 * pad, header.top() + pad,
                   header.width() * 3 / 5 - 4 * pad, header.height() - 2 * pad);
  if (band.width() <= 0 || band.height() <= 0) return;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(176, 20, 20));
  p.drawRoundedRect(QRectF(band), pad, pad);
  QFont font("DejaVu Sans");
  font.setBold(true);
  font.setHintingPreference(QFont::PreferFullHinting);
  const bool rtl = host_.Texts().RightToLeft();
  const QString said = QString::fromStdString(LinkLostText(host_, s.sinceMs));
  const QString full = rtl ? NumbersLeftToRight(said) : said;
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
