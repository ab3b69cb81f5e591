// The pictograms, each drawn in a 100 x 100 unit square. Strokes are given in
// units too, so a pictogram keeps its proportions at every picture size.
#include <QFontInfo>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>
#include <fstream>
#include <numbers>
#include <string>

#include "platform/Fault.h"
#include "tools/genpictures/Drawing.h"

namespace genpictures {

// The size is rounded to whole pixels and kept at 1 or more, because Qt rejects a pixel size of
// zero or less. Within Draw the size counts in pictogram units, since the painter is already
// scaled.
QFont Sans(qreal pixelSize, bool bold) {
  QFont font("DejaVu Sans");
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
  font.setBold(bold);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::PreferAntialias);
  // QFont only holds the family asked for; QFontInfo tells which one the system really matched, so
  // a substitute shows up here.
  if (QFontInfo(font).family() != "DejaVu Sans") {
    throw q42::Fault(q42::kFileNotFound, "The font DejaVu Sans is not installed (fonts-dejavu-core)",
                     "genpictures");
  }
  return font;
}

namespace {

constexpr double kPi = std::numbers::pi;

// Round caps and joins for every stroke; a cap reaches half the width beyond the end point, which
// counts when placing line ends.
QPen Pen(const QColor& colour, qreal width) {
  QPen pen(colour, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// Fills with `fill` (none when invalid) and outlines with `line` at `width`.
void Shape(QPainter& p, const QPainterPath& path, const QColor& fill, const QColor& line, qreal width) {
  p.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
  // Width 0 has to become NoPen, because Qt would draw a pen of width 0 as a hairline one pixel
  // wide. Callers passing 0 may therefore give any line colour, even an invalid one.
  p.setPen(width > 0 ? Pen(line, width) : QPen(Qt::NoPen));
  p.drawPath(path);
}

// The corner radius is in units, not a percentage of the sides; 0 gives square corners.
QPainterPath Rect(qreal x, qreal y, qreal w, qreal h, qreal radius = 0) {
  QPainterPath path;
  if (radius > 0) {
    path.addRoundedRect(QRectF(x, y, w, h), radius, radius);
  } else {
    path.addRect(QRectF(x, y, w, h));
  }
  return path;
}

QPainterPath Circle(qreal cx, qreal cy, qreal r) {
  QPainterPath path;
  path.addEllipse(QPointF(cx, cy), r, r);
  return path;
}

// addPolygon leaves the path open, so closeSubpath adds the last edge and gives the outline a
// proper join at the first point.
QPainterPath Polygon(std::initializer_list<QPointF> points) {
  QPainterPath path;
  path.addPolygon(QPolygonF(QList<QPointF>(points)));
  path.closeSubpath();
  return path;
}

// Replaces the painter's pen and leaves it set; code that draws directly afterwards must choose
// its own pen.
void Segment(QPainter& p, QPointF a, QPointF b, const QColor& colour, qreal width) {
  p.setPen(Pen(colour, width));
  p.drawLine(a, b);
}

// An arrow from a to b with a filled head.
void Arrow(QPainter& p, QPointF a, QPointF b, const QColor& colour, qreal width) {
  // The points must differ, since the direction is divided by their distance. u runs along the
  // arrow and n across it.
  const QPointF d = b - a;
  const qreal length = std::hypot(d.x(), d.y());
  const QPointF u = d / length;
  const QPointF n(-u.y(), u.x());
  // The shaft stops inside the head so that its round cap never blunts the tip. For width 7 the
  // head factor is 18.2: the shaft ends 14.56 units before b, while the head starts 29.12 before
  // it and spreads 18.2 to each side.
  const qreal head = width * 2.6;
  Segment(p, a, b - u * head * 0.8, colour, width);
  Shape(p, Polygon({b, b - u * head * 1.6 + n * head, b - u * head * 1.6 - n * head}), colour, colour,
        width * 0.4);
}

// Centres the text in the box both ways. Sans may throw here, so a pictogram with letters needs
// the font installed.
void Text(QPainter& p, const QRectF& box, const QString& text, const QColor& colour, qreal size) {
  p.setFont(Sans(size));
  p.setPen(colour);
  p.drawText(box, Qt::AlignCenter, text);
}

// A pack seen at an angle: front, top and side.
void Pack(QPainter& p, qreal x, qreal y, qreal w, qreal h, const Ink& ink, const QColor& top, qreal stroke) {
  // The depth shifts the rear edges right and up by 30% of the width. x and y are the front face's
  // top left corner, so the drawing reaches d above y and d beyond x + w: for w = 52 that is 15.6
  // units. The front is drawn last to lie over the shared edges.
  const qreal d = w * 0.3;
  Shape(p, Polygon({{x, y}, {x + d, y - d}, {x + w + d, y - d}, {x + w, y}}), top, ink.line, stroke);
  Shape(p, Polygon({{x + w, y}, {x + w + d, y - d}, {x + w + d, y + h - d}, {x + w, y + h}}), ink.body,
        ink.line, stroke);
  Shape(p, Rect(x, y, w, h), ink.body, ink.line, stroke);
}

// `wound` is the radius of the wound material as a fraction of r. It has to exceed 0.34, the
// core's fraction, to appear as a ring around the core; 0 leaves the reel bare. With r = 40 and
// 0.52 the material reaches 20.8, the core 13.6 and the hub 4.8.
void Reel(QPainter& p, qreal cx, qreal cy, qreal r, qreal wound, const Ink& ink, qreal stroke) {
  Shape(p, Circle(cx, cy, r), ink.body, ink.line, stroke);
  if (wound > 0) {
    QPainterPath ring = Circle(cx, cy, r * wound);
    ring.addEllipse(QPointF(cx, cy), r * 0.34, r * 0.34);
    // Odd-even filling leaves the inner circle empty, so the body colour drawn before shows
    // through the core.
    ring.setFillRule(Qt::OddEvenFill);
    Shape(p, ring, ink.accent, ink.line, stroke * 0.6);
  }
  Shape(p, Circle(cx, cy, r * 0.34), QColor(), ink.line, stroke);
  Shape(p, Circle(cx, cy, r * 0.12), ink.line, ink.line, 0);
}

// Each tooth takes four points at equal angles: inner, outer, outer, inner. This gives a flat top
// with sloping flanks. With 10 teeth there are 40 points 9 degrees apart, and the first top runs
// from 9 to 18 degrees.
QPainterPath Gear(qreal cx, qreal cy, qreal outer, qreal inner, int teeth) {
  QPainterPath path;
  QPolygonF polygon;
  for (int i = 0; i < teeth * 4; ++i) {
    const qreal angle = 2 * kPi * i / (teeth * 4.0);
    const qreal r = (i % 4 == 1 || i % 4 == 2) ? outer : inner;
    polygon << QPointF(cx + r * std::cos(angle), cy + r * std::sin(angle));
  }
  path.addPolygon(polygon);
  path.closeSubpath();
  return path;
}

// Works in the 100 x 100 square that DrawPictogram has set up, with y growing downwards. Later
// shapes cover earlier ones, so the order of calls within a case is part of the picture. Pen,
// brush and font are left changed; DrawPictogram restores them. A new enumerator needs its own
// case, as there is no default and it would draw nothing.
void Draw(QPainter& p, Pictogram kind, const Ink& ink) {
  const qreal s = 6;  // the standard stroke
  switch (kind) {
    case Pictogram::Triangle: {
      Shape(p, Polygon({{50, 6}, {96, 90}, {4, 90}}), ink.accent, ink.line, s);
      Shape(p, Polygon({{45, 32}, {55, 32}, {53, 66}, {47, 66}}), ink.mark, ink.mark, 1);
      Shape(p, Circle(50, 77, 5.5), ink.mark, ink.mark, 0);
      break;
    }
    case Pictogram::EmergencyStop: {
      Shape(p, Circle(50, 50, 46), QColor(255, 204, 0), ink.line, 3);
      // This sign keeps its own yellow and red whatever the ink; only the outer outline follows
      // it. The dark disc ends at y = 81 and the cap above it at 75, so a dark rim remains below
      // the cap.
      Shape(p, Circle(50, 50, 31), QColor(150, 0, 0), QColor(150, 0, 0), 0);
      Shape(p, Circle(50, 47, 28), QColor(226, 20, 20), QColor(120, 0, 0), 3);
      Shape(p, Rect(36, 33, 16, 7, 3.5), QColor(255, 120, 120), QColor(), 0);
      break;
    }
    case Pictogram::LeadingEnd: {
      // The head of the pack stream: the front pack marked, the line ahead of it.
      Segment(p, {4, 88}, {96, 88}, ink.line, s);
      Shape(p, Rect(10, 50, 28, 32, 2), ink.body, ink.line, 4);
      Shape(p, Rect(44, 50, 28, 32, 2), ink.accent, ink.line, 4);
      Segment(p, {84, 38}, {84, 96}, ink.accent, 7);
      Arrow(p, {10, 22}, {78, 22}, ink.line, 7);
      break;
    }
    case Pictogram::TrailingEnd: {
      // The tail of the stream: the last pack marked, the line behind it.
      Segment(p, {4, 88}, {96, 88}, ink.line, s);
      Segment(p, {16, 38}, {16, 96}, ink.accent, 7);
      Shape(p, Rect(28, 50, 28, 32, 2), ink.accent, ink.line, 4);
      Shape(p, Rect(62, 50, 28, 32, 2), ink.body, ink.line, 4);
      Arrow(p, {28, 22}, {94, 22}, ink.line, 7);
      break;
    }
    case Pictogram::Door: {
      // The frame is not filled, so the background shows through the opening. The leaf shares the
      // edge x = 30 with it and widens towards its free side at x = 12.
      Shape(p, Rect(30, 8, 52, 86), QColor(), ink.line, s);
      Shape(p, Polygon({{30, 8}, {12, 18}, {12, 100}, {30, 94}}), ink.body, ink.line, s);
      Shape(p, Circle(18, 56, 3.5), ink.line, ink.line, 0);
      Arrow(p, {70, 52}, {42, 52}, ink.accent, 6);
      break;
    }
    case Pictogram::Air: {
      Shape(p, Circle(50, 50, 40), ink.body, ink.line, s);
      for (int i = 0; i <= 6; ++i) {
        // Angles run clockwise on screen because y points down. The seven ticks go from 135
        // degrees (lower left) over 270 (top) to 405 (lower right), 45 degrees apart.
        const qreal a = kPi * (0.75 + 1.5 * i / 6.0);
        Segment(p, {50 + 30 * std::cos(a), 50 + 30 * std::sin(a)},
                {50 + 36 * std::cos(a), 50 + 36 * std::sin(a)}, ink.line, 3);
      }
      // 0.85 pi is 153 degrees, 18 past the first tick, which puts the needle's tip near (23, 64).
      const qreal a = kPi * 0.85;  // the needle near the low end
      Segment(p, {50, 50}, {50 + 30 * std::cos(a), 50 + 30 * std::sin(a)}, ink.accent, 6);
      Shape(p, Circle(50, 50, 6), ink.line, ink.line, 0);
      Shape(p, Rect(43, 88, 14, 12), ink.line, ink.line, 0);
      break;
    }
    case Pictogram::FilmReel: {
      // The web leaves at the reel's right edge, 46 + 40 = 86. Its start is covered by the reel
      // drawn next, so a short piece is added on top to join web and rim.
      Segment(p, {86, 48}, {96, 96}, ink.line, 4);
      Reel(p, 46, 48, 40, 0.52, ink, s);
      Segment(p, {86, 48}, {86, 52}, ink.line, 4);
      break;
    }
    case Pictogram::TapeReel: {
      // The tape starts at x = 66, inside the rim at 40 + 34 = 74; drawing the reel afterwards
      // hides that start.
      Segment(p, {66, 46}, {98, 84}, ink.accent, 7);
      Reel(p, 40, 46, 34, 0.58, ink, s);
      break;
    }
    case Pictogram::Blank: {
      QPainterPath net = Rect(30, 28, 40, 44);
      Shape(p, Polygon({{34, 8}, {66, 8}, {70, 28}, {30, 28}}), ink.body, ink.line, 4);
      Shape(p, Polygon({{30, 72}, {70, 72}, {66, 92}, {34, 92}}), ink.body, ink.line, 4);
      Shape(p, Polygon({{8, 34}, {30, 28}, {30, 72}, {8, 66}}), ink.body, ink.line, 4);
      Shape(p, Polygon({{92, 34}, {70, 28}, {70, 72}, {92, 66}}), ink.body, ink.line, 4);
      // The centre panel comes last so that its outline lies cleanly over the edges shared with
      // the four flaps.
      Shape(p, net, ink.accent, ink.line, 4);
      break;
    }
    case Pictogram::Glue: {
      // The curves mirror each other about x = 50, and the last one ends at the starting point,
      // which closes the drop.
      QPainterPath drop;
      drop.moveTo(50, 6);
      drop.cubicTo(62, 30, 80, 46, 80, 64);
      drop.cubicTo(80, 82, 66, 94, 50, 94);
      drop.cubicTo(34, 94, 20, 82, 20, 64);
      drop.cubicTo(20, 46, 38, 30, 50, 6);
      Shape(p, drop, ink.accent, ink.line, s);
      Segment(p, {34, 64}, {34, 74}, ink.mark, 5);
      break;
    }
    case Pictogram::Label: {
      Reel(p, 34, 36, 28, 0.6, ink, 5);
      // The web touches the reel at its lowest point, 36 + 28 = 64.
      Segment(p, {34, 64}, {96, 64}, ink.line, 4);
      Shape(p, Rect(42, 70, 20, 24, 3), ink.accent, ink.line, 3);
      Shape(p, Rect(70, 70, 20, 24, 3), ink.accent, ink.line, 3);
      break;
    }
    case Pictogram::RejectStack: {
      Shape(p, Polygon({{14, 52}, {86, 52}, {78, 96}, {22, 96}}), QColor(), ink.line, s);
      Shape(p, Rect(28, 76, 44, 14), ink.body, ink.line, 3);
      Shape(p, Rect(30, 62, 40, 14), ink.body, ink.line, 3);
      Arrow(p, {50, 4}, {50, 46}, ink.accent, 7);
      break;
    }
    case Pictogram::Temperature: {
      Shape(p, Rect(40, 6, 20, 70, 10), ink.body, ink.line, s);
      Shape(p, Circle(50, 80, 16), ink.accent, ink.line, s);
      // Drawn after the bulb, whose top is at 80 - 16 = 64, so that the column down to y = 74
      // breaks through the bulb's outline and the two read as one.
      Shape(p, Rect(46, 34, 8, 40), ink.accent, ink.accent, 0);
      for (int i = 0; i < 4; ++i) Segment(p, {66, 14.0 + 12 * i}, {76, 14.0 + 12 * i}, ink.line, 4);
      break;
    }
    case Pictogram::Jam: {
      Segment(p, {4, 86}, {96, 86}, ink.line, s);
      p.save();
      // Moving before turning makes the box tilt about the middle of its lower edge, which is the
      // local origin. Without the save and restore around each box the second would inherit the
      // first one's place and tilt.
      p.translate(26, 78);
      p.rotate(-24);
      Shape(p, Rect(-12, -30, 24, 30), ink.body, ink.line, 4);
      p.restore();
      p.save();
      p.translate(58, 80);
      p.rotate(18);
      Shape(p, Rect(-12, -30, 24, 30), ink.body, ink.line, 4);
      p.restore();
      Shape(p,
            Polygon({{44, 6},
                     {50, 22},
                     {64, 10},
                     {60, 28},
                     {78, 28},
                     {62, 38},
                     {70, 50},
                     {52, 42},
                     {46, 56},
                     {42, 40},
                     {26, 44},
                     {36, 30},
                     {24, 18},
                     {40, 22}}),
            ink.accent, ink.line, 3);
      break;
    }
    case Pictogram::Motor: {
      // The shaft begins at x = 70, inside the housing that reaches 42 + 36 = 78, and is hidden
      // there because the housing is drawn next.
      Shape(p, Rect(70, 43, 20, 14), ink.accent, ink.line, 3);
      Shape(p, Circle(42, 50, 36), ink.body, ink.line, s);
      Shape(p, Polygon({{16, 94}, {68, 94}, {60, 80}, {24, 80}}), ink.line, ink.line, 0);
      Text(p, QRectF(12, 20, 60, 60), "M", ink.line, 44);
      break;
    }
    case Pictogram::Lubrication: {
      Shape(p, Polygon({{14, 92}, {62, 92}, {56, 50}, {20, 50}}), ink.body, ink.line, s);
      Shape(p, Rect(28, 38, 20, 12), ink.body, ink.line, 4);
      Segment(p, {56, 60}, {90, 28}, ink.line, s);
      QPainterPath drop;
      drop.moveTo(90, 40);
      drop.cubicTo(96, 52, 98, 58, 90, 62);
      drop.cubicTo(82, 58, 84, 52, 90, 40);
      Shape(p, drop, ink.accent, ink.accent, 2);
      break;
    }
    case Pictogram::Vacuum: {
      Shape(p, Rect(44, 4, 12, 38), ink.body, ink.line, 4);
      Shape(p, Polygon({{40, 42}, {60, 42}, {84, 66}, {16, 66}}), ink.accent, ink.line, 4);
      Shape(p, Rect(10, 72, 80, 20), ink.body, ink.line, 4);
      Arrow(p, {24, 40}, {24, 10}, ink.line, 4);
      Arrow(p, {76, 40}, {76, 10}, ink.line, 4);
      break;
    }
    case Pictogram::Sensor: {
      Shape(p, Rect(4, 32, 26, 36, 4), ink.body, ink.line, 4);
      Shape(p, Circle(30, 50, 7), ink.accent, ink.line, 3);
      QPen dashed = Pen(ink.accent, 5);
      // Dash lengths count in pen widths: at width 5 that is 8 units on and 7 off. The line is
      // drawn directly because Segment would set a solid pen.
      dashed.setDashPattern({1.6, 1.4});
      p.setPen(dashed);
      p.drawLine(QPointF(40, 50), QPointF(84, 50));
      Shape(p, Rect(86, 30, 10, 40), ink.body, ink.line, 4);
      break;
    }
    case Pictogram::Electrical: {
      Shape(p, Polygon({{50, 6}, {96, 90}, {4, 90}}), QColor(), ink.line, s);
      Shape(p, Polygon({{56, 28}, {36, 62}, {50, 62}, {42, 86}, {66, 50}, {52, 50}, {62, 28}}), ink.accent,
            ink.accent, 2);
      break;
    }
    case Pictogram::Knife: {
      Segment(p, {2, 82}, {98, 82}, ink.line, 4);
      // The toothed outline serves as a blade here: 14 teeth between radius 30 and 38, without the
      // hole that the gear pictogram cuts.
      Shape(p, Gear(50, 44, 38, 30, 14), ink.body, ink.line, 4);
      Shape(p, Circle(50, 44, 10), ink.accent, ink.line, 3);
      break;
    }
    case Pictogram::Turret: {
      Shape(p, Circle(50, 50, 42), ink.body, ink.line, s);
      for (int i = 0; i < 8; ++i) {
        p.save();
        // With the origin at the centre, one rectangle reaching from 24 to 40 units out is turned
        // in steps of 45 degrees. Step 0 is the top position and the only one in the accent
        // colour.
        p.translate(50, 50);
        p.rotate(45.0 * i);
        Shape(p, Rect(-7, -40, 14, 16), i == 0 ? ink.accent : ink.line, ink.line, 2);
        p.restore();
      }
      Shape(p, Circle(50, 50, 10), ink.line, ink.line, 0);
      break;
    }
    case Pictogram::Pack: {
      Pack(p, 16, 34, 52, 56, ink, ink.accent, s);
      break;
    }
    case Pictogram::Clock: {
      Shape(p, Circle(50, 50, 42), ink.body, ink.line, s);
      for (int i = 0; i < 12; ++i) {
        const qreal a = 2 * kPi * i / 12;
        Segment(p, {50 + 32 * std::cos(a), 50 + 32 * std::sin(a)},
                {50 + 37 * std::cos(a), 50 + 37 * std::sin(a)}, ink.line, 3);
      }
      Segment(p, {50, 50}, {50, 22}, ink.line, 6);
      // The hand reaches 20 right and 10 down, about 117 degrees from the top, so it points just
      // before the 4 o'clock tick.
      Segment(p, {50, 50}, {70, 60}, ink.accent, 6);
      break;
    }
    case Pictogram::Wrench: {
      p.save();
      p.translate(50, 50);
      p.rotate(45);
      // Built upright around the origin and turned by the painter. The head is a circle from y =
      // -48 to -4, overlapping the handle that starts at -10.
      QPainterPath wrench = Rect(-8, -10, 16, 56, 6);
      wrench.addEllipse(QPointF(0, -26), 22, 22);
      wrench = wrench.simplified();
      // The jaw is cut after the head has been added: a slot 16 wide, from above the head down to
      // y = -24, leaves a prong on each side.
      wrench = wrench.subtracted(Rect(-8, -52, 16, 28));
      Shape(p, wrench, ink.accent, ink.line, 4);
      p.restore();
      break;
    }
    case Pictogram::Counter: {
      Shape(p, Rect(4, 24, 92, 52, 6), ink.body, ink.line, s);
      // The windows start at 14, 40 and 66. The text boxes below repeat these rectangles, so both
      // must be moved together to keep the digits centred.
      for (int i = 0; i < 3; ++i) Shape(p, Rect(14.0 + 26 * i, 34, 20, 32, 3), ink.accent, ink.line, 3);
      Text(p, QRectF(14, 34, 20, 32), "1", ink.mark, 26);
      Text(p, QRectF(40, 34, 20, 32), "2", ink.mark, 26);
      Text(p, QRectF(66, 34, 20, 32), "3", ink.mark, 26);
      break;
    }
    case Pictogram::Help: {
      Shape(p, Circle(50, 50, 44), ink.accent, ink.line, s);
      Text(p, QRectF(6, 4, 88, 92), "?", ink.mark, 70);
      break;
    }
    case Pictogram::Bell: {
      QPainterPath bell;
      bell.moveTo(50, 10);
      bell.cubicTo(74, 10, 78, 30, 78, 50);
      bell.lineTo(78, 64);
      bell.lineTo(90, 78);
      bell.lineTo(10, 78);
      bell.lineTo(22, 64);
      bell.lineTo(22, 50);
      bell.cubicTo(22, 30, 26, 10, 50, 10);
      // The clapper reaches up to y = 75 and the bell's lower edge is at 78, so the bell has to
      // follow to cover its top.
      Shape(p, Circle(50, 84, 9), ink.line, ink.line, 0);
      Shape(p, bell, ink.accent, ink.line, s);
      Shape(p, Circle(50, 8, 5), ink.line, ink.line, 0);
      break;
    }
    case Pictogram::Gear: {
      QPainterPath gear = Gear(50, 50, 46, 34, 10);
      // The circle becomes a hole of radius 14 under odd-even filling, through which the
      // background shows.
      gear.addEllipse(QPointF(50, 50), 14, 14);
      gear.setFillRule(Qt::OddEvenFill);
      Shape(p, gear, ink.accent, ink.line, 4);
      break;
    }
    case Pictogram::Chart: {
      Segment(p, {8, 8}, {8, 92}, ink.line, s);
      Segment(p, {8, 92}, {94, 92}, ink.line, s);
      const qreal heights[] = {34, 58, 44, 72};
      for (int i = 0; i < 4; ++i) {
        // Bars grow upwards from y = 88, so the height is subtracted to get the top: the last one,
        // 72 high, starts at 16. Their feet meet the upper edge of the axis, which is 6 wide
        // around y = 92.
        Shape(p, Rect(18.0 + 19 * i, 88 - heights[i], 14, heights[i]), i == 3 ? ink.accent : ink.body,
              ink.line, 3);
      }
      break;
    }
    case Pictogram::Chip: {
      for (int i = 0; i < 4; ++i) {
        // One offset serves all four sides: pins sit at 30, 43.3, 56.6 and 69.9. The body is drawn
        // after them and hides their inner round ends.
        const qreal o = 30 + 13.3 * i;
        Segment(p, {o, 4}, {o, 20}, ink.line, 5);
        Segment(p, {o, 80}, {o, 96}, ink.line, 5);
        Segment(p, {4, o}, {20, o}, ink.line, 5);
        Segment(p, {80, o}, {96, o}, ink.line, 5);
      }
      Shape(p, Rect(20, 20, 60, 60, 6), ink.body, ink.line, s);
      Shape(p, Rect(36, 36, 28, 28, 3), ink.accent, ink.line, 3);
      break;
    }
    case Pictogram::Messages: {
      Shape(p, Rect(12, 6, 76, 88, 6), ink.body, ink.line, s);
      for (int i = 0; i < 4; ++i) {
        const qreal y = 24 + 18 * i;
        Shape(p, Circle(26, y, 5), ink.accent, ink.line, 2);
        Segment(p, {38, y}, {76, y}, ink.line, 5);
      }
      break;
    }
    case Pictogram::Line: {
      Segment(p, {4, 76}, {96, 76}, ink.line, 5);
      Shape(p, Rect(4, 38, 24, 30, 3), ink.body, ink.line, 4);
      Shape(p, Rect(38, 26, 24, 42, 3), ink.accent, ink.line, 4);
      Shape(p, Rect(72, 44, 24, 24, 3), ink.body, ink.line, 4);
      Arrow(p, {10, 90}, {90, 90}, ink.line, 4);
      break;
    }
    case Pictogram::Navigator: {
      Shape(p, Circle(50, 50, 44), ink.body, ink.line, 5);
      Shape(p, Polygon({{50, 10}, {60, 50}, {40, 50}}), ink.accent, ink.line, 2);
      Shape(p, Polygon({{50, 90}, {60, 50}, {40, 50}}), ink.line, ink.line, 2);
      Shape(p, Polygon({{10, 50}, {50, 43}, {50, 57}}), ink.line, ink.line, 1);
      Shape(p, Polygon({{90, 50}, {50, 43}, {50, 57}}), ink.line, ink.line, 1);
      // Covers the middle, where the four needles meet and overlap.
      Shape(p, Circle(50, 50, 5), ink.body, ink.line, 2);
      break;
    }
    case Pictogram::Brand: {
      Pack(p, 30, 40, 30, 40, ink, ink.accent, 4);
      // Set after Pack, which leaves its own pen behind.
      p.setPen(Pen(ink.line, 6));
      p.setBrush(Qt::NoBrush);
      // Qt counts arc angles in sixteenths of a degree, anticlockwise from 3 o'clock. The arcs
      // cover 100 to 220 and 280 to 400 degrees, leaving gaps at top and bottom. The second arc
      // and arrowhead are the first ones turned by half a circle: (8, 62) becomes (92, 38).
      p.drawArc(QRectF(6, 6, 88, 88), 100 * 16, 120 * 16);
      p.drawArc(QRectF(6, 6, 88, 88), 280 * 16, 120 * 16);
      Shape(p, Polygon({{8, 62}, {2, 44}, {18, 50}}), ink.line, ink.line, 2);
      Shape(p, Polygon({{92, 38}, {98, 56}, {82, 50}}), ink.line, ink.line, 2);
      break;
    }
  }
}

}  // namespace

void DrawPictogram(QPainter& painter, Pictogram kind, const QRectF& box, const Ink& ink) {
  // The smaller side sets the scale, so nothing is stretched: a 200 x 100 box gives a 100-pixel
  // square that starts 50 pixels from its left edge.
  const qreal side = std::min(box.width(), box.height());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  // Translation comes before scaling, so the offset is in the caller's units. At a side of 56.32,
  // as a 64-pixel key gives, one unit is 0.5632 pixels and the standard stroke of 6 about 3.4.
  painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  painter.scale(side / 100.0, side / 100.0);
  Draw(painter, kind, ink);
  painter.restore();
}

void SaveTransparentBmp(const QImage& image, const std::filesystem::path& path) {
  // Qt writes 24-bit bitmaps only: a 32-bit one with an alpha mask (a V4 header
  // with bit fields) is written here, bottom line first as bitmaps are.
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  const uint32_t w = static_cast<uint32_t>(argb.width()), h = static_cast<uint32_t>(argb.height());
  // File header plus V4 header, 122 bytes, which is also the offset of the pixels. A 2 x 2 picture
  // makes a file of 122 + 16 = 138 bytes.
  constexpr uint32_t kHeaders = 14 + 108;
  std::string bytes;
  // Appends the low `size` bytes of v, lowest first, as the format demands, whatever the byte
  // order of the machine.
  auto put = [&](uint64_t v, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  bytes += "BM";
  put(kHeaders + w * h * 4, 4);
  put(0, 4);
  put(kHeaders, 4);
  put(108, 4);  // BITMAPV4HEADER
  put(w, 4);
  // A positive height declares the lines as stored bottom up, which the pixel loop must match.
  put(h, 4);
  put(1, 2);   // planes
  put(32, 2);  // bits a pixel
  put(3, 4);   // bit fields
  put(w * h * 4, 4);
  put(2835, 4);  // 72 dpi
  put(2835, 4);
  // Colours used and colours important: 0, as there is no palette.
  put(0, 4);
  put(0, 4);
  put(0x00FF0000, 4);  // red, green, blue and alpha masks
  put(0x0000FF00, 4);
  put(0x000000FF, 4);
  put(0xFF000000, 4);
  put(0x73524742, 4);      // sRGB
  bytes.append(48, '\0');  // end points and gamma, unused with sRGB
  // The test comes before the decrement, so the unsigned counter runs from h - 1 down to 0 without
  // wrapping, and a height of 0 writes no lines.
  for (uint32_t y = h; y-- > 0;) {
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(static_cast<int>(y)));
    // A QRgb is 0xAARRGGBB, so its bytes go out as blue, green, red, alpha, in agreement with the
    // masks above. Four bytes a pixel also keep each line a multiple of 4 long, so no padding is
    // needed.
    for (uint32_t x = 0; x < w; ++x) put(line[x], 4);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw q42::Fault(q42::kInternalError, "Cannot write " + path.string(), "genpictures");
}

void SaveBmp(const QImage& image, const std::filesystem::path& path) {
  // Converting to RGB32 drops the alpha channel, which makes Qt choose the 24-bit form. save()
  // reports failure only by its return value, so it is turned into a fault here.
  if (!image.convertToFormat(QImage::Format_RGB32).save(QString::fromStdString(path.string()), "BMP")) {
    throw q42::Fault(q42::kInternalError, "Cannot write " + path.string(), "genpictures");
  }
}

}  // namespace genpictures
