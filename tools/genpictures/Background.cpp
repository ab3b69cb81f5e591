// The main picture's background: the packaging machine as a dark line drawing
// behind the coloured machine elements of the bundled layout (L2 with labels,
// plain background). The elements' rectangles below are that layout's twips,
// so the drawing frames the fills the control puts on top of it.
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "tools/genpictures/Drawing.h"

namespace genpictures {

namespace {

// A rectangle given in twips, in pixels.
QRectF Twips(double left, double top, double width, double height) {
  return QRectF(left / 15.0, top / 15.0, width / 15.0, height / 15.0);
}

// Layout L2, plain background.
const QRectF kStackTower = Twips(240, 10155, 840, 2835);
const QRectF kBlank1 = Twips(4485, 9630, 1185, 1260);
const QRectF kBlank2 = Twips(5190, 9285, 1140, 945);
const QRectF kTearTape = Twips(14130, 7380, 1335, 1335);
const QRectF kFilmLeft = Twips(13995, 10905, 2430, 2445);
const QRectF kFilmRight = Twips(16485, 10935, 2400, 2430);
const QRectF kLabel1 = Twips(1455, 7050, 315, 1005);
const QRectF kLabel2 = Twips(1740, 7020, 390, 1050);
// The texts over the drawing, kept clear of lines: the two pack counters, speed and unit.
const QRectF kCounters = Twips(2745, 11715, 2940, 1845);
const QRectF kSpeed = Twips(10920, 3930, 6495, 1335);

constexpr int kHeaderBottom = 104;  // 1560 twips
constexpr int kFooterTop = 916;     // 13740 twips

const QColor kFrame(52, 66, 80);   // main outlines
const QColor kDetail(36, 46, 56);  // secondary lines
const QColor kPanel(12, 16, 20);   // faint fill of housings

QPen Line(const QColor& colour, qreal width) {
  QPen pen(colour, width);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  return pen;
}

void Outline(QPainter& p, const QRectF& r, qreal radius, const QColor& fill = kPanel) {
  p.setPen(Line(kFrame, 2));
  p.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
  p.drawRoundedRect(r, radius, radius);
}

void Roller(QPainter& p, QPointF c, qreal r) {
  p.setPen(Line(kFrame, 2));
  p.setBrush(kPanel);
  p.drawEllipse(c, r, r);
  p.setBrush(kDetail);
  p.setPen(Qt::NoPen);
  p.drawEllipse(c, r * 0.3, r * 0.3);
}

// A reel holder: a ring around the reel and the arm that carries it.
void ReelHolder(QPainter& p, const QRectF& reel, QPointF pivot) {
  const QPointF c = reel.center();
  const qreal r = std::max(reel.width(), reel.height()) / 2 + 8;
  p.setPen(Line(kDetail, 10));
  p.drawLine(c, pivot);
  p.setPen(Line(kFrame, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, r, r);
  p.setPen(Line(kDetail, 1));
  p.drawEllipse(c, r + 5, r + 5);
  p.setBrush(kPanel);
  p.setPen(Line(kFrame, 2));
  p.drawEllipse(pivot, 9, 9);
}

// A web (film, tape, label strip) through a series of points.
void Web(QPainter& p, std::initializer_list<QPointF> points, const QColor& colour, qreal width) {
  QPainterPath path;
  auto it = points.begin();
  path.moveTo(*it++);
  for (; it != points.end(); ++it) path.lineTo(*it);
  p.setPen(Line(colour, width));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

void Conveyor(QPainter& p, qreal left, qreal right, qreal y, int packs, qreal packWidth) {
  p.setPen(Line(kFrame, 2));
  p.setBrush(kPanel);
  p.drawRoundedRect(QRectF(left, y, right - left, 14), 7, 7);
  for (qreal x = left + 7; x <= right - 7; x += 28) Roller(p, QPointF(x, y + 7), 4);
  p.setPen(Line(kDetail, 2));
  p.setBrush(Qt::NoBrush);
  const qreal step = (right - left) / packs;
  for (int i = 0; i < packs; ++i) {
    p.drawRect(QRectF(left + step * i + (step - packWidth) / 2, y - 26, packWidth, 24));
  }
}

void Machine(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing, true);

  // Plinth and feet along the whole machine.
  p.setPen(Line(kFrame, 2));
  p.setBrush(kPanel);
  p.drawRect(QRectF(6, 893, 1268, 12));
  for (qreal x : {30.0, 330.0, 640.0, 940.0, 1240.0}) p.drawRect(QRectF(x - 14, 905, 28, 8));

  // Main housing with its hood, from the label station to the film unit.
  QPainterPath housing;
  housing.moveTo(162, 893);
  housing.lineTo(162, 420);
  housing.quadTo(162, 392, 190, 392);
  housing.lineTo(680, 392);
  housing.lineTo(716, 356);
  housing.lineTo(900, 356);
  housing.lineTo(900, 893);
  p.setPen(Line(kFrame, 2));
  p.setBrush(kPanel);
  p.drawPath(housing);
  // Guard doors of the housing.
  p.setPen(Line(kDetail, 1.5));
  p.setBrush(Qt::NoBrush);
  for (qreal x : {400.0, 660.0}) p.drawLine(QPointF(x, 400), QPointF(x, 885));
  for (qreal x : {392.0, 652.0, 892.0}) p.drawRoundedRect(QRectF(x - 14, 600, 6, 40), 3, 3);

  // Folding turret, the heart of the machine.
  const QPointF turret(580, 640);
  p.setPen(Line(kFrame, 2));
  p.setBrush(QColor(16, 21, 26));
  p.drawEllipse(turret, 128, 128);
  p.setPen(Line(kDetail, 1.5));
  p.drawEllipse(turret, 100, 100);
  for (int i = 0; i < 12; ++i) {
    p.save();
    p.translate(turret);
    p.rotate(30.0 * i);
    p.setPen(Line(kFrame, 1.5));
    p.setBrush(kPanel);
    p.drawRect(QRectF(-12, -126, 24, 30));
    p.restore();
  }
  Roller(p, turret, 26);

  // Product hopper above the infeed, with packs waiting in it.
  QPainterPath hopper;
  hopper.moveTo(440, 286);
  hopper.lineTo(690, 286);
  hopper.lineTo(660, 392);
  hopper.lineTo(470, 392);
  hopper.closeSubpath();
  p.setPen(Line(kFrame, 2));
  p.setBrush(kPanel);
  p.drawPath(hopper);
  p.setPen(Line(kDetail, 1.5));
  p.setBrush(Qt::NoBrush);
  for (int row = 0; row < 3; ++row) {
    for (int i = 0; i < 6 - row; ++i) {
      p.drawRect(QRectF(478 + 14 * row + 30 * i, 360 - 26 * row, 26, 22));
    }
  }

  // Product infeed from the hopper into the turret.
  Conveyor(p, 420, 700, 446, 6, 30);
  Roller(p, QPointF(700, 453), 10);

  // Blank magazine: a slanted shaft around the two blanks, feeding the turret.
  QPainterPath magazine;
  const QRectF blanks = kBlank1.united(kBlank2).adjusted(-12, -12, 12, 12);
  magazine.moveTo(blanks.left(), blanks.bottom());
  magazine.lineTo(blanks.left(), blanks.top() + 30);
  magazine.lineTo(blanks.left() + 40, blanks.top());
  magazine.lineTo(blanks.right(), blanks.top());
  magazine.lineTo(blanks.right(), blanks.bottom());
  magazine.closeSubpath();
  p.setPen(Line(kFrame, 2));
  p.setBrush(Qt::NoBrush);
  p.drawPath(magazine);
  p.setPen(Line(kDetail, 1.5));
  for (int i = 1; i <= 3; ++i) {
    const qreal y = blanks.top() - 14.0 * i;
    p.drawLine(QPointF(blanks.left() + 40 + 10 * i, y), QPointF(blanks.right() + 10 * i, y));
  }
  Web(p, {{blanks.right(), blanks.center().y()}, {turret.x() - 118, blanks.center().y() + 10}}, kFrame, 2);
  Roller(p, QPointF(blanks.right() + 14, blanks.center().y() + 3), 8);

  // Outfeed: from the turret to the left, over the label station to the reject gate.
  Conveyor(p, 40, 440, 560, 9, 26);
  Roller(p, QPointF(440, 567), 10);

  // Label station outside the housing: two label rolls and their strips.
  const QRectF labels = kLabel1.united(kLabel2).adjusted(-10, -10, 10, 10);
  Outline(p, labels, 6, QColor());
  const QPointF roll1(96, 330);
  const QPointF roll2(150, 318);
  for (QPointF roll : {roll1, roll2}) {
    p.setPen(Line(kFrame, 2));
    p.setBrush(kPanel);
    p.drawEllipse(roll, 30, 30);
    p.setPen(Line(kDetail, 1.5));
    p.drawEllipse(roll, 12, 12);
  }
  Web(p, {{roll1.x() - 6, roll1.y() + 30}, {kLabel1.center().x(), kLabel1.top() - 10}}, kDetail, 2);
  Web(p, {{roll2.x(), roll2.y() + 30}, {kLabel2.center().x(), kLabel2.top() - 10}}, kDetail, 2);
  p.setPen(Line(kDetail, 2));
  p.drawLine(QPointF(labels.center().x(), labels.bottom()), QPointF(labels.center().x(), 556));

  // Reject stack tower below the reject gate.
  const QRectF tower = kStackTower.adjusted(-8, -10, 8, 6);
  Outline(p, tower, 4, QColor());
  p.setPen(Line(kDetail, 1.5));
  for (qreal y = tower.top() + 24; y < tower.bottom() - 8; y += 24) {
    p.drawLine(QPointF(tower.left() - 4, y), QPointF(tower.left(), y));
    p.drawLine(QPointF(tower.right(), y), QPointF(tower.right() + 4, y));
  }
  QPainterPath chute;
  chute.moveTo(40, 590);
  chute.lineTo(tower.left() + 4, tower.top());
  chute.moveTo(78, 590);
  chute.lineTo(tower.right() - 4, tower.top());
  p.setPen(Line(kFrame, 2));
  p.drawPath(chute);

  // Counter display: a bezel around the counters, kept empty inside.
  p.setPen(Line(kFrame, 2));
  p.setBrush(QColor(0, 0, 0));
  p.drawRoundedRect(kCounters.adjusted(-16, -8, 16, 6), 10, 10);

  // Film unit: two reels on their arms, the webs running up into the turret.
  const QPointF pivotLeft(kFilmLeft.center().x() + 10, 872);
  const QPointF pivotRight(kFilmRight.center().x() - 10, 872);
  p.setPen(Line(kFrame, 2));
  p.setBrush(kPanel);
  p.drawRect(QRectF(kFilmLeft.left() - 20, 866, kFilmRight.right() - kFilmLeft.left() + 32, 27));
  ReelHolder(p, kFilmLeft, pivotLeft);
  ReelHolder(p, kFilmRight, pivotRight);
  Roller(p, QPointF(920, 700), 9);
  Roller(p, QPointF(1090, 690), 9);
  Roller(p, QPointF(880, 640), 9);
  Web(p,
      {{kFilmLeft.left() + 4, kFilmLeft.center().y() - 20}, {920, 700}, {880, 640}, {turret.x() + 126, 650}},
      kDetail, 2);
  Web(p, {{kFilmRight.center().x(), kFilmRight.top() - 4}, {1090, 690}, {920, 690}}, kDetail, 2);

  // Tear tape: reel above the film path, its tape joining the film.
  const QPointF tape = kTearTape.center();
  p.setPen(Line(kFrame, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(tape, kTearTape.width() / 2 + 8, kTearTape.height() / 2 + 8);
  p.setPen(Line(kDetail, 8));
  p.drawLine(tape, QPointF(tape.x() + 90, tape.y() - 70));
  p.setPen(Line(kFrame, 2));
  p.setBrush(kPanel);
  p.drawEllipse(QPointF(tape.x() + 90, tape.y() - 70), 9, 9);
  Roller(p, QPointF(912, 610), 7);
  Web(p, {{tape.x() - 30, tape.y() + 40}, {912, 610}, {880, 632}}, kDetail, 2);

  // Switch cabinet beside the film unit.
  Outline(p, QRectF(1112, 372, 150, 280), 6);
  p.setPen(Line(kDetail, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(1187, 380), QPointF(1187, 644));
  for (qreal x : {1176.0, 1198.0}) p.drawRoundedRect(QRectF(x - 3, 494, 6, 32), 3, 3);
  for (qreal y = 396; y < 470; y += 12) p.drawLine(QPointF(1128, y), QPointF(1170, y));

  // Cutting unit where film and tape meet.
  Outline(p, QRectF(780, 596, 70, 40), 5);
  p.setPen(Line(kDetail, 1.5));
  p.drawLine(QPointF(790, 616), QPointF(840, 616));
}

}  // namespace

void WriteBackground(const std::filesystem::path& project) {
  QImage image(1280, 1024, QImage::Format_RGB32);
  image.fill(QColor(0, 0, 0));
  {
    QPainter p(&image);
    p.setClipRect(QRect(0, kHeaderBottom, 1280, kFooterTop - kHeaderBottom));
    Machine(p);
    // Nothing may run behind the speed and its unit.
    p.fillRect(kSpeed.adjusted(-4, -4, 4, 4), QColor(0, 0, 0));
  }
  const std::filesystem::path folder = project / "Q42_MainPicture";
  std::filesystem::create_directories(folder);
  SaveBmp(image, folder / "Q42_MainPicture.bmp");
}

}  // namespace genpictures
