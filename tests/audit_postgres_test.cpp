// The audit trail in a plant's PostgreSQL, on a server of the test's own: two
// panels writing at once keep one chain, and a record changed, removed or
// inserted with SQL afterwards is named by the check and by `audit verify`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QHostAddress>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "AuditTrail.h"
#include "Files.h"
#include "Http.h"
#include "Postgres.h"
#include "app/JournalRun.h"
#include "app/RemoteAccess.h"
#include "journal/Audit.h"
#include "web/Login.h"
#include "web/Users.h"
#include "web/WebView.h"

namespace q42 {
namespace {

class AuditPostgres : public testing::PostgresSuite {};

using testing::AuditRecordOf;
using testing::MakeTrail;

TEST_F(AuditPostgres, TwoPanelsOnOneDatabaseKeepOneChain) {
  const std::string url = Fresh();
  journal::AuditLog a(url), b(url);
  std::string error;
  // Turn about: each must read the other's last record, not one it remembers.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE((i % 2 ? b : a).Append(AuditRecordOf(1000 + i, i % 2 ? "bob" : "ann", "key", "F1"), error))
        << error;
  }
  // At once, from two threads: the lock keeps them from taking the same place.
  constexpr int kEach = 60;
  bool okA = true, okB = true;
  std::string whyA, whyB;
  std::thread ta([&] {
    for (int i = 0; i < kEach && okA; ++i) okA = a.Append(AuditRecordOf(2000 + i, "ann", "key", "F2"), whyA);
  });
  std::thread tb([&] {
    for (int i = 0; i < kEach && okB; ++i) okB = b.Append(AuditRecordOf(2000 + i, "bob", "key", "F3"), whyB);
  });
  ta.join();
  tb.join();
  EXPECT_TRUE(okA) << whyA;
  EXPECT_TRUE(okB) << whyB;
  const auto records = journal::AuditLog(url, true).Records();
  ASSERT_EQ(records.size(), 6u + 2 * kEach);
  EXPECT_EQ(records[0].prev, std::string(64, '0'));
  EXPECT_EQ(records[1].user, "bob");
  EXPECT_EQ(records[1].prev, records[0].hash);
  const journal::AuditCheck check = journal::VerifyAudit(records);
  EXPECT_EQ(check.problem, "");
  EXPECT_EQ(check.records, static_cast<int64_t>(records.size()));
  // Since a time, as `audit --since` asks.
  EXPECT_EQ(journal::AuditLog(url, true).Records(2000).size(), 2u * kEach);
}

// A record the server was not there for is refused, not claimed; the next goes
// on the same chain once it is back.
TEST_F(AuditPostgres, AServerThatWasGoneIsConnectedAgainAndTheChainGoesOn) {
  const std::string url = Fresh();
  journal::AuditLog log(url);
  std::string error;
  ASSERT_TRUE(log.Append(AuditRecordOf(1, "ann", "login", ""), error)) << error;
  server_->Kill();
  EXPECT_FALSE(log.Append(AuditRecordOf(2, "ann", "key", "F1"), error));
  EXPECT_NE(error.find("cannot write the audit trail in " + url), std::string::npos) << error;
  std::string why;
  ASSERT_TRUE(server_->Start(why)) << why;
  // Back from a kill, it recovers before it answers.
  for (int i = 0; i < 200 && Psql("SELECT 1") != "1"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(log.Append(AuditRecordOf(3, "ann", "logout", ""), error)) << error;
  const auto records = log.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].seq, 2);
  EXPECT_EQ(journal::VerifyAudit(records).problem, "");
}

TEST_F(AuditPostgres, KeepsWhatAColumnCannotHoldAsQuestionMarks) {
  const std::string url = Fresh();
  journal::AuditLog log(url);
  // clang-format off
  const struct { std::string given, kept; } cases[] = {
      {std::string("an\0n", 4), "an?n"},          // a NUL
      {"\xc3\xa9t\xe9", "\xc3\xa9t?"},            // UTF-8, then a sequence cut short
      {"a\xff\x80", "a??"},                       // bytes that start nothing
      {"\xed\xa0\x80", "???"},                     // a surrogate
      {"\xc0\xaf\xe0\x80\xaf", "?????"},           // overlong forms of '/'
      {"\xf4\x90\x80\x80|\xf0\x9f\x94\x91", "????|\xf0\x9f\x94\x91"},  // past U+10FFFF, then a key
  };
  // clang-format on
  std::string error;
  for (const auto& c : cases)
    ASSERT_TRUE(log.Append(AuditRecordOf(1, c.given, "login-failed", c.given), error)) << error;
  const auto records = log.Records();
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].user, cases[i].kept) << i;
    EXPECT_EQ(records[i].detail, cases[i].kept) << i;
  }
  EXPECT_EQ(journal::VerifyAudit(records).problem, "");
}

