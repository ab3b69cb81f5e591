// The alarms in the browser view: the current alarms and their
// acknowledgement (only with the operator token, only from the view's own
// origin), changing the state in the panel and in the journal; the journal
// filtered, paged and exported; the Pareto and the timeline.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "alarms/AlarmSystem.h"
#include "app/JournalRun.h"
#include "host/Host.h"
#include "journal/Journal.h"
#include "tests/HttpTurning.h"
#include "tests/TestProject.h"
#include "view/Renderer.h"
#include "web/AlarmPages.h"
#include "web/WebView.h"

namespace q42 {
namespace {

namespace fs = std::filesystem;
// The wrong-token case in the first test differs from this only in its last character and has the
// same length, so it takes a comparison of the whole token to refuse it.
const std::string kToken = "0123456789abcdef0123";

// One simulated picture with its alarms, a journal in an SQLite file, and a view serving both on a
// loopback port. Tests change warning bits with Word(), let simulated time pass with Advance(),
// then ask over HTTP and compare the reply with the alarm system itself.
class WebAlarmsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { view::EnsureGuiApplication(); }
  static void TearDownTestSuite() { view::ReleaseGuiApplication(); }

  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Tests within one process
    // use the same path, so TearDown must remove it for the next one to start with an empty
    // journal.
    dir_ = fs::temp_directory_path() / ("q42webalarms-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = (dir_ / "journal.sqlite").string();
    host_ = project_.MakeHost();
    host_->Create();
    host_->Show();
    renderer_ = std::make_unique<view::Renderer>(*host_);
    journal_ = std::make_unique<journal::Journal>(journal::OpenSqlite(file_), journal::JournalOptions{});
    alarms::AlarmOptions ao;
    ao.driveHeader = false;
    alarms_ = std::make_unique<alarms::AlarmSystem>(*host_, ao);
    // Ties the alarm system to the journal, so that alarm changes become entries under this panel
    // name. The view is given the same name below, and the acknowledgement request uses it too.
    panel_ = std::make_unique<app::PanelJournal>(journal_.get(), "L1-Q42", *alarms_, "test");
    web::WebOptions o;
    o.token = kToken;
    // The view reads through a store of its own on the file that journal_ writes, not through
    // journal_. The path is captured by value, so the function does not depend on the fixture.
    o.journal = [f = file_] { return journal::ReadSqlite(f); };
    view_ = std::make_unique<web::WebView>(o);
    // The three null pointers are the panel window, the source and the alarm screens: this picture
    // is headless. "Q42" names the picture, the last field names its journal.
    view_->Add({"Q42", host_.get(), renderer_.get(), nullptr, nullptr, nullptr, alarms_.get(), "L1-Q42"});
    std::string error;
    ASSERT_TRUE(view_->Listen(error)) << error;
  }
  // Users go before what they use: the view was given the alarm system's address, and the panel
  // journal those of the alarms and the journal. The journal goes before its directory is removed.
  // The error code keeps a failed removal from throwing.
  void TearDown() override {
    view_.reset();
    panel_.reset();
    alarms_.reset();
    journal_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The whole reply to `request`, the view's event loop turning meanwhile.
  std::string Exchange(const std::string& request) {
    return testing::ExchangeTurning(view_->port(), request);
  }
  std::string Get(const std::string& path) {
    // What was recorded so far has to be in the file before the view's separate reader looks;
    // without this a request could miss the latest changes.
    journal_->Flush(10'000);
    return Exchange("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  }
  // Needs a complete reply with the empty line that ends its head; the body starts right after
  // those four characters.
  static std::string Body(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }
  static nlohmann::json Json(const std::string& reply) { return nlohmann::json::parse(Body(reply)); }
  // `extra` is put into the head as it stands, so it is either empty or whole header lines, each
  // with its own \r\n.
  std::string Ack(const std::string& body, const std::string& extra) {
    return Exchange("POST /alarms/ack HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra +
                    "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
  }
  // Sets a whole warning word, so a bit left out is cleared. In word 1 the lowest bit is warning
  // 1: 0b101 raises warnings 1 and 3. `word` is a single digit, as the name already carries the
  // leading zero. The alarms follow at the next Advance().
  void Word(int word, int bits) {
    host_->SetVariable("Ch1.Q42_T_warnung<.mQ42_warn_0" + std::to_string(word) + ">",
                       Variant::Int(static_cast<int16_t>(bits)));
  }

  testing::TestProject project_;
  fs::path dir_;
  std::string file_;
  // Declared before the renderer that refers to it, so it is destroyed after it.
  std::unique_ptr<host::Host> host_;
  std::unique_ptr<view::Renderer> renderer_;
  std::unique_ptr<journal::Journal> journal_;
  std::unique_ptr<alarms::AlarmSystem> alarms_;
  std::unique_ptr<app::PanelJournal> panel_;
  std::unique_ptr<web::WebView> view_;
};

TEST_F(WebAlarmsTest, AcknowledgingFromTheBrowserNeedsTheTokenAndChangesPanelAndJournal) {
  Word(1, 0b101);  // warnings 1 and 3
  host_->Advance(1000);
  auto state = Json(Get("/alarms.json"));
  ASSERT_EQ(state["current"].size(), 2u);
  for (const auto& a : state["current"]) EXPECT_EQ(a["state"], "active_unacked");

  // The last case carries the right token, so only its foreign Origin can be the reason for the
  // refusal.
  const struct {
    const char* name;
    std::string headers;
    const char* status;
  } refused[] = {
      {"without the token", "", "HTTP/1.1 403"},
      {"with a wrong token", "X-Q42-Token: 0123456789abcdef0124\r\n", "HTTP/1.1 403"},
      {"from another site", "X-Q42-Token: " + kToken + "\r\nOrigin: http://elsewhere.example\r\n",
       "HTTP/1.1 403"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(Ack(R"({"machine":1,"number":1})", r.headers).rfind(r.status, 0), 0u) << r.name;
    // Asked of the alarm system directly: a 403 alone would not show that the alarm was left
    // untouched.
    EXPECT_EQ(alarms_->Find(1, 1)->state, alarms::State::ActiveUnacked) << r.name;
  }
  // The closing brace is missing: with a valid token, a body that cannot be parsed is a 400, not a
  // 403.
  EXPECT_EQ(Ack(R"({"machine":1)", "X-Q42-Token: " + kToken + "\r\n").rfind("HTTP/1.1 400", 0), 0u);

  const std::string ok =
      Ack(R"({"panel":"L1-Q42","machine":1,"number":1})", "X-Q42-Token: " + kToken + "\r\n");
  ASSERT_EQ(ok.rfind("HTTP/1.1 200", 0), 0u) << ok;
  EXPECT_EQ(Json(ok)["acknowledged"], 1);
  EXPECT_EQ(alarms_->Find(1, 1)->state, alarms::State::ActiveAcked);
  EXPECT_EQ(alarms_->Find(1, 3)->state, alarms::State::ActiveUnacked);

  state = Json(Get("/alarms.json"));
  // Entries come newest first, so the acknowledgement just made is at index 0.
  const auto& newest = state["journal"]["entries"][0];
  EXPECT_EQ(newest["number"], 1);
  EXPECT_EQ(newest["from"], "active_unacked");
  EXPECT_EQ(newest["to"], "active_acked");
  EXPECT_EQ(newest["by"], "browser");
  // Warning 1 is already acknowledged, so "all" counts only warning 3.
  EXPECT_EQ(Json(Ack(R"({"all":true})", "X-Q42-Token: " + kToken + "\r\n"))["acknowledged"], 1);
  EXPECT_EQ(alarms_->Find(1, 3)->state, alarms::State::ActiveAcked);
}

TEST_F(WebAlarmsTest, TheJournalFilteredPagedAndExported) {
  for (int i = 0; i < 30; ++i) {
    // Even steps raise both warnings and odd steps clear them, one simulated minute apart: each
    // warning comes 15 times and goes 15 times.
    Word(1, i % 2 ? 0 : 0b11);  // warnings 1 and 2 come and go
    host_->Advance(60'000);
  }
  const auto all = Json(Get("/alarms.json?limit=1000"))["journal"];
  const int64_t total = all["total"];
  EXPECT_EQ(total, 1 + 60);  // the start, then 30 changes of two warnings
  // The total counts what matches the filter before paging: 30 changes of warning 2, of which this
  // page holds the sixth to tenth newest.
  const auto page = Json(Get("/alarms.json?number=2&limit=5&offset=5"))["journal"];
  EXPECT_EQ(page["total"], 30);
  ASSERT_EQ(page["entries"].size(), 5u);
  for (const auto& e : page["entries"]) EXPECT_EQ(e["number"], 2);
  EXPECT_GT(page["entries"][0]["time_ms"], page["entries"][4]["time_ms"]);  // newest first
  // The window spans five minutes with one step a minute, and each step changes two warnings: 5 *
  // 2 = 10 entries.
  const int64_t since = alarms::kSimulatedEpochMs + 10 * 60'000;
  const auto window = Json(Get("/alarms.json?since=" + std::to_string(since) +
                               "&until=" + std::to_string(since + 5 * 60'000)))["journal"];
  EXPECT_EQ(window["total"], 10);

  const std::string csv = Body(Get("/alarms.csv?machine=1"));
  EXPECT_EQ(csv.rfind("time,time_ms,kind,panel,machine,number,from,to,priority,help,by,detail\n", 0), 0u);
  // The machine filter drops the start entry, which leaves the heading and 60 changes, each line
  // ended by a newline.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 60);

  // Not a number, a limit too large, a range that ends before it starts, and a negative machine:
  // each is refused rather than adjusted.
  for (const char* bad : {"/alarms.json?since=x", "/alarms.json?limit=100000",
                          "/alarms.json?since=10&until=5", "/alarms/pareto.json?machine=-1"})
    EXPECT_EQ(Get(bad).rfind("HTTP/1.1 400", 0), 0u) << bad;

  // 24 hours in milliseconds from the start of simulated time, which covers the whole half-hour
  // run.
  const std::string day = "since=" + std::to_string(alarms::kSimulatedEpochMs) +
                          "&until=" + std::to_string(alarms::kSimulatedEpochMs + 86'400'000);
  const auto pareto = Json(Get("/alarms/pareto.json?" + day));
  ASSERT_EQ(pareto["rows"].size(), 2u);
  EXPECT_EQ(pareto["rows"][0]["count"], 15);
  // Each of the 15 occurrences lasted the one minute until the next step cleared it: 900,000 ms in
  // all.
  EXPECT_EQ(pareto["rows"][0]["active_ms"], 15 * 60'000);
  const auto line = Json(Get("/alarms/timeline.json?" + day));
  ASSERT_EQ(line["lanes"].size(), 1u);
  // Both warnings share the panel's one lane: 2 * 15 episodes.
  EXPECT_EQ(line["lanes"][0]["episodes"].size(), 30u);
  EXPECT_NE(Body(Get("/alarms")).find("<canvas id=\"timeline\""), std::string::npos);
  EXPECT_NE(Get("/m/0/alarms").find("Content-Security-Policy"), std::string::npos);
}

// A journal whose every question waits until the test lets it go (or a
// ceiling passes, so a fault cannot hang the suite): a year's Pareto, or a
// database that is away.
struct Hold {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  // Atomic because the test polls it without the mutex while the store is being asked on another
  // thread.
  std::atomic<int> asked{0};
  void Wait() {
    // Counted before waiting, so the test can tell that a question has arrived and is stuck.
    ++asked;
    std::unique_lock lock(mutex);
    // The condition is checked before sleeping, so a release that came first is not missed. Once
    // released, later questions pass straight through.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
  }
  void Release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    cv.notify_all();
  }
};

// Only the reading questions Entries, Pareto and Timeline wait; everything else returns at once
// with an empty success.
class HeldStore final : public journal::Store {
 public:
  explicit HeldStore(std::shared_ptr<Hold> hold) : hold_(std::move(hold)) {}
  std::string Name() const override { return "held"; }
  journal::Failure Open(std::string&) override { return journal::Failure::None; }
  void Close() override {}
  journal::Failure Write(const std::vector<journal::Entry>&, std::string&) override {
    return journal::Failure::None;
  }
  journal::Failure Prune(int64_t, int64_t, std::string&) override { return journal::Failure::None; }
  std::vector<journal::Entry> Entries(const journal::Filter&) override {
    hold_->Wait();
    return {};
  }
  int64_t Count(const journal::Filter&) override { return 0; }
  std::vector<journal::ParetoRow> Pareto(const journal::Filter&, int64_t) override {
    hold_->Wait();
    // The slow-journal test looks for the 7 as the row's number, which proves that the answer came
    // from this store.
    return {{7, 3, 4000}};
  }
  std::vector<journal::Episode> Timeline(const journal::Filter&, int64_t, size_t, bool& t) override {
    hold_->Wait();
    t = false;
    return {};
  }
  int64_t Bytes() override { return 0; }

 private:
  // Shared with the test, so the store can still use it whichever of the two goes first.
  std::shared_ptr<Hold> hold_;
};

TEST_F(WebAlarmsTest, ASlowJournalNeverHoldsThePicture) {
  auto hold = std::make_shared<Hold>();
  web::WebOptions o;
  o.journal = [hold] { return std::make_unique<HeldStore>(hold); };
  web::WebView view(o);
  view.Add({"Q42", host_.get(), renderer_.get(), nullptr, nullptr, nullptr, alarms_.get(), "L1-Q42"});
  std::string error;
  ASSERT_TRUE(view.Listen(error)) << error;
  const auto get = [&](const std::string& path) {
    // The client blocks until it has its reply, while the view answers only as this thread turns
    // the event loop; asked from here, it would wait for itself.
    return std::async(std::launch::async, [port = view.port(), path] {
      return testing::HttpExchange(
          port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    });
  };
  const auto turn = [](std::future<std::string>& reply) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents();
    return reply.get();
  };
  std::future<std::string> pareto = get("/alarms/pareto.json");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (hold->asked == 0 && std::chrono::steady_clock::now() < deadline) QCoreApplication::processEvents();
  // The steps below prove something only once the question is really inside the store.
  ASSERT_EQ(hold->asked, 1);

  // The question is stuck in the store: the picture steps, paints and answers meanwhile.
  for (int step = 0; step < 20; ++step) {
    Word(1, step % 2 ? 0 : 1);
    host_->Advance(100);
    renderer_->Render();
    QCoreApplication::processEvents();
  }
  // Warning 1 was switched on and off in turn, one transition for each of the 20 steps.
  EXPECT_EQ(alarms_->transitions(), 20u);
  std::future<std::string> state = get("/state.json");
  EXPECT_EQ(turn(state).rfind("HTTP/1.1 200", 0), 0u);
  // All of that while the journal still held its question, unanswered.
  EXPECT_NE(pareto.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  hold->Release();
  const std::string answer = turn(pareto);
  ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_EQ(Json(answer)["rows"][0]["number"], 7);
}

// Questions to the journal wait in a bounded line: past it, "busy" at once and
// when to ask again; every question in the line is answered once the store is back.
TEST_F(WebAlarmsTest, PastItsBoundTheJournalIsBusy) {
  auto hold = std::make_shared<Hold>();
  // Declared outside the block because the callbacks write to it and it is checked after the pages
  // are gone.
  std::vector<web::AlarmAnswer> answers;
  {
    web::AlarmPages pages([hold] { return std::make_unique<HeldStore>(hold); }, {.maxQuestions = 2});
    const std::vector<web::AlarmPicture> pictures{{"L1-Q42", alarms_.get(), host_.get()}};
    const auto ask = [&](const QString& path) {
      web::AlarmRequest r;
      r.path = path;
      r.nowMs = alarms::kSimulatedEpochMs;
      // An answer ready at once is returned; an empty result means the question was queued and the
      // callback gets its answer later.
      return pages.Handle(r, pictures, "", [&](const web::AlarmAnswer& a) { answers.push_back(a); });
    };
    EXPECT_FALSE(ask("/alarms/pareto.json"));
    EXPECT_FALSE(ask("/alarms/timeline.json"));
    // Two questions fill the line, and the one held in the store counts towards the bound, so the
    // third is turned away.
    const std::optional<web::AlarmAnswer> busy = ask("/alarms.csv");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(busy->retryAfterS, 1);
    EXPECT_NE(busy->body.indexOf("busy"), -1) << busy->body.toStdString();
    // Not the journal's: answered at once, whatever the line.
    const std::optional<web::AlarmAnswer> page = ask("/alarms");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    hold->Release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answers.size() < 2 && std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(ask("/alarms/pareto.json"));  // room again
  }
  // The pages went with a question still to answer: no answer comes after them.
  QCoreApplication::processEvents();
  EXPECT_EQ(answers.size(), 2u);
  // The answers arrived in the order asked: the Pareto first, then the timeline.
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_NE(answers[0].body.indexOf("\"rows\""), -1);
  EXPECT_NE(answers[1].body.indexOf("\"lanes\""), -1);
}

}  // namespace
}  // namespace q42
