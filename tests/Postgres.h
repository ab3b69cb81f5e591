// A PostgreSQL server of the test's own: initdb in a temporary folder, a free
// port on 127.0.0.1, its socket in that folder, stopped by its process id
// (and the folder removed) when the helper goes, even when the test fails.
// Run as root, the server runs as the `postgres` user (it refuses root).
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "MqttBroker.h"

namespace q42::testing {

class Postgres {
 public:
  static constexpr const char* kBin = "/usr/lib/postgresql/15/bin";

  Postgres() {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("q42pg-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    port_ = FreeLoopbackPort();
  }
  ~Postgres() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Postgres(const Postgres&) = delete;
  Postgres& operator=(const Postgres&) = delete;

  static bool Available() { return std::filesystem::exists(std::string(kBin) + "/postgres"); }

  // Makes the cluster (once) and starts the server; false (with the log in `why`) when it does not come up.
  bool Start(std::string& why) {
    const std::filesystem::path data = dir_ / "data";
    if (!std::filesystem::exists(data)) {
      if (::getuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw) {
          why = "run as root and there is no postgres user";
          return false;
        }
        std::filesystem::permissions(dir_, std::filesystem::perms::all);
        (void)!::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid);
      }
      ChildProcess init(As({std::string(kBin) + "/initdb", "-D", data.string(), "-U", "q42", "-A", "trust",
                            "--no-sync", "-E", "UTF8", "--locale=C.UTF-8"}),
                        (dir_ / "initdb.log").string());
      if (init.Wait(std::chrono::seconds(60)) != 0) {
        why = "initdb failed: " + Log("initdb.log");
        return false;
      }
    }
    server_.Start(As({std::string(kBin) + "/postgres", "-D", data.string(), "-p", std::to_string(port_), "-k",
                      dir_.string(), "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c",
                      "full_page_writes=off"}),
                  (dir_ / "server.log").string());
    for (int i = 0; i < 300; ++i) {
      // Listening is not ready: while it starts up the server refuses every session.
      if (Accepts(port_) && Psql("SELECT 1") == "1") return true;
      if (!server_.Running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why = "the server did not come up: " + Log("server.log");
    return false;
  }
  // Fast shutdown by its process id.
  void Stop() {
    if (!server_.Running()) return;
    server_.Signal(SIGINT);
    if (server_.Wait(std::chrono::seconds(10)) < 0) server_.Kill();
  }
  // Gone at once, as a crash or a pulled cable would take it.
  void Kill() { server_.Kill(); }

  int port() const { return port_; }
  std::string Url(const std::string& db = "postgres") const {
    return "postgresql://q42@127.0.0.1:" + std::to_string(port_) + "/" + db;
  }
  // Runs one statement through psql; its output.
  std::string Psql(const std::string& sql, const std::string& db = "postgres") const {
    const std::string out = (dir_ / "psql.out").string();
    ChildProcess p(As({std::string(kBin) + "/psql", "-X", "-q", "-A", "-t", "-h", "127.0.0.1", "-p",
                       std::to_string(port_), "-U", "q42", "-d", db, "-c", sql}),
                   out);
    p.Wait(std::chrono::seconds(60));
    std::string text = Log("psql.out");
    std::filesystem::remove(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  std::vector<std::string> As(std::vector<std::string> argv) const {
    if (::getuid() != 0) return argv;
    std::vector<std::string> wrapped{"/usr/bin/setpriv", "--reuid=postgres", "--regid=postgres",
                                     "--init-groups", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
  }
  std::string Log(const char* name) const {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
  int port_ = 0;
  ChildProcess server_;
};

// A suite with one server for all its tests and a database of its own for each.
class PostgresSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Postgres::Available()) return;
    server_ = new Postgres;
    if (!server_->Start(why_)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!Postgres::Available()) GTEST_SKIP() << "no PostgreSQL server binaries";
    ASSERT_NE(server_, nullptr) << why_;
  }
  // A new database; its URL.
  std::string Fresh() {
    static int n = 0;
    db_ = "t" + std::to_string(++n);
    server_->Psql("CREATE DATABASE " + db_);
    return server_->Url(db_);
  }
  // One statement in the database Fresh made last.
  std::string Psql(const std::string& sql) { return server_->Psql(sql, db_); }

  inline static Postgres* server_ = nullptr;
  inline static std::string why_;
  std::string db_;
};

}  // namespace q42::testing
