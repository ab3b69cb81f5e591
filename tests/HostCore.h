// What the host's own tests share: a host on a test project, faults caught,
// values and log entries as text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "host/EventLog.h"
#include "host/Host.h"
#include "platform/Fault.h"
#include "tests/TestProject.h"

namespace q42::host_test {

using host::EventLog;
using host::FaultPlan;
using host::Host;
using host::HostOptions;
using host::LogEntry;
using testing::TestProject;

inline const char* kWarn2 = "Ch1.Q42_T_warnung<.mQ42_warn_02>";

inline std::string Show(const Variant& v) {
  if (v.IsNull()) return "null";
  if (v.IsEmpty()) return "empty";
  if (v.kind() == Variant::Kind::Boolean) return v.whole() ? "true" : "false";
  return CStr(v);
}

// "kind field=value ..." in the entry's own field order.
inline std::string Show(const LogEntry& e) {
  std::string s = e.kind;
  for (const auto& [name, value] : e.fields) s += " " + name + "=" + Show(value);
  return s;
}

inline std::unique_ptr<Host> HostOn(const TestProject& project, const std::string& projectJson) {
  std::ofstream(project.dir() / "Project.json") << projectJson;
  HostOptions o;
  o.project = project.dir();
  return std::make_unique<Host>(o);
}

inline Fault Caught(const std::function<void()>& f) {
  try {
    f();
  } catch (const Fault& fault) {
    return fault;
  }
  ADD_FAILURE() << "no Fault";
  return Fault(0, "");
}

}  // namespace q42::host_test
