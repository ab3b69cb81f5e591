// The alarms in the browser: /alarms (the current alarms with acknowledge,
// the journal with filters, paged, a CSV export, a Pareto of the warnings and
// a timeline of each machine's last 24 hours), and its JSON for programs.
// Served by the WebView under the same origin, token and Host rules.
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
};

class AlarmPages {
 public:
  // `open` makes a reading store for the journal; empty: the pages show no journal.
  explicit AlarmPages(std::function<std::unique_ptr<journal::Store>()> open);
  ~AlarmPages();

  // Whether `path` is one of these pages.
  static bool Serves(const QString& path);
  // `panel`: the journal's entries of this panel only (empty: every panel).
  AlarmAnswer Handle(const AlarmRequest& request, const std::vector<AlarmPicture>& pictures,
                     const std::string& panel);

 private:
  journal::Store* Store();

  std::function<std::unique_ptr<journal::Store>()> open_;
  std::unique_ptr<journal::Store> store_;
};

}  // namespace q42::web
