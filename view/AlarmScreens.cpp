/*
 * Draws an alarm list and a help page with a QPainter and turns key presses and clicks into
 * acknowledgements, moves on the list or a change of screen. Rows() builds the list anew whenever
 * it is needed, with the current alarms first and then the ones from the history, and the page and
 * selection are indexes into that order. The caller owns those indexes in an AlarmScreenState;
 * painting only reads them, while Press and Click write them. Drawing and hit testing share
 * LayoutOf and KeyRect, so what is seen is also what reacts. Paint and Click store the rows per
 * page in perPage_, and Press pages by that number because it is given no size.
 */
#include "view/AlarmScreens.h"

#include <QDateTime>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QTimeZone>
#include <algorithm>
#include <array>

#include "alarms/AlarmSystem.h"
#include "host/Host.h"
#include "host/TextTables.h"

namespace q42::view {
namespace {

constexpr size_t kHistoryRows = 200;  // the list shows at most this many alarms that are over
// Keys are numbered from 1, so arrays indexed by key have kKeys + 1 entries and leave entry 0
// empty.
constexpr int kKeys = 11;

// The screens' words, from the project's text table of the operator's language
// (keys "@AlarmScreens.*", listed with the English words below); English where
// the table has no such key.
struct Words {
  std::string listTitle;
  std::string helpTitle;
  std::array<std::string, 6> columns;  // came, went, machine, number, text, state
  std::array<std::string, 4> states;   // by alarms::State
  std::string summary;                 // %1 active, %2 unacknowledged, %3 page, %4 pages
  std::string warning;                 // %1 the number, when the table has no text
  std::string none;
  std::string noAlarm;
  std::string number;
  std::string machine;
  std::string came;
  std::string acked;   // %1 who, %2 when
  std::string noHelp;  // %1 the help number
  std::string panel;   // who acknowledged
  std::string browser;
  std::array<std::string, kKeys + 1> keys;  // by footer key; empty: the key has no label
};

// clang-format off
constexpr const char* kColumns[6][2] = {
    {"Came", "Came"}, {"Went", "Went"}, {"Machine", "Machine"}, {"Number", "No."}, {"Text", "Text"},
    {"State", "State"}};
// The position is the numeric value of alarms::State, because the words are later picked with the
// state cast to an index. A change in the order of that enum has to be repeated here.
constexpr const char* kStates[4] = {"cleared", "active, unacknowledged", "active, acknowledged",
                                    "returned, unacknowledged"};
// Indexed by key number. An empty entry means there is no label to look up; keys 8 and 9 are on
// neither screen.
constexpr const char* kKeyLabels[kKeys + 1] = {"", "Page up", "Page down", "Row up", "Row down", "Acknowledge",
                                               "Acknowledge all", "Help", "", "", "Alarm list", "Main picture"};
// clang-format on

Words WordsOf(const host::TextTable& texts) {
  // Asks Has first, so that a missing key gives the English word. For example, "Key.5" looks for
  // "@AlarmScreens.Key.5" and falls back to "Acknowledge".
  const auto word = [&](const std::string& key, const char* english) {
    const std::string full = "@AlarmScreens." + key;
    return texts.Has(full) ? texts.Text(full) : std::string(english);
  };
  Words w;
  w.listTitle = word("ListTitle", "Alarm list");
  w.helpTitle = word("HelpTitle", "Alarm help");
  // The first of a column's pair is the end of its key and the second the English heading:
  // "@AlarmScreens.Column.Number" falls back to "No.".
  for (size_t i = 0; i < w.columns.size(); ++i)
    w.columns[i] = word(std::string("Column.") + kColumns[i][0], kColumns[i][1]);
  for (size_t i = 0; i < w.states.size(); ++i) w.states[i] = word("State." + std::to_string(i), kStates[i]);
  w.summary = word("Summary", "%1 active, %2 unacknowledged · page %3 of %4");
  w.warning = word("Warning", "Warning %1");
  w.none = word("NoAlarms", "No alarms");
  w.noAlarm = word("NoAlarmYet", "No alarm yet");
  w.number = word("Number", "Number");
  w.machine = word("Machine", "Machine");
  w.came = word("Came", "Came");
  w.acked = word("AckedBy", "acknowledged by %1 at %2");
  w.noHelp = word("NoHelp", "No help text for help %1");
  w.panel = word("ByPanel", "panel");
  w.browser = word("ByBrowser", "browser");
  for (int k = 1; k <= kKeys; ++k)
    if (*kKeyLabels[k] != '\0')
      w.keys[static_cast<size_t>(k)] = word("Key." + std::to_string(k), kKeyLabels[k]);
  return w;
}

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The floor of 8 pixels keeps text legible on small sizes and keeps zero away from setPixelSize,
// which accepts only positive values; callers pass fractions of a height that can round down to 0.
QFont Sans(int pixels, bool bold = false) {
  QFont f("DejaVu Sans");
  f.setPixelSize(std::max(8, pixels));
  f.setBold(bold);
  return f;
}

// The usual colours: background and ink of a row in each state.
struct Colours {
  QColor back, ink;
};
// `odd` matters only for a row in the Normal state, which gets one of two light greys; the other
// states have one fixed colour pair.
Colours ColoursOf(alarms::State s, bool odd) {
  switch (s) {
    case alarms::State::ActiveUnacked: return {QColor(200, 30, 30), Qt::white};
    case alarms::State::ActiveAcked: return {QColor(240, 200, 40), Qt::black};
    case alarms::State::ReturnedUnacked: return {QColor(40, 100, 190), Qt::white};
    case alarms::State::Normal: break;
  }
  // Reached by Normal through the break, and by a number outside the enum too, since PaintList
  // casts a plain int back to State.
  return {odd ? QColor(228, 231, 235) : QColor(244, 245, 247), QColor(40, 44, 50)};
}

struct Layout {
  QRect title, header, rows, keys;
  int rowHeight = 0;
};

// Divides the height into title, header, rows and keys from top to bottom, with minimum heights
// for small windows. A height of 768 gives a title of 54, a header of 29, keys of 76 and rows of
// 27 pixels, which leaves 609 pixels for the list.
Layout LayoutOf(QSize size) {
  const int w = size.width(), h = size.height();
  Layout l;
  const int titleH = std::max(24, h / 14), headerH = std::max(16, h / 26), keysH = std::max(32, h / 10);
  l.rowHeight = std::max(16, h / 28);
  l.title = QRect(0, 0, w, titleH);
  l.header = QRect(0, titleH, w, headerH);
  l.keys = QRect(0, h - keysH, w, keysH);
  // QRect::bottom() is the last pixel inside the rectangle, hence the + 1 and - 1. The height is
  // held at 0 when the minimum heights of the other bands use up the window.
  l.rows = QRect(0, l.header.bottom() + 1, w, std::max(0, l.keys.top() - l.header.bottom() - 1));
  return l;
}

// The columns' left edges and widths in a left-to-right list; mirrored for right to left.
constexpr std::array<double, 6> kColumnShare = {0.13, 0.13, 0.10, 0.06, 0.39, 0.19};

// The shares add up to 1, so the six columns fill the band apart from rounding. Header and rows
// both come through here, which keeps headings above their cells.
QRect Column(const QRect& band, int column, bool rtl) {
  double x = 0;
  for (int c = 0; c < column; ++c) x += kColumnShare[static_cast<size_t>(c)];
  const int left = band.left() + static_cast<int>(x * band.width());
  const int width = static_cast<int>(kColumnShare[static_cast<size_t>(column)] * band.width());
  QRect r(left, band.top(), width, band.height());
  // Mirrors the cell inside the band. In a band from 0 to 999, the first column covers 0 to 129
  // and moves to 0 + 999 - 129 = 870, so it ends at the right edge.
  if (rtl) r.moveLeft(band.left() + band.right() - r.right());
  return r;
}

// Draws one line and shortens it with an ellipsis to the width inside the padding, so a long text
// cannot run into the next column. The painter's font must be set before the call, as the text is
// measured with it.
void Text(QPainter& p, const QRect& r, const QString& text, bool rtl, int flags = 0) {
  const int pad = std::max(3, r.height() / 5);
  const QRect inner = r.adjusted(pad, 0, -pad, 0);
  const QString shown = QFontMetrics(p.font()).elidedText(text, Qt::ElideRight, inner.width());
  p.drawText(inner, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | flags, shown);
}

void DrawKeys(QPainter& p, QSize size, int32_t screen, const Words& words, int pressed) {
  const Layout l = LayoutOf(size);
  p.fillRect(l.keys, QColor(28, 32, 38));
  for (int k = 1; k <= kKeys; ++k) {
    const QRect r = AlarmScreens::KeyRect(size, k);
    const bool has = AlarmScreens::HasKey(screen, k);
    // A key the screen lacks is not drawn sunk, even when pressedKey names it.
    const bool down = has && pressed == k;
    p.setPen(QPen(QColor(60, 66, 74), 1));
    p.setBrush(!has ? QColor(52, 58, 66) : down ? QColor(150, 155, 160) : QColor(205, 210, 216));
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.setPen(has ? Qt::black : QColor(120, 126, 134));
    p.setFont(Sans(r.height() / 6, true));
    const int pad = std::max(2, r.height() / 12);
    p.drawText(r.adjusted(pad, pad, -pad, -pad), Qt::AlignLeft | Qt::AlignTop, QString::number(k));
    // A key the screen lacks still shows its number in grey, but no label.
    if (!has) continue;
    p.setFont(Sans(std::min(r.height() / 5, r.width() / 9), true));
    p.drawText(r.adjusted(pad, r.height() / 4, -pad, -pad), Qt::AlignCenter | Qt::TextWordWrap,
               Q(words.keys[k]));
  }
}

// The page count and the state brought within the list.
struct Clamped {
  int page = 0, pages = 1, selected = 0;
};
// Brings a stored position back into a list that may have shrunk since. 45 rows at 22 a page give
// (45 + 21) / 22 = 3 pages; an empty list still has one page, with selection 0. Page and selection
// are limited separately, so a selected row need not be on the page shown.
Clamped Clamp(const AlarmScreenState& s, int rows, int perPage) {
  Clamped c;
  perPage = std::max(1, perPage);
  c.pages = std::max(1, (rows + perPage - 1) / perPage);
  c.selected = rows == 0 ? 0 : std::clamp(s.selected, 0, rows - 1);
  c.page = std::clamp(s.page, 0, c.pages - 1);
  return c;
}

}  // namespace

AlarmScreens::AlarmScreens(const host::Host& host, alarms::AlarmSystem& alarms, const alarms::History* older)
    : host_(host), alarms_(alarms), older_(older) {}

QString AlarmScreens::Time(int64_t ms) const {
  // Zero stands for no time and leaves the cell blank instead of showing the start of 1970.
  if (ms == 0) return {};
  const QDateTime at =
      localTime_ ? QDateTime::fromMSecsSinceEpoch(ms) : QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
  return at.toString("dd.MM. HH:mm:ss");
}

// Current alarms keep the order in which Current() gives them, and the history follows in the
// order of Recent(). Painting, pressing and clicking rely on this one order, because a selection
// is only an index into it.
std::vector<AlarmScreens::Row> AlarmScreens::Rows() const {
  const host::TextTable& texts = host_.Texts();
  const Words words = WordsOf(texts);
  auto text = [&](int number) {
    const std::string& key = alarms_.config().Spec(number).textKey;
    if (texts.Has(key)) return texts.Text(key);
    return Q(words.warning).arg(number).toStdString();
  };
  std::vector<Row> rows;
  for (const alarms::Alarm& a : alarms_.Current()) {
    rows.push_back({a.machine, a.number, static_cast<int>(a.state), a.came_ms, a.went_ms, true,
                    alarms_.MachineName(a.machine), text(a.number),
                    words.states[static_cast<size_t>(a.state)]});
  }
  // Chosen anew on each call, so a history set with SetHistory shows up in the next list.
  const alarms::History& history = older_ ? *older_ : static_cast<const alarms::History&>(alarms_);
  for (const alarms::Occurrence& o : history.Recent(kHistoryRows)) {
    // Must come before text(), which looks the number up in the configuration. Skipped entries are
    // not replaced, so fewer than kHistoryRows may follow the current alarms.
    if (o.number < 1 || o.number > alarms::kWarnings) continue;
    // `current` is false here, which keeps these rows out of the title's counts and makes the
    // acknowledge key pass over them.
    rows.push_back({o.machine, o.number, static_cast<int>(o.state), o.came_ms, o.went_ms, false,
                    alarms_.MachineName(o.machine), text(o.number), words.states[0]});
  }
  return rows;
}

// Counts whole rows only: 609 pixels at 27 a row give 22. The row height is at least 16, so the
// division is sound, and the result is at least 1 even when there is no room for a row.
int AlarmScreens::RowsPerPage(QSize size) const {
  const Layout l = LayoutOf(size);
  return std::max(1, l.rows.height() / l.rowHeight);
}

// The one rule for which keys work: DrawKeys greys out by it and Press ignores keys by it. The
// list has 1 to 7 and 11, which relies on the enum's numbers from kPreviousPage to kHelpKey
// running without a gap; the help screen has 10 and 11.
bool AlarmScreens::HasKey(int32_t screen, int key) {
  if (screen == kAlarmScreen) return (key >= kPreviousPage && key <= kHelpKey) || key == kBackKey;
  if (screen == kHelpScreen) return key == kListKey || key == kBackKey;
  return false;
}

// Spreads the keys over the bar with a gap before, between and after them. At a width of 1280 the
// gap is 8 and a key is (1280 - 96) / 11, about 107.6 wide.
QRect AlarmScreens::KeyRect(QSize size, int key) {
  if (key < 1 || key > kKeys) return {};
  const QRect bar = LayoutOf(size).keys;
  const double gap = std::max(2.0, bar.width() / 160.0);
  const double width = (bar.width() - gap * (kKeys + 1)) / kKeys;
  const int x0 = static_cast<int>(bar.left() + gap + (key - 1) * (width + gap));
  // Both edges are rounded from the exact position, so rounding does not add up along the bar;
  // widths differ by a pixel instead. At a width of 1280, key 1 runs from 8 to 115 and key 2 from
  // 123 to 231.
  const int x1 = static_cast<int>(bar.left() + gap + (key - 1) * (width + gap) + width);
  return QRect(x0, bar.top() + static_cast<int>(gap), x1 - x0, bar.height() - 2 * static_cast<int>(gap));
}

// The gaps between keys give 0. A key the current screen lacks is still reported; Press is what
// ignores it.
int AlarmScreens::KeyAt(QSize size, QPoint position) {
  for (int k = 1; k <= kKeys; ++k) {
    if (KeyRect(size, k).contains(position)) return k;
  }
  return 0;
}

// A string to compare with an earlier one. The spaces keep neighbouring numbers apart: page 1 with
// row 12 and page 11 with row 2 would otherwise read the same.
std::string AlarmScreens::Signature(int32_t screen, const AlarmScreenState& state) const {
  std::string s = std::to_string(screen) + " " + host_.Texts().code() + " " +
                  std::to_string(alarms_.revision()) + " " + std::to_string(state.page) + " " +
                  std::to_string(state.selected) + " " + std::to_string(state.pressedKey);
  if (older_) {
    // A journal may hold what the alarm system no longer does.
    const std::vector<alarms::Occurrence> newest = older_->Recent(1);
    if (!newest.empty())
      s += " " + std::to_string(newest[0].came_ms) + " " + std::to_string(newest[0].acked_ms);
  }
  return s;
}

// Keys that leave the screen return before the list is built and do not touch `state`, so an
// operator coming back from the help finds the same page and row.
int32_t AlarmScreens::Press(int32_t screen, int key, AlarmScreenState& state, const std::string& by) {
  if (!HasKey(screen, key)) return screen;
  if (key == kBackKey) return 0;
  if (screen == kHelpScreen) return key == kListKey ? kAlarmScreen : screen;
  if (key == kHelpKey) return kHelpScreen;
  // Paging needs the page size: the panel's is what the list was last drawn at.
  const std::vector<Row> rows = Rows();
  const int n = static_cast<int>(rows.size());
  const int perPage = std::max(1, perPage_);
  // Steps start from the clamped position. With 25 rows left and a stored selection of 30, row up
  // goes from 24 to 23.
  Clamped c = Clamp(state, n, perPage);
  switch (key) {
    case kPreviousPage:
      c.page = std::max(0, c.page - 1);
      // Paging selects the first row of the page reached, which also happens at either end of the
      // list, where the page itself stays.
      c.selected = c.page * perPage;
      break;
    case kNextPage:
      c.page = std::min(c.pages - 1, c.page + 1);
      c.selected = c.page * perPage;
      break;
    case kRowUp: c.selected = std::max(0, c.selected - 1); break;
    case kRowDown: c.selected = std::min(std::max(0, n - 1), c.selected + 1); break;
    case kAcknowledge:
      // The first test covers an empty list, where the selection is 0 but there is no row 0. Rows
      // from the history are over and are left alone.
      if (c.selected < n && rows[static_cast<size_t>(c.selected)].current)
        alarms_.Acknowledge(rows[static_cast<size_t>(c.selected)].machine,
                            rows[static_cast<size_t>(c.selected)].number, by);
      break;
    case kAcknowledgeAll: alarms_.AcknowledgeAll(by); break;
    default: break;
  }
  // The page follows the selection: at 22 rows a page, row down from 21 selects 22 and turns to
  // page 1, the second one. Acknowledging leaves both numbers as they are, so the selection keeps
  // its place in the list and does not follow an alarm.
  if (key == kRowUp || key == kRowDown) c.page = c.selected / perPage;
  state.page = c.page;
  state.selected = c.selected;
  return screen;
}

int32_t AlarmScreens::Click(QSize size, int32_t screen, QPoint position, AlarmScreenState& state,
                            const std::string& by) {
  // Set before Press, which pages by it; a click may come with a different size from the last
  // painting.
  perPage_ = RowsPerPage(size);
  // Keys are tried first; a click on a key the screen lacks ends here too, with the screen
  // unchanged.
  if (const int key = KeyAt(size, position); key != 0) return Press(screen, key, state, by);
  if (screen != kAlarmScreen) return screen;
  const Layout l = LayoutOf(size);
  if (!l.rows.contains(position)) return screen;
  const int n = static_cast<int>(Rows().size());
  const Clamped c = Clamp(state, n, perPage_);
  // At 22 rows of 27 pixels with the rows starting at 83, a click at y = 140 on page 1 gives 22 +
  // 57 / 27 = row 24.
  const int row = c.page * perPage_ + (position.y() - l.rows.top()) / l.rowHeight;
  // A click below the last alarm keeps the old selection.
  if (row < n) state.selected = row;
  return screen;
}

void AlarmScreens::Paint(QPainter& p, QSize size, int32_t screen, const AlarmScreenState& state) const {
  // PaintList reads this member for its page, so it has to be set before the call. It is mutable
  // because painting is const.
  perPage_ = RowsPerPage(size);
  const Layout l = LayoutOf(size);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  p.fillRect(QRect(QPoint(0, 0), size), QColor(250, 250, 251));
  p.fillRect(l.title, QColor(34, 44, 58));
  // This pen and font are for the title, which PaintList and PaintHelp draw first without setting
  // their own.
  p.setPen(QColor(235, 238, 242));
  p.setFont(Sans(l.title.height() * 9 / 20, true));
  if (screen == kAlarmScreen)
    PaintList(p, size, state);
  else
    PaintHelp(p, size);
  DrawKeys(p, size, screen, WordsOf(host_.Texts()), state.pressedKey);
  // Matches the save above, so the caller gets its painter back with its own pen, brush, font and
  // hints.
  p.restore();
}

void AlarmScreens::PaintList(QPainter& p, QSize size, const AlarmScreenState& state) const {
  const host::TextTable& texts = host_.Texts();
  const Words words = WordsOf(texts);
  const bool rtl = texts.RightToLeft();
  const Layout l = LayoutOf(size);
  const int pad = std::max(6, size.width() / 80);
  const QRect titleText = l.title.adjusted(pad, 0, -pad, 0);
  const std::vector<Row> rows = Rows();
  const int n = static_cast<int>(rows.size());
  const Clamped c = Clamp(state, n, perPage_);
  int active = 0, unacked = 0;
  // An active, unacknowledged alarm counts in both numbers. Two of those, one acknowledged and one
  // returned make 3 active and 3 unacknowledged.
  for (const Row& r : rows) {
    if (!r.current) continue;
    active += r.state != static_cast<int>(alarms::State::ReturnedUnacked);
    unacked += r.state != static_cast<int>(alarms::State::ActiveAcked);
  }
  p.drawText(titleText, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), Q(words.listTitle));
  p.setFont(Sans(l.title.height() * 3 / 10));
  // Stands on the side opposite the title. Each arg() replaces the lowest marker left, so a
  // translation may reorder %1 to %4 but needs all four, or later values move into the wrong
  // place. Pages are counted from 0 inside and from 1 here.
  p.drawText(titleText, Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight),
             Q(words.summary).arg(active).arg(unacked).arg(c.page + 1).arg(c.pages));

  p.fillRect(l.header, QColor(210, 214, 220));
  p.setPen(QColor(30, 34, 40));
  p.setFont(Sans(l.header.height() * 11 / 20, true));
  for (int col = 0; col < 6; ++col)
    Text(p, Column(l.header, col, rtl), Q(words.columns[static_cast<size_t>(col)]), rtl);

  p.setFont(Sans(l.rowHeight * 9 / 20));
  // The loop below stops at once for an empty list, so this notice stands alone.
  if (n == 0) {
    p.setPen(QColor(90, 96, 104));
    p.drawText(l.rows, Qt::AlignCenter, Q(words.none));
  }
  for (int i = 0; i < perPage_; ++i) {
    const int index = c.page * perPage_ + i;
    if (index >= n) break;
    const Row& r = rows[static_cast<size_t>(index)];
    const QRect band(l.rows.left(), l.rows.top() + i * l.rowHeight, l.rows.width(), l.rowHeight);
    // The stripe goes by the index in the whole list, not by the place on the page.
    const Colours colours = ColoursOf(static_cast<alarms::State>(r.state), index % 2 == 1);
    p.fillRect(band, colours.back);
    p.setPen(colours.ink);
    const QString cells[6] = {Time(r.came_ms),           Time(r.went_ms), Q(r.machineName),
                              QString::number(r.number), Q(r.text),       Q(r.stateText)};
    for (int col = 0; col < 6; ++col) Text(p, Column(band, col, rtl), cells[col], rtl);
    if (index == c.selected) {
      p.setPen(QPen(QColor(20, 20, 20), 3));
      p.setBrush(Qt::NoBrush);
      // The inset keeps the lower edge of the 3-pixel frame inside its own band; the next row is
      // filled afterwards and would cover anything reaching below.
      p.drawRect(band.adjusted(1, 1, -2, -2));
    }
  }
}

