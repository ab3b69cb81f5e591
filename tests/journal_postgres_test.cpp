// A plant's journal in PostgreSQL, on a server of the test's own: the same
// entries, Pareto and timeline as the SQLite file, and a server that goes
// away while the panel writes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "JournalChecks.h"
#include "Postgres.h"
#include "journal/Journal.h"
#include "journal/Store.h"

namespace q42 {
namespace {

using testing::AlarmEntry;

class JournalPostgres : public testing::PostgresSuite {};

TEST_F(JournalPostgres, KeepsEveryEntryInOrder) {
  const std::string url = Fresh();
  testing::CheckRoundTrip([&] { return journal::OpenPostgres(url); });
}

TEST_F(JournalPostgres, ParetoAndTimelineMatchTheTransitions) {
  const std::string url = Fresh();
  testing::CheckParetoAndTimeline([&] { return journal::OpenPostgres(url); });
}

TEST_F(JournalPostgres, AServerThatGoesAwayGetsTheQueueWhenItIsBack) {
  const std::string url = Fresh();
  std::mutex mutex;
  std::vector<std::string> reports;
  {
    journal::JournalOptions o;
    o.batchMs = 1;
    o.maxQueue = 50;
    o.report = [&](const std::string& s) {
      std::lock_guard lock(mutex);
      reports.push_back(s);
    };
    journal::Journal j(journal::OpenPostgres(url), o);
    j.Add(AlarmEntry(1, "P", 1, 1, journal::AlarmState::Normal, journal::AlarmState::ActiveUnacked));
    ASSERT_TRUE(j.Flush(20'000));
    server_->Kill();
    for (int i = 0; i < 80; ++i)
      j.Add(AlarmEntry(100 + i, "P", 1, i, journal::AlarmState::Normal, journal::AlarmState::ActiveUnacked));
    EXPECT_FALSE(j.Flush(1000));
    EXPECT_TRUE(j.Stats().failing);
    EXPECT_EQ(j.Stats().dropped, 30u);
    std::string why;
    ASSERT_TRUE(server_->Start(why)) << why;
    ASSERT_TRUE(j.Flush(30'000));
  }
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find(url), std::string::npos) << reports[0];
  EXPECT_NE(reports[1].find("again"), std::string::npos) << reports[1];
  auto store = journal::OpenPostgres(url);
  journal::Filter all;
  const auto back = store->Entries(all);
  ASSERT_EQ(back.size(), 52u);  // the first, the note of the loss, the newest 50
  EXPECT_EQ(back[0].number, 1);
  EXPECT_EQ(back[1].kind, journal::Kind::Dropped);
  EXPECT_EQ(back[1].number, 30);
  EXPECT_EQ(back[2].number, 30);
  EXPECT_EQ(back.back().number, 79);
}

TEST(JournalUrl, RefusesWhatItCannotUseSafely) {
  const struct {
    const char* url;
    const char* error;  // empty: fine
  } cases[] = {
      {"postgresql://q42@127.0.0.1:5432/plant", ""},
      {"postgres://db.plant/journal?sslmode=verify-full", ""},
      {"postgresql://q42:secret@127.0.0.1/plant", "password"},
      {"postgresql://127.0.0.1:5432/plant?password=secret", "password"},
      {"postgresql://127.0.0.1:5432/", "names no database"},
      {"mysql://127.0.0.1/plant", "no journal URL"},
  };
  for (const auto& c : cases) {
    const std::string error = journal::PostgresUrlError(c.url);
    if (*c.error == '\0') {
      EXPECT_EQ(error, "") << c.url;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.url << ": " << error;
      EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace q42