TEST_F(AuditPostgres, VerifyNamesTheFirstRecordChangedRemovedOrInserted) {
  struct Case {
    const char* what;
    std::string sql;
    int64_t at;
    const char* says;
  };
  const Case cases[] = {
      {"a detail changed", "UPDATE audit SET detail='machine 1 warning 8' WHERE seq=4", 4,
       "record 4 was changed"},
      {"a user changed", "UPDATE audit SET \"user\"='bob' WHERE seq=2", 2, "record 2 was changed"},
      {"a record removed", "DELETE FROM audit WHERE seq=3", 4, "removed after record 2"},
      {"removed and renumbered", "DELETE FROM audit WHERE seq=2; UPDATE audit SET seq=seq-1 WHERE seq>2", 2,
       "removed after record 1"},
      {"a record inserted", "", 3, "record 3 was inserted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string url = Fresh();
    MakeTrail(url);
    std::string sql = c.sql;
    if (sql.empty()) {
      // Made to look right: shifted up, then put in with the hash it would have had.
      journal::AuditRecord forged = AuditRecordOf(1'700'000'002'500, "mallory", "write", "");
      forged.prev = journal::AuditLog(url, true).Records()[1].hash;
      forged.hash = journal::AuditHash(forged);
      sql =
          "UPDATE audit SET seq=seq+100 WHERE seq>=3; UPDATE audit SET seq=seq-99 WHERE seq>=100; "
          "INSERT INTO audit VALUES (3," +
          std::to_string(forged.timeMs) + ",'mallory','operator','127.0.0.1','write','','" + forged.prev +
          "','" + forged.hash + "')";
    }
    Psql(sql);
    const auto check = journal::VerifyAudit(journal::AuditLog(url, true).Records());
    EXPECT_EQ(check.at, c.at);
    EXPECT_NE(check.problem.find(c.says), std::string::npos) << check.problem;
  }
}

// With a users file and a PostgreSQL journal, the browser's logins go into that database.
TEST_F(AuditPostgres, TheBrowsersUsersAreAuditedIntoTheJournalsDatabase) {
  const std::string url = Fresh();
  std::string dir = (std::filesystem::temp_directory_path() / "q42-auditpg-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  struct Gone {
    std::string dir;
    ~Gone() { std::filesystem::remove_all(dir); }
  } gone{dir};
  std::ofstream(web::UsersFile(dir)) << web::UsersText(
      {{"ann", web::Role::Operator, web::HashPassword("pw-pw-pw-1")}});
  app::JournalRunOptions journal;
  journal.data = dir;
  journal.url = url;
  EXPECT_EQ(app::AuditFile(journal, {}).string(), url) << "the panel's own keys go there too";
  web::WebOptions view;
  view.address = QHostAddress::LocalHost;
  std::string users, error;
  ASSERT_TRUE(app::SetUpAccess({}, journal, view, users, error)) << error;
  ASSERT_TRUE(view.login);
  web::LoginRequest r;
  r.post = true;
  r.contentType = "application/json";
  r.body = R"({"user":"ann","password":"wrong-password"})";
  r.address = "10.0.0.7";
  view.login->LogIn(r, 1000);
  const auto records = journal::AuditLog(url, true).Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].action, "login-failed");
  EXPECT_EQ(records[0].address, "10.0.0.7");
  EXPECT_EQ(Psql("SELECT count(*) FROM audit"), "1");
}

