// The plant overview's data for a shift supervisor: one card per machine of
// `serve` (its state in words, speed, counts, reject rate, its most urgent
// active alarm, the age of its newest data) and the plant's totals, as one
// JSON document. It is made from the same pieces as each machine's state
// document (the variables, the link's state, the alarm system), never from
// pixels, and at most once per kRebuildMs whoever asks: a thousand machines
// and any number of open overviews cost the server one small document a beat.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/TextTables.h"

namespace q42::web {

struct PictureInfo;

// What a card says of its machine's state: running (speed above 0), fault
// (stopped with an active alarm), stopped, link lost, not yet connected (a link
// that never connected), not started (a wrong line of the machines file).
enum class CardState { Running, Fault, Stopped, Lost, Connecting, NotStarted };
// "running", "fault", "stopped", "lost", "connecting", "not_started": the document's words.
const char* CardStateName(CardState s);

// The state of a machine from its link, its speed and whether an alarm is active.
// `linked`: its values come over a link (not from the simulator).
CardState StateOf(bool linked, int linkState, int64_t speed, bool alarmActive);

class PlantOverview {
 public:
  static constexpr int64_t kRebuildMs = 500;   // a document is made at most this often per language
  static constexpr int64_t kPollMinMs = 250;   // the pace the page asks at: within a link's stale time,
  static constexpr int64_t kPollMaxMs = 1000;  // never faster than this floor, never slower than a second

  // `machines` outlive the overview; `notStarted` (name, why) are listed after them.
  PlantOverview(std::vector<const PictureInfo*> machines,
                std::vector<std::pair<std::string, std::string>> notStarted);

  // Notes which machines had news since the last call (their newest data's age). Every step.
  void Sample(int64_t nowMs);

  struct Document {
    QByteArray body;
    QByteArray tag;  // changes only when a card or a total does (not with the time it was made)
    int64_t madeMs = 0;
  };
  // The document in `language` (one of Languages(); any other: English), made
  // again when the last one is older than kRebuildMs.
  const Document& Answer(const std::string& language, int64_t nowMs);

  // The languages the overview speaks, and the one a browser's Accept-Language
  // asks for first among them ("en" when it asks for none of them).
  static const std::vector<std::string>& Languages();
  static std::string FromAcceptLanguage(const QByteArray& header);
  static bool RightToLeft(const std::string& language) { return language == "ar"; }

 private:
  struct Seen {
    uint64_t updates = 0;
    int64_t dataMs = 0;  // when the newest data came, system clock; 0: none yet
  };
  const host::TextTable& Table(const std::string& language);
  QByteArray Cards(const std::string& language, int64_t nowMs);

  std::vector<const PictureInfo*> machines_;
  std::vector<std::pair<std::string, std::string>> notStarted_;
  std::vector<Seen> seen_;
  std::map<std::string, host::TextTable> tables_;
  std::map<std::string, Document> made_;
};

}  // namespace q42::web
