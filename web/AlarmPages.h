// The alarms in the browser: /alarms (the current alarms with acknowledge,
// the journal with filters, paged, a CSV export, a Pareto of the warnings and
// a timeline of each machine's last 24 hours), and its JSON for programs.
// Served by the WebView under the same origin, token and Host rules. The
// journal is asked on a thread of its own, so a long question (a year's
// Pareto) or a database that is away never holds up the picture's thread;
// past a few questions waiting, the answer is "busy, try again".
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "journal/Store.h"

namespace q42::alarms {
class AlarmSystem;
}
namespace q42::host {
class Host;
}

namespace q42::web {

// A picture the page covers: its alarm system and its name in the journal.
struct AlarmPicture {
  std::string panel;
  alarms::AlarmSystem* alarms = nullptr;  // null: no current alarms to show
  host::Host* host = nullptr;             // for the alarms' texts in the panel's language
};

struct AlarmRequest {
  QString path;  // "/alarms", "/alarms.json", "/alarms.csv", "/alarms/pareto.json", "/alarms/timeline.json",
                 // "/alarms/ack"
  QUrlQuery query;
  bool get = true;  // GET or HEAD; false: POST
  QByteArray body;
  bool operatorToken = false;  // the request carried the operator token
  int64_t nowMs = 0;
};

struct AlarmAnswer {
  int status = 200;
  QByteArray type = "application/json";
  QByteArray body;
  bool acknowledged = false;  // something changed: the pictures are published
  int retryAfterS = 0;        // busy: when to ask again (a Retry-After header)
};

struct AlarmPagesOptions {
  size_t maxQuestions = 4;  // questions to the journal waiting or being answered; past this: busy
};

class AlarmPages {
 public:
  using Reply = std::function<void(const AlarmAnswer&)>;

  // `open` makes a reading store for the journal (on the reader's thread);
  // empty: the pages show no journal.
  explicit AlarmPages(std::function<std::unique_ptr<journal::Store>()> open, AlarmPagesOptions options = {});
  // Waits for the question being answered (at most the store's own timeouts); the others are dropped.
  ~AlarmPages();
  AlarmPages(const AlarmPages&) = delete;
  AlarmPages& operator=(const AlarmPages&) = delete;

  // Whether `path` is one of these pages.
  static bool Serves(const QString& path);
  // `panel`: the journal's entries of this panel only (empty: every panel).
  // The answer, or none when the journal is asked: then `later` gets it on
  // this thread once the reader has it (never after this object is gone).
  std::optional<AlarmAnswer> Handle(const AlarmRequest& request, const std::vector<AlarmPicture>& pictures,
                                    const std::string& panel, Reply later);

 private:
  struct Reader;
  // Queues a question for the reader's thread; busy past the bound.
  std::optional<AlarmAnswer> Ask(std::function<AlarmAnswer(journal::Store*)> question, Reply later);

  const bool hasJournal_;
  std::unique_ptr<Reader> reader_;
};

}  // namespace q42::web
