// The browser view's logins, apart from the server: sessions that end after
// an idle time, and failed logins slowed per user name and per address (a
// delay that doubles with each failure, then a lock), so guessing is slow and
// the answers tell no user name from another.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "web/Users.h"

namespace q42::web {

struct AuthLimits {
  int64_t idleMs = 15 * 60'000;  // a session unused this long is over
  int64_t firstDelayMs = 1000;   // the wait after the first failure, doubled after each further one
  int64_t maxDelayMs = 60'000;
  int lockAfter = 5;  // failures in a row that lock the name or the address
  int64_t lockMs = 15 * 60'000;
  size_t maxSessions = 256;
  size_t maxTracked = 4096;  // names and addresses with failures kept at once
};

// Who is logged in under a session id.
struct Session {
  std::string user;
  Role role = Role::Viewer;
  int64_t lastMs = 0;
};

class Sessions {
 public:
  explicit Sessions(AuthLimits limits = {}) : limits_(limits) {}

  // A new session's id: 32 random bytes, hex. The oldest goes when there are too many.
  std::string Open(const std::string& user, Role role, int64_t nowMs);
  // The session of `id` when it is open and was used within the idle time; its use noted.
  std::optional<Session> Find(const std::string& id, int64_t nowMs);
  // Whether `id` is open and was used within the idle time, without noting a use.
  bool Alive(const std::string& id, int64_t nowMs) const;
  void Close(const std::string& id);
  size_t size() const { return sessions_.size(); }

 private:
  AuthLimits limits_;
  std::map<std::string, Session> sessions_;
};

// The failed logins of names and addresses.
class LoginGuard {
 public:
  explicit LoginGuard(AuthLimits limits = {}) : limits_(limits) {}

  // How long `user` from `address` must still wait before a try is looked at (0: now).
  int64_t WaitMs(const std::string& user, const std::string& address, int64_t nowMs) const;
  // Whether the name or the address is locked now.
  bool Locked(const std::string& user, const std::string& address, int64_t nowMs) const;
  // After a try: a failure makes the next wait longer, a success clears the name and the address.
  void Failed(const std::string& user, const std::string& address, int64_t nowMs);
  void Succeeded(const std::string& user, const std::string& address);

 private:
  struct Record {
    int failures = 0;
    int64_t untilMs = 0;  // no try before this
    bool locked = false;
  };
  void Note(std::map<std::string, Record>& records, const std::string& key, int64_t nowMs);
  int64_t Wait(const std::map<std::string, Record>& records, const std::string& key, int64_t nowMs) const;

  AuthLimits limits_;
  std::map<std::string, Record> users_, addresses_;
};

}  // namespace q42::web
