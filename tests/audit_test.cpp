// The audit trail: records chained in the journal's file; a record changed,
// removed or inserted in the database afterwards is named by `audit verify`.
// The users file: `mainpicture user` keeps Argon2id hashes, never a password.
#include "journal/Audit.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "AuditTrail.h"
#include "Files.h"
#include "web/Users.h"

namespace q42 {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// Runs the command with `input` on its standard input; its exit code and standard output and error.
int Mainpicture(const std::string& args, const std::string& input, std::string& output) {
  const TempDir dir;
  const fs::path in = dir.path / "in", out = dir.path / "out";
  {
    FILE* f = std::fopen(in.c_str(), "wb");
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
  }
  const std::string cmd =
      std::string(Q42_MAINPICTURE) + " " + args + " <" + in.string() + " >" + out.string() + " 2>&1";
  const int status = std::system(cmd.c_str());
  output = testing::ReadFile(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Sql(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  const std::string why = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(code, SQLITE_OK) << why;
}

using testing::MakeTrail;

TEST(AuditTrail, ChainsRecordsInOrderAndHolds) {
  TempDir dir;
  const fs::path file = dir.path / "journal.sqlite";
  MakeTrail(file);
  journal::AuditLog log(file.string(), true);
  const auto records = log.Records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].prev, std::string(64, '0'));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].seq, static_cast<int64_t>(i + 1));
    if (i > 0) {
      EXPECT_EQ(records[i].prev, records[i - 1].hash);
    }
  }
  EXPECT_EQ(records[2].user, "panel");
  EXPECT_EQ(records[3].detail, "machine 1 warning 7");
  EXPECT_TRUE(journal::VerifyAudit(records).problem.empty());
  // A record reopened later goes on the same chain.
  {
    journal::AuditLog again(file.string());
    journal::AuditRecord r;
    r.action = "login";
    std::string error;
    ASSERT_TRUE(again.Append(r, error)) << error;
  }
  const auto more = log.Records();
  ASSERT_EQ(more.size(), 6u);
  EXPECT_EQ(more[5].prev, more[4].hash);
  EXPECT_TRUE(journal::VerifyAudit(more).problem.empty());
}

// Moving bytes from one field to the next changes the hash.
TEST(AuditTrail, HashSeparatesFields) {
  journal::AuditRecord a, b;
  a.user = "ann";
  a.role = "xoperator";
  b.user = "annx";
  b.role = "operator";
  EXPECT_NE(journal::AuditHash(a), journal::AuditHash(b));
}

TEST(AuditTrail, VerifyNamesTheFirstRecordChangedRemovedOrInserted) {
  struct Case {
    const char* what;
    std::string sql;
    int64_t at;
    const char* says;
  };
  // A record that fits after record 2 as the writer would have made it.
  journal::AuditRecord forged;
  forged.timeMs = 1'700'000'002'500;
  forged.user = "mallory";
  forged.role = "engineer";
  forged.address = "10.0.0.9";
  forged.action = "write";
  const Case cases[] = {
      {"a detail changed", "UPDATE audit SET detail='machine 1 warning 8' WHERE seq=4", 4,
       "record 4 was changed"},
      {"a user changed", "UPDATE audit SET user='bob' WHERE seq=2", 2, "record 2 was changed"},
      {"a time changed", "UPDATE audit SET time_ms=time_ms+1 WHERE seq=5", 5, "record 5 was changed"},
      {"a record removed", "DELETE FROM audit WHERE seq=3", 4, "removed after record 2"},
      {"the first removed", "DELETE FROM audit WHERE seq=1", 2, "removed at the start"},
      {"removed and renumbered", "DELETE FROM audit WHERE seq=2; UPDATE audit SET seq=seq-1 WHERE seq>2", 2,
       "removed after record 1"},
      {"a record inserted", "", 3, "record 3 was inserted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir.path / "journal.sqlite";
    MakeTrail(file);
    std::string sql = c.sql;
    if (sql.empty()) {
      // Made to look right: shifted up, then put in with the hash it would have had.
      forged.prev = journal::AuditLog(file.string(), true).Records()[1].hash;
      forged.hash = journal::AuditHash(forged);
      sql =
          "UPDATE audit SET seq=seq+100 WHERE seq>=3; UPDATE audit SET seq=seq-99 WHERE seq>=100; "
          "INSERT INTO audit VALUES (3," +
          std::to_string(forged.timeMs) + ",'mallory','engineer','10.0.0.9','write',''," + "'" + forged.prev +
          "','" + forged.hash + "')";
    }
    Sql(file, sql);
    const auto check = journal::VerifyAudit(journal::AuditLog(file.string(), true).Records());
    EXPECT_EQ(check.at, c.at);
    EXPECT_NE(check.problem.find(c.says), std::string::npos) << check.problem;
  }
}

TEST(AuditTrail, CommandListsAndVerifies) {
  TempDir dir;
  const fs::path file = dir.path / "journal.sqlite";
  const std::string data = " --data " + dir.path.string();
  std::string out;
  Sql(file, "CREATE TABLE other(x)");  // a file that holds no audit trail yet
  ASSERT_EQ(Mainpicture("audit" + data, "", out), 0) << out;
  EXPECT_NE(out.find("no records in " + file.string()), std::string::npos) << out;
  fs::remove(file);
  MakeTrail(file);
  ASSERT_EQ(Mainpicture("audit verify" + data, "", out), 0) << out;
  EXPECT_NE(out.find("holds (5 records)"), std::string::npos) << out;
  ASSERT_EQ(Mainpicture("audit --format json" + data, "", out), 0) << out;
  const auto list = nlohmann::json::parse(out);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[1]["action"], "key");
  EXPECT_EQ(list[1]["detail"], "F3");
  ASSERT_EQ(Mainpicture("audit --format csv --since @1700000003500" + data, "", out), 0) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;  // the header and records 4 and 5
  EXPECT_EQ(out.find(",login,"), std::string::npos) << out;
  ASSERT_EQ(Mainpicture("audit" + data, "", out), 0) << out;
  EXPECT_NE(out.find("panel (panel) from panel  key  F1"), std::string::npos) << out;
  Sql(file, "UPDATE audit SET action='login' WHERE seq=2");
  EXPECT_EQ(Mainpicture("audit verify" + data, "", out), 1) << out;
  EXPECT_NE(out.find("record 2 was changed"), std::string::npos) << out;
}