void AlarmScreens::PaintHelp(QPainter& p, QSize size) const {
  const host::TextTable& texts = host_.Texts();
  const Words words = WordsOf(texts);
  const bool rtl = texts.RightToLeft();
  const Layout l = LayoutOf(size);
  const int pad = std::max(6, size.width() / 80);
  const QRect titleText = l.title.adjusted(pad, 0, -pad, 0);
  p.drawText(titleText, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), Q(words.helpTitle));
  // Null when there is no such alarm; only the notice is drawn then.
  const alarms::Alarm* a = alarms_.LastHighalarm();
  const QRect body = QRect(0, l.title.bottom() + 1, size.width(), l.keys.top() - l.title.bottom() - 1)
                         .adjusted(pad, pad, -pad, -pad);
  const int align = rtl ? Qt::AlignRight : Qt::AlignLeft;
  if (!a) {
    p.setPen(QColor(90, 96, 104));
    p.setFont(Sans(body.height() / 16));
    p.drawText(body, Qt::AlignCenter, Q(words.noAlarm));
  } else {
    const Colours colours = ColoursOf(a->state, false);
    const int line = std::max(18, body.height() / 12);
    QRect band(body.left(), body.top(), body.width(), line * 2);
    p.fillRect(band, colours.back);
    p.setPen(colours.ink);
    p.setFont(Sans(line * 4 / 5, true));
    const std::string& key = alarms_.config().Spec(a->number).textKey;
    const QString text = texts.Has(key) ? Q(texts.Text(key)) : Q(words.warning).arg(a->number);
    Text(p, band, text, rtl);
    p.setPen(QColor(30, 34, 40));
    p.setFont(Sans(line / 2));
    QString facts = Q(words.number) + " " + QString::number(a->number) + "   " + Q(words.machine) + " " +
                    Q(alarms_.MachineName(a->machine)) + "   " +
                    Q(words.states[static_cast<size_t>(a->state)]);
    Text(p, QRect(body.left(), band.bottom() + line / 2, body.width(), line), facts, rtl);
    // A time inside a sentence keeps its own order in a right-to-left one.
    auto isolated = [](const QString& t) { return QChar(0x2066) + t + QChar(0x2069); };
    QString when = Q(words.came) + " " + isolated(Time(a->came_ms));
    if (a->acked_ms != 0) {
      // These two fixed names are shown as words of the operator's language; any other name
      // appears as it stands.
      const QString who = a->acked_by == "panel"     ? Q(words.panel)
                          : a->acked_by == "browser" ? Q(words.browser)
                                                     : Q(a->acked_by);
      // Both values go into one arg() call, which fills the markers in a single pass, so a name
      // that contains something like %2 is not itself replaced.
      when += "   " + Q(words.acked).arg(who, isolated(Time(a->acked_ms)));
    }
    Text(p, QRect(body.left(), band.bottom() + line * 3 / 2, body.width(), line), when, rtl);
    const QRect helpBox(body.left(), band.bottom() + line * 3, body.width(),
                        body.bottom() - band.bottom() - line * 3);
    p.setPen(QPen(QColor(170, 176, 184), 1));
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(helpBox.adjusted(0, 0, -1, -1));
    const std::string helpKey = alarms::HelpTextKey(a->help);
    p.setPen(QColor(30, 34, 40));
    p.setFont(Sans(line / 2));
    // Without a text for the help number, the box names the number instead of staying empty.
    const QString help = texts.Has(helpKey) ? Q(texts.Text(helpKey)) : Q(words.noHelp).arg(a->help);
    // Drawn directly because Text() would cut it to a single line; here it wraps from the top of
    // the box.
    p.drawText(helpBox.adjusted(pad, pad, -pad, -pad), align | Qt::AlignTop | Qt::TextWordWrap, help);
  }
}

}  // namespace q42::view
