/*
 * Builds the JSON document of the plant overview from the machines' links, variables and alarms.
 * Answer picks the language and serves its last document while that is fresh; otherwise Cards
 * reads every machine again, with labels from the tables Table keeps per language. Sample runs
 * apart from this: it alone fills seen_, which Cards only reads for the age of the data. machines_
 * and seen_ share one index, which is also the number in a card's path. Nothing here locks, so
 * calls must not overlap.
 */
#include "web/PlantOverview.h"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "alarms/AlarmSystem.h"
#include "control/MainPicture.h"
#include "host/Host.h"
#include "link/Source.h"
#include "web/WebView.h"

namespace q42::web {

namespace {

using Json = nlohmann::ordered_json;

// The variables the picture's speed and counter labels show.
constexpr const char* kSpeed = "Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>";
constexpr const char* kGood = "Ch1.Q42_T_zyk_allge<.mQ42_p_gut>";
constexpr const char* kRejects = "Ch1.Q42_T_zyk_allge<.mQ42_p_sch>";
constexpr const char* kUnitKey = "@Q42_MainPicture.10";

// A variable that is missing or not numeric reads as 0, so one machine without it cannot stop the
// whole document.
int64_t Whole(const host::Host& host, const char* name) {
  const Variant* v = host.PeekVariable(name);
  if (!v || !v->IsNumeric()) return 0;
  const double d = CDbl(*v);  // a number the variable holds: whole on these variables
  // Converting a double beyond the int64_t range is undefined, hence limits just inside 2^63
  // (about 9.22e18). NaN fails both comparisons and gives 0 too.
  return d > -9e18 && d < 9e18 ? static_cast<int64_t>(d) : 0;
}

// As the panel writes a time: HH:MM:SS, with the date when it is not today;
// local time on a link (the wall clock), UTC on the simulator's clock.
std::string TimeText(int64_t ms, bool local) {
  // 0 stands for no time and gives an empty text, not a moment in 1970.
  if (ms == 0) return {};
  const QDateTime at =
      local ? QDateTime::fromMSecsSinceEpoch(ms) : QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
  // Without a link the time is compared with its own date, so the simulator's times come out
  // without a date.
  const QDate today = local ? QDate::currentDate() : at.date();
  return (at.date() == today ? at.toString("HH:mm:ss") : at.toString("dd.MM.yyyy HH:mm:ss")).toStdString();
}

bool Linked(const PictureInfo& m) {
  return m.source && m.source->RealTime();
}

}  // namespace

// NotStarted leaves the switch for the last return, which also catches a value outside the enum.
const char* CardStateName(CardState s) {
  switch (s) {
    case CardState::Running: return "running";
    case CardState::Fault: return "fault";
    case CardState::Stopped: return "stopped";
    case CardState::Lost: return "lost";
    case CardState::Connecting: return "connecting";
    case CardState::NotStarted: break;
  }
  return "not_started";
}

// The link is asked first, because a speed read over a lost link says nothing about now: Lost with
// speed 1200 is Lost, not Running. An alarm makes a Fault only when the speed is not above 0; at
// 1200 the machine stays Running.
CardState StateOf(bool linked, int linkState, int64_t speed, bool alarmActive) {
  if (linked && linkState == static_cast<int>(link::LinkState::Lost)) return CardState::Lost;
  if (linked && linkState == static_cast<int>(link::LinkState::None)) return CardState::Connecting;
  if (speed > 0) return CardState::Running;
  return alarmActive ? CardState::Fault : CardState::Stopped;
}

// seen_ is sized from the member machines_, as the parameter is already moved from. This needs
// machines_ declared before seen_ in the class.
PlantOverview::PlantOverview(std::vector<const PictureInfo*> machines,
                             std::vector<std::pair<std::string, std::string>> notStarted)
    : machines_(std::move(machines)), notStarted_(std::move(notStarted)), seen_(machines_.size()) {}

void PlantOverview::Sample(int64_t nowMs) {
  for (size_t i = 0; i < machines_.size(); ++i) {
    const PictureInfo& m = *machines_[i];
    Seen& s = seen_[i];
    if (!Linked(m)) continue;  // the simulator makes its values in the step itself: never old
    const uint64_t updates = m.source->Status().updates;
    // The counter starts at 0 here, so a link without updates keeps dataMs at 0 and its card says
    // null. Any difference counts as news, also a counter that starts over.
    if (updates != s.updates) {
      s.updates = updates;
      s.dataMs = nowMs;
    }
  }
}

const std::vector<std::string>& PlantOverview::Languages() {
  static const std::vector<std::string> languages = {"de", "en", "ar"};
  return languages;
}

std::string PlantOverview::FromAcceptLanguage(const QByteArray& header) {
  // "ar-EG,ar;q=0.9,en;q=0.8": the first with the highest weight wins; only the first few are read.
  std::string best = "en";
  // Starting at 0 with a strict comparison means q=0 is never chosen and the earlier of two equal
  // weights stays. For "de;q=0.5,ar" de leads with 0.5, then ar wins with the default weight 1.
  double bestWeight = 0;
  const QList<QByteArray> entries = header.left(1024).split(',');
  for (qsizetype i = 0; i < entries.size() && i < 32; ++i) {
    const QList<QByteArray> parts = entries[i].trimmed().split(';');
    const std::string code = parts[0].trimmed().left(2).toLower().toStdString();
    double weight = 1;
    if (parts.size() > 1 && parts[1].trimmed().startsWith("q=")) {
      bool ok = false;
      weight = parts[1].trimmed().mid(2).toDouble(&ok);
      if (!ok) weight = 0;
    }
    const auto& known = Languages();
    if (weight > bestWeight && std::find(known.begin(), known.end(), code) != known.end()) {
      best = code;
      bestWeight = weight;
    }
  }
  return best;
}

// Loads a language once and keeps it, so later changes to the project's texts do not show. Answer
// passes only known languages, which bounds the map.
const host::TextTable& PlantOverview::Table(const std::string& language) {
  auto it = tables_.find(language);
  if (it == tables_.end()) {
    // Every machine runs on a copy of the same project: the first one's tables speak for all.
    host::TextTable table;
    if (!machines_.empty() && machines_.front()->host)
      table = host::TextTable::Load(machines_.front()->host->options().project, language);
    it = tables_.emplace(language, std::move(table)).first;
  }
  return it->second;
}

QByteArray PlantOverview::Cards(const std::string& language, int64_t nowMs) {
  const host::TextTable& table = Table(language);
  Json cards = Json::array();
  int64_t running = 0, lost = 0, good = 0, rejects = 0, alarmsActive = 0;
  int64_t pollMs = kPollMaxMs;
  for (size_t i = 0; i < machines_.size(); ++i) {
    const PictureInfo& m = *machines_[i];
    const bool linked = Linked(m);
    const link::LinkStatus link = m.source ? m.source->Status() : link::LinkStatus{};
    // Asking at half the stale time lets the page notice in time: 600 ms gives 300, 5000 leaves
    // the ceiling of 1000, and 300 gives 150, which the floor below lifts to 250.
    if (linked && link.staleAfterMs > 0) pollMs = std::min(pollMs, link.staleAfterMs / 2);
    const MainPicture* control = m.host->Control();
    // A factor of 0 counts as 1; otherwise a running machine would show speed 0 and be taken for
    // stopped.
    const int64_t factor = control && control->DrehFaktor != 0 ? control->DrehFaktor : 1;
    const int64_t speed = Whole(*m.host, kSpeed) * factor;
    const int64_t g = Whole(*m.host, kGood), r = Whole(*m.host, kRejects);
    // The most urgent alarm that is active (Current() is most urgent first).
    Json alarm = nullptr;
    int active = 0;
    if (m.alarms) {
      for (const alarms::Alarm& a : m.alarms->Current()) {
        if (a.state != alarms::State::ActiveUnacked && a.state != alarms::State::ActiveAcked) continue;
        // Each active alarm is counted, but only the first fills the card: with three, active ends
        // at 3.
        if (active++ > 0) continue;
        const std::string& key = m.alarms->config().Spec(a.number).textKey;
        const host::TextTable& own = m.host->Texts();
        // The overview's language comes first, then the machine's own texts, then null.
        const Json text = table.Has(key) ? Json(table.Text(key))
                          : own.Has(key) ? Json(own.Text(key))
                                         : Json();
        alarm = {{"number", a.number}, {"priority", a.priority}, {"state", alarms::StateName(a.state)},
                 {"text", text},       {"came", a.came_ms},      {"came_text", TimeText(a.came_ms, linked)}};
      }
    }
    const CardState state = StateOf(linked, static_cast<int>(link.state), speed, active > 0);
    running += state == CardState::Running;
    lost += state == CardState::Lost;
    // Counts are added whatever the state, so a lost machine's readings stay in the totals.
    good += g;
    rejects += r;
    alarmsActive += active;
    const int64_t since = state == CardState::Lost ? link.sinceMs : 0;
    // The reject rate is a fraction, null while nothing was counted: 190 good and 10 rejects give
    // 0.05.
    cards.push_back(
        {{"index", static_cast<int>(i)},
         {"name", m.name},
         {"path", "/m/" + std::to_string(i) + "/"},
         {"state", CardStateName(state)},
         {"since", since != 0 ? Json(since) : Json()},
         {"since_text", TimeText(since, true)},
         {"speed", speed},
         {"unit", table.Has(kUnitKey) ? table.Text(kUnitKey) : std::string("rpm")},
         {"good", g},
         {"rejects", r},
         {"reject_rate", g + r > 0 ? Json(static_cast<double>(r) / static_cast<double>(g + r)) : Json()},
         {"alarm", alarm},
         {"alarms", active},
         {"simulated", !linked},
         {"data_ms", linked && seen_[i].dataMs != 0 ? Json(seen_[i].dataMs) : Json()}});
  }
  // These cards carry no index or path, since no picture stands behind them, but they do count in
  // the total of machines.
  for (const auto& [name, why] : notStarted_)
    cards.push_back({{"name", name}, {"state", CardStateName(CardState::NotStarted)}, {"error", why}});
  // Braced lists are evaluated left to right, so cards.size() is read before cards is moved away.
  // Keep "totals" ahead of "machines".
  const Json doc = {{"language", language},
                    {"dir", RightToLeft(language) ? "rtl" : "ltr"},
                    {"poll_ms", std::max(kPollMinMs, pollMs)},
                    {"totals",
                     {{"machines", static_cast<int64_t>(cards.size())},
                      {"running", running},
                      {"lost", lost},
                      {"good", good},
                      {"rejects", rejects},
                      {"alarms", alarmsActive}}},
                    {"machines", std::move(cards)}};
  (void)nowMs;
  return QByteArray::fromStdString(doc.dump());
}

const PlantOverview::Document& PlantOverview::Answer(const std::string& asked, int64_t nowMs) {
  const auto& known = Languages();
  const std::string language = std::find(known.begin(), known.end(), asked) != known.end() ? asked : "en";
  Document& d = made_[language];
  // A document made at 10000 is served at 10400 and rebuilt at 10500. A clock set back also
  // rebuilds it, rather than serving the old one until the time catches up.
  if (!d.body.isEmpty() && nowMs - d.madeMs < kRebuildMs && nowMs >= d.madeMs) return d;
  // This text must begin with an object's brace: its first byte is cut off below and "now" and
  // "tag" are put in front.
  const QByteArray cards = Cards(language, nowMs);
  // The quotes make the tag valid both as an ETag and as a JSON string. data_ms is part of the
  // hashed text, so fresh data alone changes the tag.
  const QByteArray tag =
      '"' + QByteArray::number(static_cast<qulonglong>(std::hash<std::string_view>{}(cards.toStdString()))) +
      '"';
  // The time it was made goes in front, outside the tag: a page ages the data from it.
  d.body = "{\"now\":" + QByteArray::number(static_cast<qlonglong>(nowMs)) + ",\"tag\":" + tag + "," +
           cards.mid(1);
  d.tag = tag;
  d.madeMs = nowMs;
  return d;
}

}  // namespace q42::web