TEST(Users, CommandKeepsHashesAndRolesNeverThePassword) {
  TempDir dir;
  const std::string data = " --data " + dir.path.string();
  const std::string password = "correct horse battery";
  std::string out;
  ASSERT_EQ(Mainpicture("user list" + data, "", out), 0) << out;
  EXPECT_NE(out.find("no users file " + web::UsersFile(dir.path).string()), std::string::npos) << out;
  ASSERT_EQ(Mainpicture("user add ann --role engineer" + data, password + "\n", out), 0) << out;
  ASSERT_EQ(Mainpicture("user add bob" + data, "bobs password\n", out), 0) << out;
  ASSERT_EQ(Mainpicture("user list" + data, "", out), 0) << out;
  EXPECT_EQ(out, "ann engineer\nbob viewer\n");

  std::vector<web::User> users;
  bool exists = false;
  std::string error;
  const fs::path file = web::UsersFile(dir.path);
  ASSERT_TRUE(web::ReadUsers(file, users, exists, error)) << error;
  ASSERT_TRUE(exists);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].hash.rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(web::CheckPassword(password, users[0].hash));
  EXPECT_FALSE(web::CheckPassword(password + "x", users[0].hash));
  EXPECT_EQ(testing::ReadFile(file).find(password), std::string::npos);
  EXPECT_EQ(fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  ASSERT_EQ(Mainpicture("user passwd ann" + data, "another password\n", out), 0) << out;
  ASSERT_TRUE(web::ReadUsers(file, users, exists, error)) << error;
  EXPECT_TRUE(web::CheckPassword("another password", users[0].hash));
  EXPECT_FALSE(web::CheckPassword(password, users[0].hash));
  ASSERT_EQ(Mainpicture("user remove bob" + data, "", out), 0) << out;
  ASSERT_EQ(Mainpicture("user list" + data, "", out), 0) << out;
  EXPECT_EQ(out, "ann engineer\n");
}

TEST(Users, CommandRefusesWhatCannotWork) {
  struct Case {
    const char* args;
    const char* input;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"user add ann", "short\n", 2, "at least 8 characters"},
      {"user add ann", "", 2, "no password"},
      {"user add 'a b'", "long enough\n", 2, "only letters"},
      {"user add ann --role admin", "long enough\n", 105, "admin"},
      {"user passwd nobody", "long enough\n", 1, "nobody is no user"},
      {"user remove nobody", "", 1, "nobody is no user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    std::string out;
    const int code = Mainpicture(std::string(c.args) + " --data " + dir.path.string(), c.input, out);
    if (c.code != 105) {
      EXPECT_EQ(code, c.code) << out;
    } else {
      EXPECT_NE(code, 0) << out;
    }
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(web::UsersFile(dir.path)));
  }
  TempDir dir;
  std::string out;
  ASSERT_EQ(Mainpicture("user add ann --data " + dir.path.string(), "long enough\n", out), 0) << out;
  EXPECT_EQ(Mainpicture("user add ann --data " + dir.path.string(), "long enough 2\n", out), 1) << out;
  EXPECT_NE(out.find("already a user"), std::string::npos) << out;
}

TEST(Users, FileErrorsNameTheEntryNeverTheHash) {
  struct Case {
    std::string text;
    const char* says;
  };
  const std::string hash = web::HashPassword("some password");
  const Case cases[] = {
      {"[]", "not a users file"},
      {"{\"users\": [{\"name\": \"ann\", \"role\": \"operator\"}]}", "user 0: needs the strings"},
      {"{\"users\": [{\"name\": \"ann\", \"role\": \"root\", \"hash\": \"HASH\"}]}",
       "user 0 (ann): the role"},
      {"{\"users\": [{\"name\": \"ann\", \"role\": \"viewer\", \"hash\": \"$argon2i$plain\"}]}",
       "no Argon2id hash"},
      {"{\"users\": [{\"name\": \"ann\", \"role\": \"viewer\", \"hash\": \"HASH\"}, "
       "{\"name\": \"ann\", \"role\": \"viewer\", \"hash\": \"HASH\"}]}",
       "user 1: the name ann comes twice"},
      // Read as the empty list before the NUL, the file would lock everybody out unsaid.
      {std::string("{\"users\": []}") + '\0' + "{\"users\": [{\"name\": \"ann\"}]}",
       "not valid JSON: a NUL byte at line 1, column 14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    std::string text = c.text;
    for (size_t at; (at = text.find("HASH")) != std::string::npos;) text.replace(at, 4, hash);
    const fs::path file = web::UsersFile(dir.path);
    {
      FILE* f = std::fopen(file.c_str(), "wb");
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    std::vector<web::User> users;
    bool exists = false;
    std::string error;
    EXPECT_FALSE(web::ReadUsers(file, users, exists, error));
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find(hash), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace q42
