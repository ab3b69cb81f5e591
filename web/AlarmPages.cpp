/*
 * Answers the requests of the alarm pages: static assets, current alarms, acknowledgements and
 * questions to the journal. Handle runs on the pages' thread and either returns an answer at once
 * or passes a question to Ask and returns nothing. One reader thread opens the journal, works
 * through the questions in order and posts each answer back to the pages' event queue, where the
 * caller's reply runs. The two threads share the queue, the count of open questions and the stop
 * flag under one mutex.
 */
#include "web/AlarmPages.h"

#include <QObject>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "alarms/AlarmSystem.h"
#include "host/Host.h"
#include "host/JsonDepth.h"
#include "host/TextTables.h"
#include "journal/Format.h"
#include "web/Assets.h"

namespace q42::web {

namespace {

constexpr int64_t kPage = 100;      // entries a page shows unless it asks for fewer or more
constexpr int64_t kMaxPage = 1000;  // ... at most
constexpr int64_t kMaxExport = journal::kMaxLimit;
constexpr size_t kMaxEpisodes = 20'000;  // the timeline's bars
constexpr int64_t kDay = journal::kDayMs;

AlarmAnswer Json(int status, const nlohmann::json& j) {
  return {status, "application/json", QByteArray::fromStdString(j.dump()), false, 0};
}
AlarmAnswer Error(int status, const std::string& message) {
  return Json(status, {{"error", message}});
}

// A bad parameter: its name and what it should be.
struct BadParameter {
  // Handle turns it into a 400. It is no std::exception, so the reader's loop would not catch it:
  // read parameters before a question is queued, not inside one.
  std::string message;
};

// A missing or empty parameter gives nothing and leaves the default to the caller. Anything else
// must be a whole number in range, or it throws: limit=5000 gives "limit is 5000, expected a whole
// number from 1 to 1000".
std::optional<int64_t> Number(const QUrlQuery& q, const char* name, int64_t low, int64_t high) {
  if (!q.hasQueryItem(name)) return std::nullopt;
  const QString text = q.queryItemValue(name);
  if (text.isEmpty()) return std::nullopt;
  bool ok = false;
  // The longest 64-bit number, -9223372036854775808, has 20 characters. Longer text is refused
  // without converting it, as ok stays false.
  const qlonglong v = text.size() <= 20 ? text.toLongLong(&ok) : 0;
  if (!ok || v < low || v > high)
    throw BadParameter{std::string(name) + " is " + text.left(40).toStdString() +
                       ", expected a whole number from " + std::to_string(low) + " to " +
                       std::to_string(high)};
  return v;
}

journal::Filter Selection(const QUrlQuery& q, const std::string& panel) {
  journal::Filter f;
  constexpr int64_t kMaxMs = 253'402'300'800'000;  // the year 9999
  // The two extremes mean "not given"; Handle tests for them later to fill in a default period.
  f.sinceMs = Number(q, "since", 0, kMaxMs).value_or(INT64_MIN);
  f.untilMs = Number(q, "until", 0, kMaxMs).value_or(INT64_MAX);
  // Equal times are refused too. With one bound missing its extreme stands in, and the test
  // passes.
  if (f.untilMs <= f.sinceMs) throw BadParameter{"until is not after since"};
  if (auto m = Number(q, "machine", 0, 1000)) f.machine = static_cast<int>(*m);
  if (auto n = Number(q, "number", 0, 100'000)) f.number = static_cast<int>(*n);
  // A panel fixed by the caller wins, and the query's own panel parameter is then ignored, so a
  // page for one panel cannot be turned to another.
  f.panel = panel;
  if (f.panel.empty() && q.hasQueryItem("panel")) {
    f.panel = q.queryItemValue("panel").left(64).toStdString();
  }
  return f;
}

nlohmann::json Current(const std::vector<AlarmPicture>& pictures) {
  nlohmann::json list = nlohmann::json::array();
  for (const AlarmPicture& p : pictures) {
    // A picture without an alarm system adds nothing to the list.
    if (!p.alarms) continue;
    for (const alarms::Alarm& a : p.alarms->Current()) {
      // The key itself is shown when there is no host or its tables lack the text.
      std::string text = a.textKey;
      if (p.host && p.host->Texts().Has(a.textKey)) text = p.host->Texts().Text(a.textKey);
      list.push_back({{"panel", p.panel},
                      {"machine", a.machine},
                      {"machine_name", p.alarms->MachineName(a.machine)},
                      {"number", a.number},
                      {"priority", a.priority},
                      {"help", a.help},
                      {"text", text},
                      {"state", alarms::StateName(a.state)},
                      {"since_ms", a.since_ms},
                      {"came_ms", a.came_ms},
                      {"acked_by", a.acked_by}});
    }
  }
  return list;
}

}  // namespace

// mutex guards waiting, asked and stop. open and maxQuestions are set before the thread starts and
// stay as they are, and store is used by the reader thread alone while it runs, so these need no
// lock.
struct AlarmPages::Reader {
  using Question = std::function<AlarmAnswer(journal::Store*)>;

  std::function<std::unique_ptr<journal::Store>()> open;
  size_t maxQuestions = 0;
  QObject context;  // of the pages' thread: the answers go back through its event queue
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::pair<Question, Reply>> waiting;
  size_t asked = 0;  // waiting or being answered
  bool stop = false;
  std::unique_ptr<journal::Store> store;  // the reader's own, opened at the first question
  std::thread thread;

  void Loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      // The condition is tested before sleeping, so a question queued while the reader was busy is
      // not missed.
      wake.wait(lock, [&] { return stop || !waiting.empty(); });
      // Stop is looked at first: questions still waiting are dropped and their replies are not
      // called.
      if (stop) return;
      auto [question, reply] = std::move(waiting.front());
      waiting.pop_front();
      // The journal is read without the lock, so that Ask, on the pages' thread, never waits for a
      // query to end.
      lock.unlock();
      AlarmAnswer a;
      try {
        // Opening is inside the try as well: a failure becomes a 503 for this question, and the
        // next one tries again.
        if (!store) store = open();
        a = question(store.get());
      } catch (const std::exception& e) {
        store.reset();  // opened again for the next question
        a = Error(503, e.what());
      }
      // The reply must not run on this thread, as it belongs to the pages. Qt also discards calls
      // still queued when context is destroyed, so no reply runs after that.
      QMetaObject::invokeMethod(
          &context, [reply = std::move(reply), a = std::move(a)] { reply(a); }, Qt::QueuedConnection);
      // Locked again for asked and for the next wait. The count drops only now, so a question
      // being answered still takes up a place.
      lock.lock();
      --asked;
    }
  }
};

AlarmPages::AlarmPages(std::function<std::unique_ptr<journal::Store>()> open, AlarmPagesOptions options)
    : hasJournal_(static_cast<bool>(open)), reader_(std::make_unique<Reader>()) {
  // hasJournal_ was taken from open in the initializer list, before this line moves it away.
  reader_->open = std::move(open);
  // At least 1, since with 0 Ask would refuse every question.
  reader_->maxQuestions = std::max<size_t>(1, options.maxQuestions);
  // Started last, when the reader is fully set up. The raw pointer stays good because the
  // destructor joins the thread before the reader goes. Without a journal no thread is started.
  if (hasJournal_) reader_->thread = std::thread([r = reader_.get()] { r->Loop(); });
}

AlarmPages::~AlarmPages() {
  {
    // Set under the lock, so the change cannot fall between the reader's test and its sleep, where
    // the wake-up would be lost.
    std::lock_guard lock(reader_->mutex);
    reader_->stop = true;
  }
  reader_->wake.notify_all();
  // Waits for the question in progress to finish. Without a journal there is no thread to join.
  if (reader_->thread.joinable()) reader_->thread.join();
}

// Callers need to ask this before Handle, which has no answer of its own for an unknown path: with
// a journal it would treat one as the timeline.
bool AlarmPages::Serves(const QString& path) {
  return path == "/alarms" || path == "/alarms.json" || path == "/alarms.csv" ||
         path == "/alarms/pareto.json" || path == "/alarms/timeline.json" || path == "/alarms/ack" ||
         path == "/alarms.js";
}

// Nothing returned means the question is queued and later gets the answer. A returned answer means
// it was refused, and later is not called.
std::optional<AlarmAnswer> AlarmPages::Ask(std::function<AlarmAnswer(journal::Store*)> question,
                                           Reply later) {
  {
    std::lock_guard lock(reader_->mutex);
    // Counts the question in work as well as those waiting: with a limit of 4, one being answered
    // and three waiting, the next gets a 503.
    if (reader_->asked >= reader_->maxQuestions) {
      AlarmAnswer busy = Error(503, "busy: " + std::to_string(reader_->asked) +
                                        " questions to the journal are being answered; ask again shortly");
      busy.retryAfterS = 1;
      return busy;
    }
    ++reader_->asked;
    reader_->waiting.emplace_back(std::move(question), std::move(later));
  }
  reader_->wake.notify_one();
  return std::nullopt;
}

namespace {

AlarmAnswer ParetoAnswer(journal::Store& store, const journal::Filter& f, int64_t nowMs) {
  nlohmann::json rows = nlohmann::json::array();
  std::vector<journal::ParetoRow> pareto = store.Pareto(f, nowMs);
  // Ordered by alarm number, not by count or time, whatever order the store gives.
  std::sort(pareto.begin(), pareto.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  for (const auto& p : pareto)
    rows.push_back({{"number", p.number}, {"count", p.episodes}, {"active_ms", p.activeMs}});
  return Json(200, {{"since_ms", f.sinceMs}, {"until_ms", f.untilMs}, {"rows", std::move(rows)}});
}

// The timeline: one lane per panel and machine.
AlarmAnswer TimelineAnswer(journal::Store& store, const journal::Filter& f, int64_t nowMs) {
  bool truncated = false;
  const std::vector<journal::Episode> episodes = store.Timeline(f, nowMs, kMaxEpisodes, truncated);
  // The map's key sorts the lanes by panel and then machine, so their order does not depend on
  // which episode comes first.
  std::map<std::pair<std::string, int>, nlohmann::json> lanes;
  for (const journal::Episode& e : episodes) {
    auto& lane = lanes[{e.panel, e.machine}];
    if (lane.is_null()) lane = nlohmann::json::array();
    // A bar is an array without names: start, end, number, priority, open. The position carries
    // the meaning, so the order must stay.
    lane.push_back({e.startMs, e.endMs, e.number, e.priority, e.open});
  }
  nlohmann::json list = nlohmann::json::array();
  for (auto& [key, bars] : lanes)
    list.push_back({{"panel", key.first}, {"machine", key.second}, {"episodes", std::move(bars)}});
  return Json(200, {{"since_ms", f.sinceMs},
                    {"until_ms", f.untilMs},
                    {"truncated", truncated},
                    {"lanes", std::move(list)}});
}

AlarmAnswer Acknowledge(const AlarmRequest& r, const std::vector<AlarmPicture>& pictures) {
  if (r.get) return Error(405, "acknowledge with POST");
  if (!r.operatorToken)
    return Error(403, "the operator token is needed to acknowledge: open the operator address");
  // Tested before the body is copied and parsed.
  if (r.body.size() > 1024) return Error(413, "an acknowledgement is a small JSON object");
  const std::string body = r.body.toStdString();
  // Parsing is told not to throw. A text problem leaves j null and a syntax error leaves it
  // discarded; neither is an object, so both end in the 400 below.
  const nlohmann::json j =
      host::JsonTextProblem(body).empty() ? nlohmann::json::parse(body, nullptr, false) : nlohmann::json();
  if (!j.is_object())
    return Error(400, R"(expected {"panel": P, "machine": M, "number": N} or {"all": true})");
  const bool all = j.value("all", false) == true;
  const std::string target =
      j.contains("panel") && j["panel"].is_string() ? j["panel"].get<std::string>() : "";
  // The get<int> calls below rely on this: machine and number must both be whole numbers unless
  // all is set.
  if (!all && (!j.contains("machine") || !j["machine"].is_number_integer() || !j.contains("number") ||
               !j["number"].is_number_integer()))
    return Error(400, R"(expected {"panel": P, "machine": M, "number": N} or {"all": true})");
  int count = 0;
  for (const AlarmPicture& p : pictures) {
    // An empty target matches every picture, so one request may acknowledge the same machine and
    // number on several panels, and count adds them up.
    if (!p.alarms || (!target.empty() && p.panel != target)) continue;
    if (all) {
      count += p.alarms->AcknowledgeAll("browser");
    } else if (p.alarms->Acknowledge(j["machine"].get<int>(), j["number"].get<int>(), "browser")) {
      ++count;
    }
  }
  AlarmAnswer a = Json(200, {{"acknowledged", count}});
  // A well-formed request that matches no alarm is still a 200, with a count of 0 and this flag
  // false.
  a.acknowledged = count > 0;
  return a;
}

}  // namespace

std::optional<AlarmAnswer> AlarmPages::Handle(const AlarmRequest& r,
                                              const std::vector<AlarmPicture>& pictures,
                                              const std::string& panel, Reply later) {
  // Comes before the GET test because this is the one path that wants a POST.
  if (r.path == "/alarms/ack") return Acknowledge(r, pictures);
  if (!r.get) return Error(405, "only GET here");
  if (r.path == "/alarms" || r.path == "/alarms.js") {
    const Asset* a = FindAsset(r.path == "/alarms" ? "alarms.html" : "alarms.js");
    return AlarmAnswer{200, a->type, QByteArray(a->text.data(), static_cast<qsizetype>(a->text.size())),
                       false, 0};
  }
  try {
    // Read here, on the pages' thread: the request and the alarm systems; the journal on the reader's.
    journal::Filter f = Selection(r.query, panel);
    const int64_t now = r.nowMs;
    if (r.path == "/alarms.json") {
      nlohmann::json j = {{"now_ms", now}, {"current", Current(pictures)}};
      // Without a journal the current alarms are the whole answer, given at once and with no
      // "journal" member.
      if (!hasJournal_) return Json(200, j);
      f.newestFirst = true;
      f.limit = Number(r.query, "limit", 1, kMaxPage).value_or(kPage);
      f.offset = Number(r.query, "offset", 0, INT32_MAX).value_or(0);
      // The question runs after Handle has returned, so it owns what it needs: a copy of the
      // filter and the list of current alarms, already built.
      return Ask(
          [f, j = std::move(j)](journal::Store* store) mutable {
            // open may give no store; the answer then has the same form as without a journal.
            if (!store) return Json(200, j);
            nlohmann::json entries = nlohmann::json::array();
            for (const journal::Entry& e : store->Entries(f)) entries.push_back(journal::EntryJson(e));
            j["journal"] = {
                {"total", store->Count(f)}, {"offset", f.offset}, {"entries", std::move(entries)}};
            return Json(200, j);
          },
          std::move(later));
    }
    if (!hasJournal_) return Error(404, "this panel keeps no journal");
    if (r.path == "/alarms.csv") {
      // The limit and offset parameters are not read for the export; this cap alone bounds it.
      f.limit = kMaxExport;
      return Ask(
          [f](journal::Store* store) {
            if (!store) return Error(404, "this panel keeps no journal");
            std::string csv = journal::CsvHeader();
            for (const journal::Entry& e : store->Entries(f)) csv += journal::CsvLine(e);
            return AlarmAnswer{200, "text/csv; charset=utf-8", QByteArray::fromStdString(csv), false, 0};
          },
          std::move(later));
    }
    // The pictures: a chosen period (the last 24 hours unless told), up to now.
    if (f.untilMs == INT64_MAX) f.untilMs = now;
    // Needs the end settled first, as the start is counted back from it: until=100000000 without
    // since starts at 13600000, one day of 86,400,000 ms earlier.
    if (f.sinceMs == INT64_MIN) f.sinceMs = f.untilMs - kDay;
    const bool pareto = r.path == "/alarms/pareto.json";
    return Ask(
        [f, now, pareto](journal::Store* store) {
          if (!store) return Error(404, "this panel keeps no journal");
          return pareto ? ParetoAnswer(*store, f, now) : TimelineAnswer(*store, f, now);
        },
        std::move(later));
  } catch (const BadParameter& e) {
    return Error(400, e.message);
  }
}

}  // namespace q42::web
