// Screen 1102, the alarm list, and screen 1101, the help for the last
// Highalarm's alarm, as the panel window and the remote view both draw them,
// in the operator's language and direction (right to left for Arabic).
// The list: the alarms that need attention, most urgent first, then the ones
// that are over, newest first; time came and went, machine, number, text and
// state in the states' colours. A row of eleven keys at the bottom, as the
// footer's (F1 to F11 on the panel), pages, moves the selection, acknowledges
// the selected alarm or all, and goes back to the main picture.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class QPainter;

namespace q42::host {
class Host;
}
namespace q42::alarms {
class AlarmSystem;
class History;
}  // namespace q42::alarms

namespace q42::view {

inline constexpr int32_t kHelpScreen = 1101;
inline constexpr int32_t kAlarmScreen = 1102;

// The keys of the two screens (the number is the key's, 1 to 11).
enum AlarmKey : int {
  kPreviousPage = 1,
  kNextPage = 2,
  kRowUp = 3,
  kRowDown = 4,
  kAcknowledge = 5,
  kAcknowledgeAll = 6,
  kHelpKey = 7,      // the list: the help screen
  kListKey = 10,     // the help screen: the alarm list
  kBackKey = 11,     // both: the main picture
};

// Where an operator stands on the list: its page and the selected row (of the whole list).
struct AlarmScreenState {
  int page = 0;
  int selected = 0;
  int pressedKey = 0;  // drawn sunk
};

class AlarmScreens {
 public:
  // `older`: where the list finds alarms that are over (a journal); null: the
  // alarm system's own recent list. Both outlive the screens.
  AlarmScreens(const host::Host& host, alarms::AlarmSystem& alarms, const alarms::History* older = nullptr);

  static bool Shows(int32_t screen) { return screen == kHelpScreen || screen == kAlarmScreen; }
  void SetHistory(const alarms::History* older) { older_ = older; }
  // Times in local time (on a link: the wall clock), else in UTC as the simulated clock runs.
  void SetLocalTime(bool local) { localTime_ = local; }

  void Paint(QPainter& p, QSize size, int32_t screen, const AlarmScreenState& state) const;
  // Changes whenever what Paint draws would (the alarms, the page, the language, the second shown).
  std::string Signature(int32_t screen, const AlarmScreenState& state) const;

  // The key at `position` (0 for none) and a key's rectangle.
  static int KeyAt(QSize size, QPoint position);
  static QRect KeyRect(QSize size, int key);
  // The key a screen has (drawn and acting); false for the others.
  static bool HasKey(int32_t screen, int key);

  // The operator presses a key of `screen`; `by` names who for an acknowledgement.
  // Returns the screen to show next (0: the main picture).
  int32_t Press(int32_t screen, int key, AlarmScreenState& state, const std::string& by);
  // A click: a key, or a row of the list (selects it). Returns the screen to show next.
  int32_t Click(QSize size, int32_t screen, QPoint position, AlarmScreenState& state, const std::string& by);

  // What the list shows, row by row (for tests and the state document).
  struct Row {
    int machine = 0;
    int number = 0;
    int state = 0;       // alarms::State
    int64_t came_ms = 0;
    int64_t went_ms = 0;
    bool current = false;  // needs attention
    std::string machineName;
    std::string text;     // in the current language
    std::string stateText;
  };
  std::vector<Row> Rows() const;
  int RowsPerPage(QSize size) const;

 private:
  QString Time(int64_t ms) const;

  const host::Host& host_;
  alarms::AlarmSystem& alarms_;
  const alarms::History* older_;
  bool localTime_ = false;
  mutable int perPage_ = 1;  // rows of the list as last drawn or clicked: what the paging keys page by
};

}  // namespace q42::view