#ifdef Q42_MAINPICTURE
// The command as a plant runs it: `run` on the plant's database, a user logged
// in through the browser view presses a key; the key, the login and the run's
// journal are in that database, and the panel ends cleanly.
TEST_F(AuditPostgres, AKeyPressedInTheBrowserOfARunOnThePlantsDatabaseIsAuditedThere) {
  const std::string url = Fresh();
  const testing::TempDir dir;
  const std::filesystem::path data = dir.path / "data", log = dir.path / "panel.log";
  std::filesystem::create_directories(data);
  std::ofstream(web::UsersFile(data.string()))
      << web::UsersText({{"ann", web::Role::Operator, web::HashPassword("pw-pw-pw-1")}});
  // With the journal in a database, the users file is in the data folder the environment names.
  ::setenv("Q42_DATA", data.c_str(), 1);
  testing::ChildProcess panel(
      {Q42_MAINPICTURE, "run", "--headless", "--http", "127.0.0.1:0", "--duration", "10m", "--project",
       Q42_BUILD_PROJECT_DIR, "--journal", url, "--out", (dir.path / "out").string()},
      log.string());
  ::unsetenv("Q42_DATA");
  int port = 0;
  for (int i = 0; i < 400 && port == 0; ++i) {
    std::smatch m;
    const std::string text = testing::ReadFile(log);
    if (std::regex_search(text, m, std::regex("log in\\) at http://127\\.0\\.0\\.1:([0-9]+)/login")))
      port = std::stoi(m[1]);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(port, 0) << testing::ReadFile(log);
  const auto post = [&](const std::string& path, const std::string& body, const std::string& cookie) {
    return testing::HttpExchange(
        port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                  (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
                  "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body);
  };
  const std::string in = post("/login", R"({"user":"ann","password":"pw-pw-pw-1"})", "");
  std::smatch cookie;
  ASSERT_TRUE(std::regex_search(in, cookie, std::regex("Set-Cookie: (q42session=[0-9a-f]+)"))) << in;
  // F5 in the middle of its key, one of the footer's eleven.
  const std::string state = testing::HttpExchange(
      port, "GET /state.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: " + cookie.str(1) +
                "\r\n\r\n");
  const auto footer = nlohmann::json::parse(state.substr(state.find("\r\n\r\n") + 4))["elements"]["Fußzeile"];
  const double left = footer["Left"].get<double>() / 15, width = footer["Width"].get<double>() / 15;
  const double gap = std::max(2.0, width / 160), key = (width - gap * 12) / 11;
  const int x = static_cast<int>(left + gap + 4 * (key + gap) + key / 2);
  const int y = static_cast<int>((footer["Top"].get<double>() + footer["Height"].get<double>() / 2) / 15);
  const std::string pressed =
      post("/key", "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}", cookie.str(1));
  EXPECT_NE(pressed.find("\"key\":5"), std::string::npos) << pressed;

  panel.Signal(SIGTERM);
  EXPECT_EQ(panel.Wait(std::chrono::seconds(20)), 143) << testing::ReadFile(log);  // stopped, cleanly
  std::vector<std::string> actions;
  for (const auto& r : journal::AuditLog(url, true).Records())
    if (r.user == "ann") actions.push_back(r.action + " " + r.detail.substr(0, r.detail.find(' ')));
  EXPECT_EQ(actions, (std::vector<std::string>{"login ", "key F5"}));
  EXPECT_NE(Psql("SELECT count(*) FROM events"), "0") << "the run's journal is in the database too";
}

// The command reads the database as it reads the data folder's file.
TEST_F(AuditPostgres, TheCommandListsAndVerifiesTheDatabase) {
  const std::string url = Fresh();
  MakeTrail(url);
  const auto run = [](const std::string& args, std::string& output) {
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("q42auditpg-" + std::to_string(::getpid()));
    const int status =
        std::system((std::string(Q42_MAINPICTURE) + " " + args + " >" + out.string() + " 2>&1").c_str());
    output = testing::ReadFile(out);
    std::filesystem::remove(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string output;
  EXPECT_EQ(run("audit --format csv --journal " + url, output), 0) << output;
  EXPECT_NE(output.find("4,1700000004000,ann,operator,127.0.0.1,acknowledge,machine 1 warning 7,"),
            std::string::npos)
      << output;
  EXPECT_EQ(run("audit verify --journal " + url, output), 0) << output;
  EXPECT_NE(output.find("holds (5 records)"), std::string::npos) << output;
  Psql("UPDATE audit SET action='write' WHERE seq=2");
  EXPECT_EQ(run("audit verify --journal " + url, output), 1) << output;
  EXPECT_NE(output.find(url + ": the audit trail is broken: record 2 was changed"), std::string::npos)
      << output;
  // Refused as the option is read: a password in the URL never reaches the server.
  EXPECT_EQ(run("audit verify --journal postgresql://q42:secret@127.0.0.1/x", output), 2) << output;
  EXPECT_NE(output.find("password"), std::string::npos) << output;
}
#endif

}  // namespace
}  // namespace q42
