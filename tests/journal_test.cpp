// The journal in its SQLite file: every entry kept in order, the Pareto and
// the timeline right over any period, and what happens when the file cannot
// be written (cannot be opened, locked, corrupt, the disk full), when the
// queue overflows, and when old entries are pruned.
#include "journal/Journal.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Files.h"
#include "JournalChecks.h"
#include "journal/Store.h"

namespace q42 {
namespace {

namespace fs = std::filesystem;
using journal::Filter;
using testing::AlarmEntry;

using testing::TempDir;

// The reports a journal made, safe to read while it writes.
struct Reports {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& s) {
      std::lock_guard lock(mutex);
      lines.push_back(s);
    };
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

std::vector<journal::Entry> All(journal::Store& store) {
  Filter f;
  f.limit = journal::kMaxLimit;
  return store.Entries(f);
}

std::string Integrity(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return result;
}

TEST(JournalSqlite, KeepsEveryEntryInOrder) {
  TempDir dir;
  const std::string file = (dir.path / "data" / "journal.sqlite").string();
  testing::CheckRoundTrip([&] { return journal::OpenSqlite(file); });
  EXPECT_EQ(Integrity(file), "ok");
}

TEST(JournalSqlite, ParetoAndTimelineMatchTheTransitions) {
  TempDir dir;
  const std::string file = (dir.path / "journal.sqlite").string();
  testing::CheckParetoAndTimeline([&] { return journal::OpenSqlite(file); });
}

TEST(JournalSqlite, AStartOrStopEndsWhatThatPanelHadActive) {
  TempDir dir;
  const std::string file = (dir.path / "journal.sqlite").string();
  {
    journal::Journal j(journal::OpenSqlite(file), {});
    j.Add(AlarmEntry(1000, "A", 1, 5, journal::AlarmState::Normal, journal::AlarmState::ActiveUnacked));
    j.Add(AlarmEntry(1000, "B", 1, 5, journal::AlarmState::Normal, journal::AlarmState::ActiveUnacked));
    journal::Entry start;
    start.timeMs = 9000;
    start.kind = journal::Kind::Start;
    start.panel = "A";
    j.Add(start);
    ASSERT_TRUE(j.Flush(10'000));
  }
  auto store = journal::ReadSqlite(file);
  Filter f;
  f.sinceMs = 0;
  f.untilMs = 100'000;
  bool truncated = false;
  const auto line = store->Timeline(f, 50'000, 100, truncated);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line[0].panel, "A");
  EXPECT_EQ(line[0].endMs, 9000);  // not known past the panel's restart
  EXPECT_FALSE(line[0].open);
  EXPECT_EQ(line[1].panel, "B");
  EXPECT_EQ(line[1].endMs, 50'000);  // still active now
  EXPECT_TRUE(line[1].open);
}

// A journal as the first landed writer left it (tests/data/journal-schema1.sqlite:
// the first 400 of these 800 transitions, some alarms still active) opens,
// takes the rest on top, and answers for all of them as one.
TEST(JournalSqlite, AJournalOfTheFirstFormatOpensAndGoesOn) {
  TempDir dir;
  const fs::path file = dir.path / "journal.sqlite";
  fs::copy_file(fs::path(Q42_SOURCE_DIR) / "tests" / "data" / "journal-schema1.sqlite", file);
  const int64_t day = journal::kDayMs, start = 19'000 * day + 5 * 3'600'000;
  const std::vector<journal::Entry> all = testing::RandomTransitions(5, start, 6, 800);
  {
    journal::Journal j(journal::OpenSqlite(file.string()), {.days = 0});
    for (size_t i = 400; i < all.size(); ++i) j.Add(all[i]);
    ASSERT_TRUE(j.Flush(60'000));  // a ceiling for a loaded machine, not a timing
    EXPECT_EQ(j.Stats().written, 400u);
  }
  EXPECT_EQ(Integrity(file), "ok");
  auto store = journal::ReadSqlite(file.string());
  const auto back = All(*store);
  ASSERT_EQ(back.size(), all.size());
  for (size_t i = 0; i < back.size(); ++i)
    ASSERT_EQ(std::tie(back[i].timeMs, back[i].panel, back[i].machine, back[i].number, back[i].to),
              std::tie(all[i].timeMs, all[i].panel, all[i].machine, all[i].number, all[i].to))
        << "entry " << i;
  // Episodes that came before the change and went after it, whole days, ragged ends.
  const int64_t now = all.back().timeMs + 3'600'000;
  const std::pair<int64_t, int64_t> periods[] = {
      {0, now}, {19'001 * day, 19'004 * day}, {all[399].timeMs - 7'200'000, all[400].timeMs + 7'200'000}};
  for (const auto& [since, until] : periods) {
    SCOPED_TRACE(since);
    Filter f;
    f.sinceMs = since;
    f.untilMs = until;
    testing::CheckPeriod(*store, all, f, now);
  }
}

// A store that is away until told otherwise, for the queue's bound.
class Gate final : public journal::Store {
 public:
  Gate(std::unique_ptr<journal::Store> inner, std::atomic<bool>& open)
      : inner_(std::move(inner)), open_(open) {}
  std::string Name() const override { return inner_->Name(); }
  journal::Failure Open(std::string& error) override {
    if (!open_) {
      error = "cannot connect to " + Name() + ": gone";
      return journal::Failure::Unavailable;
    }
    return inner_->Open(error);
  }
  void Close() override { inner_->Close(); }
  journal::Failure Write(const std::vector<journal::Entry>& e, std::string& error) override {
    if (!open_) {
      error = "cannot write to " + Name() + ": gone";
      return journal::Failure::Unavailable;
    }
    return inner_->Write(e, error);
  }
  journal::Failure Prune(int64_t a, int64_t b, std::string& error) override {
    return inner_->Prune(a, b, error);
  }
  std::vector<journal::Entry> Entries(const Filter& f) override { return inner_->Entries(f); }
  int64_t Count(const Filter& f) override { return inner_->Count(f); }
  std::vector<journal::ParetoRow> Pareto(const Filter& f, int64_t now) override {
    return inner_->Pareto(f, now);
  }
  std::vector<journal::Episode> Timeline(const Filter& f, int64_t now, size_t cap, bool& t) override {
    return inner_->Timeline(f, now, cap, t);
  }
  int64_t Bytes() override { return inner_->Bytes(); }

 private:
  std::unique_ptr<journal::Store> inner_;
  std::atomic<bool>& open_;
};

TEST(JournalQueue, PastTheBoundTheOldestGoAndTheJournalSaysSo) {
  TempDir dir;
  const std::string file = (dir.path / "journal.sqlite").string();
  std::atomic<bool> open{false};
  Reports reports;
  {
    journal::Journal j(std::make_unique<Gate>(journal::OpenSqlite(file), open),
                       {.maxQueue = 10, .batchMs = 1, .report = reports.Sink()});
    for (int i = 0; i < 25; ++i)
      j.Add(AlarmEntry(1000 + i, "P", 1, i, journal::AlarmState::Normal, journal::AlarmState::ActiveUnacked));
    EXPECT_FALSE(j.Flush(300));
    EXPECT_EQ(j.Stats().dropped, 15u);
    EXPECT_EQ(j.Stats().queued, 10u);
    EXPECT_TRUE(j.Stats().failing);
    open = true;
    ASSERT_TRUE(j.Flush(20'000));
    EXPECT_FALSE(j.Stats().failing);
  }
  const auto lines = reports.Take();
  ASSERT_EQ(lines.size(), 2u);  // one when it went, one when it came back
  EXPECT_NE(lines[0].find(file), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("gone"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("again"), std::string::npos) << lines[1];
  auto store = journal::ReadSqlite(file);
  const auto back = All(*store);
  ASSERT_EQ(back.size(), 11u);
  EXPECT_EQ(back[0].kind, journal::Kind::Dropped);
  EXPECT_EQ(back[0].number, 15);
  EXPECT_EQ(back[0].timeMs, 1000);  // when the loss began
  for (int i = 0; i < 10; ++i) EXPECT_EQ(back[static_cast<size_t>(i) + 1].number, 15 + i);
}

// Each way a file can refuse: one report naming the file and why, the entries
// wait, and once the cause is gone they are all written.
TEST(JournalSqlite, FaultsAreReportedOnceAndJournalingResumes) {
  struct Case {
    const char* name;
    const char* why;  // in the report
    // Makes the fault for `file`; returns what ends it.
    std::function<std::function<void()>(const fs::path& file)> plant;
    bool setAside = false;
  };
  const Case cases[] = {
      {"the folder cannot be made", "cannot open",
       [](const fs::path& file) {
         std::ofstream(file.parent_path()) << "a file where the folder should be";
         return [dir = file.parent_path()] { fs::remove(dir); };
       }},
      {"locked by another process", "locked",
       [](const fs::path& file) {
         fs::create_directories(file.parent_path());
         auto* db = new sqlite3* {};
         sqlite3_open(file.c_str(), db);
         sqlite3_exec(
             *db,
             "PRAGMA journal_mode=WAL; CREATE TABLE other(x); BEGIN EXCLUSIVE; INSERT INTO other VALUES(1)",
             nullptr, nullptr, nullptr);
         return [db] {
           sqlite3_exec(*db, "COMMIT", nullptr, nullptr, nullptr);
           sqlite3_close(*db);
           delete db;
         };
       }},
      {"corrupt", "corrupt",
       [](const fs::path& file) {
         fs::create_directories(file.parent_path());
         std::ofstream(file) << std::string(8192, 'x');
         return [] {};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path / "data" / "journal.sqlite";
    const auto lift = c.plant(file);
    Reports reports;
    {
      journal::Journal j(journal::OpenSqlite(file.string()), {.batchMs = 1, .report = reports.Sink()});
      for (int i = 0; i < 20; ++i)
        j.Add(
            AlarmEntry(1000 + i, "P", 1, i, journal::AlarmState::Normal, journal::AlarmState::ActiveUnacked));
      if (!c.setAside) {
        EXPECT_FALSE(j.Flush(700));
        EXPECT_EQ(j.Stats().queued, 20u);
        for (int i = 20; i < 30; ++i)  // the picture goes on adding
          j.Add(AlarmEntry(1000 + i, "P", 1, i, journal::AlarmState::Normal,
                           journal::AlarmState::ActiveUnacked));
        lift();
      }
      ASSERT_TRUE(j.Flush(20'000));
    }
    const auto lines = reports.Take();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
    EXPECT_EQ(lines.size(), c.setAside ? 1u : 2u);
    auto store = journal::ReadSqlite(file.string());
    EXPECT_EQ(All(*store).size(), c.setAside ? 20u : 30u);
    EXPECT_EQ(Integrity(file), "ok");
    if (c.setAside) {
      // The damaged file is kept whole under a new name.
      int kept = 0;
      for (const auto& e : fs::directory_iterator(file.parent_path())) {
        if (e.path().filename().string().rfind("journal.sqlite.corrupt-", 0) != 0) continue;
        ++kept;
        EXPECT_EQ(testing::ReadFile(e.path()), std::string(8192, 'x'));
        EXPECT_NE(lines[0].find(e.path().string()), std::string::npos) << lines[0];
      }
      EXPECT_EQ(kept, 1);
    }
  }
}

// A disk that fills: a small file system of the test's own (root only).
TEST(JournalSqlite, AFullDiskIsReportedAndWritingResumesWhenThereIsRoom) {
  TempDir dir;
  if (::getuid() != 0 || ::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "needs root to mount a small file system";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{dir.path};
  const fs::path file = dir.path / "journal.sqlite";
  Reports reports;
  {
    journal::Journal j(journal::OpenSqlite(file.string()), {.batchMs = 1, .report = reports.Sink()});
    j.Add(AlarmEntry(1, "P", 1, 1, journal::AlarmState::Normal, journal::AlarmState::ActiveUnacked));
    ASSERT_TRUE(j.Flush(10'000));
    {
      std::ofstream filler(dir.path / "filler", std::ios::binary);
      const std::string block(64 * 1024, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    std::string detail(2000, 'd');
    for (int i = 0; i < 400; ++i) {
      auto e = AlarmEntry(2 + i, "P", 1, i, journal::AlarmState::Normal, journal::AlarmState::ActiveUnacked);
      e.detail = detail;
      j.Add(e);
    }
    EXPECT_FALSE(j.Flush(1500));
    EXPECT_TRUE(j.Stats().failing);
    fs::remove(dir.path / "filler");
    ASSERT_TRUE(j.Flush(20'000));
  }
  const auto lines = reports.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("full"), std::string::npos) << lines[0];
  auto store = journal::ReadSqlite(file.string());
  EXPECT_EQ(All(*store).size(), 401u);
  EXPECT_EQ(Integrity(file), "ok");
}

TEST(JournalSqlite, OldEntriesArePrunedByAgeAndBySize) {
  TempDir dir;
  const std::string file = (dir.path / "journal.sqlite").string();
  const int64_t day = journal::kDayMs;
  {
    // 100 days of entries, kept for 30 counted back from the newest.
    journal::Journal j(journal::OpenSqlite(file), {.batchMs = 1, .days = 0});
    for (int d = 0; d < 100; ++d) {
      for (int i = 0; i < 20; ++i) {
        j.Add(AlarmEntry(d * day + i * 1000, "P", 1, i, journal::AlarmState::Normal,
                         journal::AlarmState::ActiveUnacked));
        j.Add(AlarmEntry(d * day + i * 1000 + 500, "P", 1, i, journal::AlarmState::ActiveUnacked,
                         journal::AlarmState::ReturnedUnacked));
      }
    }
    ASSERT_TRUE(j.Flush(20'000));
  }
  {
    journal::Journal j(journal::OpenSqlite(file), {.batchMs = 1, .days = 30});
    j.Add(AlarmEntry(100 * day, "P", 1, 1, journal::AlarmState::Normal, journal::AlarmState::ActiveUnacked));
    ASSERT_TRUE(j.Flush(20'000));
  }
  auto store = journal::ReadSqlite(file);
  auto all = All(*store);
  ASSERT_FALSE(all.empty());
  EXPECT_GE(all.front().timeMs, 70 * day);
  EXPECT_LT(all.front().timeMs, 71 * day);
  Filter f;
  f.sinceMs = 0;
  f.untilMs = 200 * day;
  for (const auto& r : store->Pareto(f, 100 * day)) EXPECT_LE(r.episodes, 31) << r.number;
  store.reset();
  const auto before = fs::file_size(file);
  {
    journal::Journal j(journal::OpenSqlite(file), {.batchMs = 1, .days = 0, .maxBytes = 40 * 1024});
    j.Add(AlarmEntry(100 * day + 1, "P", 1, 2, journal::AlarmState::Normal,
                     journal::AlarmState::ActiveUnacked));
    ASSERT_TRUE(j.Flush(20'000));
  }
  store = journal::ReadSqlite(file);
  all = All(*store);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().timeMs, 100 * day + 1);  // the newest stay
  EXPECT_LT(all.size(), 600u);
  EXPECT_LT(fs::file_size(file), before);
  EXPECT_EQ(Integrity(file), "ok");
}

}  // namespace
}  // namespace q42
