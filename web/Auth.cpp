/*
 * Keeps two kinds of in-memory state for browser logins: open sessions by id, and failed tries by
 * user name and by address. The caller passes the clock in as nowMs, so nothing here reads the
 * time. A login first asks WaitMs, then reports Failed or Succeeded, and opens a session on
 * success. Stale entries go when they are looked up or when a map is full, with no timer behind
 * it.
 */
#include "web/Auth.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace q42::web {

std::string Sessions::Open(const std::string& user, Role role, int64_t nowMs) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  unsigned char random[32];
  randombytes_buf(random, sizeof random);
  static const char digits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : random) {
    id += digits[b >> 4];
    id += digits[b & 0xf];
  }
  // Room is made before the insert, so the map never exceeds maxSessions. The one to go is the
  // session unused the longest, not the one opened first, because Find moves lastMs forward.
  while (sessions_.size() >= limits_.maxSessions) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second.lastMs < b.second.lastMs;
    });
    sessions_.erase(oldest);
  }
  sessions_[id] = Session{user, role, nowMs};
  return id;
}

std::optional<Session> Sessions::Find(const std::string& id, int64_t nowMs) {
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  // A session idle for exactly idleMs is already over; Alive draws the same line but leaves the
  // entry in place.
  if (nowMs - it->second.lastMs >= limits_.idleMs) {
    sessions_.erase(it);
    return std::nullopt;
  }
  it->second.lastMs = nowMs;
  return it->second;
}

bool Sessions::Alive(const std::string& id, int64_t nowMs) const {
  const auto it = sessions_.find(id);
  return it != sessions_.end() && nowMs - it->second.lastMs < limits_.idleMs;
}

void Sessions::Close(const std::string& id) {
  sessions_.erase(id);
}

void LoginGuard::Note(std::map<std::string, Record>& records, const std::string& key, int64_t nowMs) {
  if (records.size() >= limits_.maxTracked && !records.count(key)) {
    // Forget those whose wait is over first; a flood of new keys cannot grow the map.
    for (auto it = records.begin(); it != records.end();) {
      it = it->second.untilMs <= nowMs ? records.erase(it) : std::next(it);
    }
    if (records.size() >= limits_.maxTracked) records.erase(records.begin());
  }
  Record& r = records[key];
  if (r.locked && r.untilMs <= nowMs) r = Record{};  // the lock is over: a fresh start
  ++r.failures;
  if (r.failures >= limits_.lockAfter) {
    r.locked = true;
    r.untilMs = nowMs + limits_.lockMs;
    return;
  }
  // With the default limits, failures 1 to 4 wait 1, 2, 4 and 8 s, and the fifth locks for 15 min.
  // The loop stops once maxDelayMs is reached, so the doubling cannot run on.
  int64_t delay = limits_.firstDelayMs;
  for (int i = 1; i < r.failures && delay < limits_.maxDelayMs; ++i) delay *= 2;
  r.untilMs = nowMs + std::min(delay, limits_.maxDelayMs);
}

int64_t LoginGuard::Wait(const std::map<std::string, Record>& records, const std::string& key,
                         int64_t nowMs) const {
  const auto it = records.find(key);
  return it == records.end() ? 0 : std::max<int64_t>(0, it->second.untilMs - nowMs);
}

int64_t LoginGuard::WaitMs(const std::string& user, const std::string& address, int64_t nowMs) const {
  return std::max(Wait(users_, user, nowMs), Wait(addresses_, address, nowMs));
}

bool LoginGuard::Locked(const std::string& user, const std::string& address, int64_t nowMs) const {
  const auto locked = [nowMs](const std::map<std::string, Record>& records, const std::string& key) {
    const auto it = records.find(key);
    return it != records.end() && it->second.locked && it->second.untilMs > nowMs;
  };
  return locked(users_, user) || locked(addresses_, address);
}

void LoginGuard::Failed(const std::string& user, const std::string& address, int64_t nowMs) {
  Note(users_, user, nowMs);
  Note(addresses_, address, nowMs);
}

void LoginGuard::Succeeded(const std::string& user, const std::string& address) {
  users_.erase(user);
  addresses_.erase(address);
}

}  // namespace q42::web
