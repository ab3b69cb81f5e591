// Audit records as sessions make them, for the tests of every store.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "journal/Audit.h"

namespace q42::testing {

inline journal::AuditRecord AuditRecordOf(int64_t timeMs, const std::string& user, const std::string& action,
                                          const std::string& detail) {
  journal::AuditRecord r;
  r.timeMs = timeMs;
  r.user = user;
  r.role = user == "panel" ? "panel" : "operator";
  r.address = user == "panel" ? "panel" : "127.0.0.1";
  r.action = action;
  r.detail = detail;
  return r;
}

// Five records, as a session makes them, in the file or database `place`.
inline void MakeTrail(const std::string& place) {
  journal::AuditLog log(place);
  const char* actions[][3] = {{"ann", "login", ""},
                              {"ann", "key", "F3"},
                              {"panel", "key", "F1"},
                              {"ann", "acknowledge", "machine 1 warning 7"},
                              {"ann", "logout", ""}};
  int64_t t = 1'700'000'000'000;
  for (const auto& a : actions) {
    std::string error;
    ASSERT_TRUE(log.Append(AuditRecordOf(t += 1000, a[0], a[1], a[2]), error)) << error;
  }
}

}  // namespace q42::testing
