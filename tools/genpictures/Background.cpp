// The main picture's background: the packaging machine as a line drawing behind
// the coloured machine elements, one drawing per layout, background and panel
// width. Where the elements, the counters and the speed sit is not written
// down here: the control is run on the host for each case and its elements'
// rectangles are read back, so drawing and control cannot drift apart.
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QSaveFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <vector>

#include "control/LayoutChoice.h"
#include "control/MainPicture.h"
#include "host/Host.h"
#include "host/Models.h"
#include "platform/Fault.h"
#include "services/MGlobal.h"
#include "tools/genpictures/Drawing.h"
#include "tools/genpictures/Outlines.h"
#include "view/Backgrounds.h"

namespace genpictures {

namespace {

namespace fs = std::filesystem;

// What the drawing is made around, in pixels of the panel it is for.
struct Scene {
  int width = 1280, height = 1024;
  double k = 1;  // the panel's vertical factor: sizes of the drawing's own parts
  bool detailed = false;
  qreal symbolsBottom = 0, rowBottom = 0, footerTop = 0;
  QRectF tower, blank1, blank2, tape, label1, label2;
  int tapeA = 0, tapeB = 0;
  std::optional<QRectF> filmLeft, filmRight;
  QRectF counters, speed, unit;
  std::vector<QRectF> texts;  // opaque texts that lie over the drawing: the warning text lines, the unit
};

QRectF PixelsOf(const q42::host::Model& m) {
  return QRectF(m.left() / 15.0, m.top() / 15.0, m.width() / 15.0, m.height() / 15.0);
}

void CopyIfThere(const fs::path& from, const fs::path& to) {
  if (fs::exists(from))
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// A project to run the control on: the settings of `project`, and the
// configuration word `status` when given.
fs::path ScratchProject(const QTemporaryDir& dir, const fs::path& project, std::optional<int> status) {
  const fs::path root(dir.path().toStdString());
  CopyIfThere(project / "Project.json", root / "Project.json");
  CopyIfThere(project / "Languages", root / "Languages");
  fs::create_directories(root / "Parameter");
  CopyIfThere(project / "Parameter", root / "Parameter");
  if (status) {
    std::ofstream(root / "Parameter" / "Program.ini", std::ios::trunc)
        << "[Project]\nNumberOfRejects=48\n\n[Machine1]\nMainPictureStatus=" << *status << "\n";
  }
  return root;
}

std::unique_ptr<q42::host::Host> Started(const fs::path& root, std::optional<bool> detailed,
                                         std::optional<int> width) {
  q42::host::HostOptions o;
  o.project = root;
  o.messageBox = [](const std::string&) {};  // the warning pictures are not needed here
  auto host = std::make_unique<q42::host::Host>(std::move(o));
  if (detailed) host->SetVariable("Ch-1.param_client<.hinter_detail>", q42::Variant::Bool(*detailed));
  if (width) host->SetVariable("parameter<.aufloesung>", q42::Variant::Int(static_cast<int16_t>(*width)));
  host->Create();
  if (!host->Control() || !host->Site())
    throw q42::Fault(q42::kInternalError, "the control did not start", "genpictures");
  return host;
}

Scene Arranged(const fs::path& project, int layout, bool detailed, int width) {
  const int status[] = {0, 2, 0, 8, 4};
  QTemporaryDir dir;
  if (!dir.isValid()) throw q42::Fault(q42::kInternalError, "no temporary folder", "genpictures");
  const auto host = Started(ScratchProject(dir, project, status[layout] | 1), detailed, width);
  const q42::host::SiteModel& site = *host->Site();
  auto at = [&](const char* name) {
    const q42::host::Model* m = site.Find(name);
    if (!m) throw q42::Fault(q42::kInternalError, std::string("no element ") + name, "genpictures");
    return PixelsOf(*m);
  };
  Scene s;
  s.width = static_cast<int>(std::lround(host->ControlWidth() / 15.0));
  s.height = static_cast<int>(std::lround(host->ControlHeight() / 15.0));
  s.k = host->module().FaktorY;
  s.detailed = detailed;
  // Below the warning row and the two warning text lines, which cover the picture when shown.
  s.rowBottom = at("WarnungTextQ42(1)").bottom();
  s.symbolsBottom = at("WarnungQ42(1)").bottom();
  s.footerTop = at("Fußzeile").top();
  s.tower = at("AuswurfStapelturm");
  s.blank1 = at("Zuschnitt(1)");
  s.blank2 = at("Zuschnitt(2)");
  s.tape = at("Faden");
  const auto& tape = static_cast<const q42::host::FillModel&>(*site.Find("Faden"));
  s.tapeA = tape.shapeSettingA();
  s.tapeB = tape.shapeSettingB();
  if (layout != 4) {
    s.filmLeft = at("FolieLi");
    s.filmRight = at("FolieRe");
  }
  s.label1 = at("Etikette(1)");
  s.label2 = at("Etikette(2)");
  s.counters =
      at("P_Gut_Q42").united(at("P_Sch_Q42")).united(at("Countdown(1)")).united(at("CountdownSymbol(1)"));
  s.speed = at("Drehzahl_Q42");
  s.unit = at("EinheitUProMin");
  // The two warning text lines as one band: a line left in the gap between them would be a stray stub.
  s.texts = {at("WarnungTextQ42(1)").united(at("WarnungTextQ42(2)")), s.unit};
  return s;
}

QColor Bgr(int32_t c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

struct Palette {
  QColor ground, frame, detail, panel, window, highlight, speedWindow;
};

Palette PaletteOf(bool detailed) {
  if (detailed) {
    // The detailed background's ground is the grey the texts stand on.
    return {QColor(0xAA, 0xAA, 0xAA), Bgr(kOutlineDetailed), QColor(112, 118, 126), QColor(150, 155, 160),
            QColor(202, 205, 208),    QColor(212, 216, 220), QColor(52, 58, 66)};
  }
  return {QColor(0, 0, 0), Bgr(kOutlinePlain), QColor(36, 46, 56), QColor(12, 16, 20),
          QColor(0, 0, 0), QColor(70, 84, 98), QColor(0, 0, 0)};
}

class Drawer {
 public:
  Drawer(QPainter& p, const Scene& s) : p_(p), s_(s), c_(PaletteOf(s.detailed)) {}

  void Draw() {
    p_.setRenderHint(QPainter::Antialiasing, true);
    Plinth();
    const QRectF blanks = s_.blank1.united(s_.blank2);
    const QPointF turret = TurretCentre(blanks);
    const qreal radius = TurretRadius(turret);
    Housing(blanks, turret, radius);
    Hopper(turret, radius);
    Cabinet();
    Outfeed(turret, radius);
    Turret(turret, radius);
    Magazine(blanks, turret, radius);
    LabelStation();
    Films(turret, radius);
    TearTape(turret, radius);
    Displays();
    Outlines();
  }

 private:
  qreal K(qreal v) const { return v * s_.k; }

  QPen Line(const QColor& colour, qreal width) const {
    QPen pen(colour, std::max(1.0, width));
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
  }

  // Parts of the drawing keep clear of the texts and of each other's elements.
  std::vector<QRectF> KeepOut() const {
    std::vector<QRectF> r{s_.tower,  s_.blank1,   s_.blank2, s_.tape, s_.label1,
                          s_.label2, s_.counters, s_.speed,  s_.unit};
    if (s_.filmLeft) r.push_back(*s_.filmLeft), r.push_back(*s_.filmRight);
    return r;
  }
  bool Clear(const QRectF& area, const QRectF& except = {}) const {
    for (const QRectF& r : KeepOut()) {
      if (r == except) continue;
      if (r.adjusted(-K(6), -K(6), K(6), K(6)).intersects(area)) return false;
    }
    return area.top() > s_.rowBottom && area.bottom() < s_.footerTop;
  }

  static qreal Distance(QPointF p, const QRectF& r) {
    const qreal dx = std::max({r.left() - p.x(), 0.0, p.x() - r.right()});
    const qreal dy = std::max({r.top() - p.y(), 0.0, p.y() - r.bottom()});
    return std::hypot(dx, dy);
  }

  qreal PlinthTop() const { return s_.footerTop - K(30); }

  QPointF TurretCentre(const QRectF& blanks) const {
    // Between the blank magazine and the tear tape, where blank and film meet.
    const qreal x = (blanks.right() + s_.tape.left()) / 2;
    const qreal y = (std::max(s_.tape.bottom(), s_.speed.bottom()) + PlinthTop()) / 2;
    return {x, y};
  }
  qreal TurretRadius(QPointF c) const {
    qreal r = K(128);
    for (const QRectF& k : KeepOut()) r = std::min(r, Distance(c, k) - K(16));
    r = std::min({r, c.y() - s_.rowBottom - K(10), PlinthTop() - c.y() - K(6)});
    return std::max(r, K(28));
  }

  void Plinth() {
    const qreal top = PlinthTop();
    p_.setPen(Line(c_.frame, 2));
    p_.setBrush(c_.panel);
    p_.drawRect(QRectF(6, top, s_.width - 12, K(12)));
    for (int i = 0; i < 5; ++i) {
      const qreal x = 30 + (s_.width - 60) * i / 4.0;
      p_.drawRect(QRectF(x - K(14), top + K(12), K(28), K(8)));
    }
    if (s_.detailed) {
      // Hatching on the plinth and a line of bolts.
      p_.setPen(Line(c_.detail, 1));
      for (qreal x = 14; x < s_.width - 14; x += K(18))
        p_.drawLine(QPointF(x, top + K(10)), QPointF(x + K(8), top + K(2)));
    }
  }

  void Housing(const QRectF& blanks, QPointF turret, qreal radius) {
    const qreal left = std::min(blanks.left(), turret.x() - radius) - K(30);
    const qreal right = std::max(s_.tape.right(), turret.x() + radius) + K(30);
    const qreal top =
        std::max(s_.rowBottom + K(12), std::min({s_.tape.top(), blanks.top(), turret.y() - radius}) - K(40));
    const QRectF box(left, top, right - left, PlinthTop() - top);
    p_.setPen(Line(c_.frame, 2));
    p_.setBrush(c_.panel);
    p_.drawRoundedRect(box, K(14), K(14));
    // Guard doors.
    p_.setPen(Line(c_.detail, 1.5));
    p_.setBrush(Qt::NoBrush);
    const int doors = std::max(2, static_cast<int>(box.width() / K(220)));
    for (int i = 1; i < doors; ++i) {
      const qreal x = box.left() + box.width() * i / doors;
      p_.drawLine(QPointF(x, box.top() + K(8)), QPointF(x, box.bottom() - K(8)));
      p_.drawRoundedRect(QRectF(x - K(12), box.center().y(), K(6), K(36)), K(3), K(3));
    }
    if (s_.detailed) {
      // A light edge along the hood and bolts at the corners.
      p_.setPen(Line(c_.highlight, 2));
      p_.drawLine(QPointF(box.left() + K(14), box.top() + K(3)),
                  QPointF(box.right() - K(14), box.top() + K(3)));
      p_.setPen(Line(c_.frame, 1));
      p_.setBrush(c_.highlight);
      for (QPointF b :
           {box.topLeft() + QPointF(K(12), K(12)), box.topRight() + QPointF(-K(12), K(12)),
            box.bottomLeft() + QPointF(K(12), -K(12)), box.bottomRight() + QPointF(-K(12), -K(12))})
        p_.drawEllipse(b, K(3), K(3));
    }
  }

  void Roller(QPointF c, qreal r) {
    p_.setPen(Line(c_.frame, 2));
    p_.setBrush(c_.panel);
    p_.drawEllipse(c, r, r);
    p_.setPen(Qt::NoPen);
    p_.setBrush(s_.detailed ? c_.frame : c_.detail);
    p_.drawEllipse(c, r * 0.3, r * 0.3);
  }

  void Web(std::initializer_list<QPointF> points, qreal width = 2) {
    QPainterPath path;
    auto it = points.begin();
    path.moveTo(*it++);
    for (; it != points.end(); ++it) path.lineTo(*it);
    p_.setPen(Line(c_.detail, width));
    p_.setBrush(Qt::NoBrush);
    p_.drawPath(path);
  }

  void Hopper(QPointF turret, qreal radius) {
    const qreal bottom = turret.y() - radius - K(8);
    const QRectF area(turret.x() - K(110), bottom - K(90), K(220), K(90));
    if (!Clear(area)) return;
    QPainterPath hopper;
    hopper.moveTo(area.topLeft());
    hopper.lineTo(area.topRight());
    hopper.lineTo(area.right() - K(30), area.bottom());
    hopper.lineTo(area.left() + K(30), area.bottom());
    hopper.closeSubpath();
    p_.setPen(Line(c_.frame, 2));
    p_.setBrush(c_.panel);
    p_.drawPath(hopper);
    p_.setPen(Line(c_.detail, 1.5));
    p_.setBrush(Qt::NoBrush);
    for (int row = 0; row < 3; ++row)
      for (int i = 0; i < 6 - row; ++i)
        p_.drawRect(
            QRectF(area.left() + K(22 + 14 * row + 30 * i), area.bottom() - K(30 + 26 * row), K(26), K(22)));
  }

  void Cabinet() {
    // The switch cabinet at the right end, where the machine leaves room.
    const QRectF area(s_.width - K(170), s_.rowBottom + K(70), K(150), K(280));
    if (!Clear(area)) return;
    p_.setPen(Line(c_.frame, 2));
    p_.setBrush(c_.panel);
    p_.drawRoundedRect(area, K(6), K(6));
    p_.setPen(Line(c_.detail, 1.5));
    p_.setBrush(Qt::NoBrush);
    p_.drawLine(QPointF(area.center().x(), area.top() + K(8)),
                QPointF(area.center().x(), area.bottom() - K(8)));
    for (qreal y = area.top() + K(24); y < area.top() + K(100); y += K(12))
      p_.drawLine(QPointF(area.left() + K(16), y), QPointF(area.center().x() - K(16), y));
    if (s_.detailed) {
      p_.setBrush(c_.highlight);
      p_.drawEllipse(QPointF(area.center().x() + K(36), area.top() + K(40)), K(9), K(9));
    }
  }

  void Outfeed(QPointF turret, qreal radius) {
    // Packs leave the turret towards the reject gate above the stack tower.
    const qreal y = s_.tower.top() - K(40);
    const qreal from = s_.tower.center().x(), to = turret.x() + (turret.x() > from ? -radius : radius) * 0.6;
    const qreal left = std::min(from, to) - K(20), right = std::max(from, to) + K(20);
    p_.setPen(Line(c_.frame, 2));
    p_.setBrush(c_.panel);
    p_.drawRoundedRect(QRectF(left, y, right - left, K(14)), K(7), K(7));
    for (qreal x = left + K(7); x <= right - K(7); x += K(28)) Roller(QPointF(x, y + K(7)), K(4));
    if (s_.detailed) {
      // A guard rail on posts above the belt.
      p_.setPen(Line(c_.frame, 1.5));
      p_.drawLine(QPointF(left, y - K(34)), QPointF(right, y - K(34)));
      for (qreal x = left + K(10); x <= right; x += K(60)) p_.drawLine(QPointF(x, y - K(34)), QPointF(x, y));
    }
    // Chute from the gate into the tower.
    const QRectF tower = s_.tower;
    Web({{tower.left() - K(4), y + K(14)}, {tower.left() + K(2), tower.top() - K(6)}}, 2);
    Web({{tower.right() + K(4), y + K(14)}, {tower.right() - K(2), tower.top() - K(6)}}, 2);
    // Frame rungs beside the tower.
    p_.setPen(Line(c_.detail, 1.5));
    for (qreal t = tower.top() + K(24); t < tower.bottom() - K(8); t += K(24)) {
      p_.drawLine(QPointF(tower.left() - K(10), t), QPointF(tower.left() - K(6), t));
      p_.drawLine(QPointF(tower.right() + K(6), t), QPointF(tower.right() + K(10), t));
    }
  }

  void Turret(QPointF c, qreal r) {
    p_.setPen(Line(c_.frame, 2));
    p_.setBrush(s_.detailed ? c_.window : QColor(16, 21, 26));
    p_.drawEllipse(c, r, r);
    p_.setPen(Line(c_.detail, 1.5));
    p_.drawEllipse(c, r * 0.78, r * 0.78);
    for (int i = 0; i < 12; ++i) {
      p_.save();
      p_.translate(c);
      p_.rotate(30.0 * i);
      p_.setPen(Line(c_.frame, 1.5));
      p_.setBrush(c_.panel);
      p_.drawRect(QRectF(-r * 0.1, -r * 0.98, r * 0.2, r * 0.24));
      p_.restore();
    }
    Roller(c, r * 0.2);
  }

  void Magazine(const QRectF& blanks, QPointF turret, qreal radius) {
    const QRectF m = blanks.adjusted(-K(14), -K(14), K(14), K(14));
    QPainterPath shaft;
    shaft.moveTo(m.left(), m.bottom());
    shaft.lineTo(m.left(), m.top() + K(24));
    shaft.lineTo(m.left() + K(24), m.top());
    shaft.lineTo(m.right(), m.top());
    shaft.lineTo(m.right(), m.bottom());
    shaft.closeSubpath();
    p_.setPen(Line(c_.frame, 2));
    p_.setBrush(Qt::NoBrush);
    p_.drawPath(shaft);
    p_.setPen(Line(c_.detail, 1.5));
    for (int i = 1; i <= 3; ++i) {
      const qreal y = m.top() - K(12) * i;
      if (y > s_.rowBottom)
        p_.drawLine(QPointF(m.left() + K(24 + 8 * i), y), QPointF(m.right() + K(8 * i), y));
    }
    // The blank travels into the turret.
    const qreal side = turret.x() > blanks.center().x() ? 1 : -1;
    const QPointF exit(side > 0 ? m.right() : m.left(), blanks.center().y());
    const QPointF entry(turret.x() - side * radius * 0.95, turret.y() - radius * 0.2);
    Web({exit, entry}, 2);
    Roller(exit + QPointF(side * K(10), 0), K(7));
  }

  void LabelStation() {
    const QRectF labels = s_.label1.united(s_.label2);
    for (int i = 0; i < 2; ++i) {
      const QRectF& label = i == 0 ? s_.label1 : s_.label2;
      const QPointF roll(label.center().x() + (i == 0 ? -K(22) : K(22)), labels.top() - K(50));
      if (!Clear(QRectF(roll - QPointF(K(26), K(26)), QSizeF(K(52), K(52))))) continue;
      p_.setPen(Line(c_.frame, 2));
      p_.setBrush(c_.panel);
      p_.drawEllipse(roll, K(24), K(24));
      p_.setPen(Line(c_.detail, 1.5));
      p_.drawEllipse(roll, K(9), K(9));
      Web({{roll.x(), roll.y() + K(24)}, {label.center().x(), label.top() - K(8)}}, 2);
    }
    // Applicator arm down to the pack path.
    Web({{labels.center().x(), labels.bottom() + K(6)}, {labels.center().x(), labels.bottom() + K(40)}}, 3);
  }

  void Films(QPointF turret, qreal radius) {
    if (!s_.filmLeft) return;
    // Each film reel turns in a square magazine; its web runs up into the turret.
    for (const QRectF& film : {*s_.filmLeft, *s_.filmRight}) {
      const QRectF housing = film.adjusted(-K(10), -K(10), K(10), K(10));
      p_.setPen(Line(c_.detail, 1.5));
      p_.setBrush(Qt::NoBrush);
      p_.drawRect(housing);
      p_.setPen(Line(c_.frame, 1));
      p_.setBrush(s_.detailed ? c_.highlight : c_.detail);
      for (QPointF b : {housing.topLeft(), housing.topRight(), housing.bottomLeft(), housing.bottomRight()})
        p_.drawEllipse(b, K(3), K(3));
      const QPointF top(film.center().x(), housing.top());
      const QPointF guide(top.x() + (turret.x() < top.x() ? -K(20) : K(20)), housing.top() - K(26));
      Roller(guide, K(7));
      Web({top,
           guide,
           {turret.x() + (turret.x() < top.x() ? radius : -radius) * 0.9, turret.y() + radius * 0.3}},
          2);
    }
    // The base both magazines stand on.
    const QRectF both = s_.filmLeft->united(*s_.filmRight);
    p_.setPen(Line(c_.frame, 2));
    p_.setBrush(c_.panel);
    p_.drawRect(QRectF(both.left() - K(14), std::min(both.bottom() + K(12), PlinthTop() - K(4)),
                       both.width() + K(28), K(4)));
  }

  void TearTape(QPointF turret, qreal radius) {
    const QPointF c = s_.tape.center();
    const qreal side = turret.x() < c.x() ? -1 : 1;
    Web({{c.x() + side * s_.tape.width() * 0.3, s_.tape.bottom()},
         {turret.x() - side * radius * 0.7, turret.y() - radius * 0.7}},
        2);
    // The reel's arm to its pivot.
    // Away from the turret, unless that is off the picture (L1 puts the tape at its right edge).
    qreal reach = -side * (s_.tape.width() / 2 + K(40));
    if (c.x() + reach > s_.width - K(12) || c.x() + reach < K(12)) reach = -reach;
    const QPointF pivot(c.x() + reach, c.y() - K(30));
    p_.setPen(Line(c_.detail, K(8)));
    p_.drawLine(c, pivot);
    p_.setPen(Line(c_.frame, 2));
    p_.setBrush(c_.panel);
    p_.drawEllipse(pivot, K(8), K(8));
  }

  // `box` with each side that runs into one of the texts over the drawing pulled
  // back to clear it, the side that gives up the least, as long as the box keeps
  // `core` (where the digits are). The pen (`pen` wide, centred on the edge)
  // stays outside the texts too, or a text's opaque rectangle would cut the line
  // while it is shown. What still reaches under a text is clipped away.
  QRectF ClearOfTexts(QRectF box, qreal pen, const QRectF& core) const {
    for (const QRectF& t : s_.texts) {
      if (!box.adjusted(-pen, -pen, pen, pen).intersects(t)) continue;
      const qreal margin = pen + 1;
      QRectF moved[4] = {box, box, box, box};
      moved[0].setTop(t.bottom() + margin);
      moved[1].setBottom(t.top() - margin);
      moved[2].setLeft(t.right() + margin);
      moved[3].setRight(t.left() - margin);
      const QRectF* best = nullptr;
      for (const QRectF& m : moved) {
        if (!m.contains(core)) continue;
        if (!best || m.width() * m.height() > best->width() * best->height()) best = &m;
      }
      if (best) box = *best;
    }
    return box;
  }

  void Displays() {
    // Nothing runs behind the texts: the counters and the speed have a window
    // each, the counters' light on the detailed ground for their dark colours, the
    // speed's dark for its white digits. The unit brings its own background.
    QRegion room(QRectF(0, s_.symbolsBottom, s_.width, s_.footerTop - s_.symbolsBottom).toAlignedRect());
    for (const QRectF& t : s_.texts) room -= t.toAlignedRect();
    p_.setClipRegion(room);
    const std::pair<QRectF, QColor> windows[] = {{s_.counters, c_.window}, {s_.speed, c_.speedWindow}};
    for (const auto& [box, colour] : windows) {
      const QRectF core = box.adjusted(0, box.height() / 8, 0, 0);
      const QRectF window = ClearOfTexts(box.adjusted(-K(14), -K(8), K(14), K(6)), 2, core);
      p_.setPen(Line(c_.frame, 2));
      p_.setBrush(colour);
      p_.drawRoundedRect(window, K(10), K(10));
    }
  }

  // Every element framed on its own shape, crisp, so that it sits visibly on
  // the drawing (and a test can find the frame).
  void Outlines() {
    p_.setRenderHint(QPainter::Antialiasing, false);
    const qreal gap = OutlineGap(s_.width);
    QPen pen(c_.frame, kOutlineWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    p_.setPen(pen);
    p_.setBrush(Qt::NoBrush);
    auto frame = [&](const QRectF& r, int a, int b) {
      // The pen straddles the path: its inner edge lies `gap` outside the element.
      const QRectF o = r.adjusted(-gap - 1, -gap - 1, gap + 1, gap + 1);
      if (a == 0 || b == 0) {
        p_.drawRect(o);
      } else {
        p_.drawRoundedRect(o, 2 * std::clamp(a, 0, 50), 2 * std::clamp(b, 0, 50), Qt::RelativeSize);
      }
    };
    frame(s_.tower, 0, 0);
    frame(s_.blank1, 0, 0);
    frame(s_.blank2, 0, 0);
    frame(s_.label1, 0, 0);
    frame(s_.label2, 0, 0);
    frame(s_.tape, s_.tapeA, s_.tapeB);
    if (s_.filmLeft) {
      frame(*s_.filmLeft, 0, 0);
      frame(*s_.filmRight, 0, 0);
    }
  }

  QPainter& p_;
  const Scene& s_;
  const Palette c_;
};

QImage Drawing(const Scene& s) {
  QImage image(s.width, s.height, QImage::Format_RGB32);
  image.fill(PaletteOf(s.detailed).ground);
  QPainter p(&image);
  p.setClipRect(QRectF(0, s.rowBottom, s.width, s.footerTop - s.rowBottom));
  Drawer(p, s).Draw();
  return image;
}

void SavePng(const QImage& image, const fs::path& path) {
  QSaveFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit())
    throw q42::Fault(q42::kInternalError, "Cannot write " + path.string(), "genpictures");
}

}  // namespace

void WriteBackground(const fs::path& project) {
  const fs::path folder = project / "Q42_MainPicture";
  fs::create_directories(folder / "Backgrounds");
  for (const Resolution& r : kResolutions) {
    const int width = std::stoi(r.text);
    for (int layout = 1; layout <= 4; ++layout) {
      for (const bool detailed : {false, true}) {
        const Scene scene = Arranged(project, layout, detailed, width);
        SavePng(Drawing(scene),
                folder / "Backgrounds" / (q42::view::BackgroundName(layout, detailed, width) + ".png"));
      }
    }
  }
  // The project's own bitmap: the drawing of the layout, background and width it is set up for.
  QTemporaryDir dir;
  if (!dir.isValid()) throw q42::Fault(q42::kInternalError, "no temporary folder", "genpictures");
  const auto host = Started(ScratchProject(dir, project, std::nullopt), std::nullopt, std::nullopt);
  const q42::MainPicture& control = *host->Control();
  const int layout = q42::LayoutOf(control.MainPictureStatus(1)), width = host->module().Aufloesung;
  SaveBmp(Drawing(Arranged(project, layout, control.HinterDetail, width)), folder / "Q42_MainPicture.bmp");
  q42::view::NoteInstalledBackground(folder, q42::view::BackgroundName(layout, control.HinterDetail, width));
}

}  // namespace genpictures
