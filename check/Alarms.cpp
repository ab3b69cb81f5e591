// Alarms.json, the alarm system's file, when the project has one: what the
// alarm system's own loader refuses, each at its entry (a syntax error at its line).
#include "alarms/AlarmConfig.h"
#include "check/Check.h"

namespace q42::check {

namespace {

class Alarms final : public Check {
 public:
  void Run(const Project& project, Findings& out) const override {
    const alarms::LoadedConfig loaded = alarms::LoadConfig(project.root);
    for (const alarms::ConfigError& e : loaded.errors)
      out.Problem(alarms::kConfigFile, e.line, e.entry.empty() ? e.message : e.entry + ": " + e.message);
  }
};

}  // namespace

std::unique_ptr<Check> AlarmsCheck() {
  return std::make_unique<Alarms>();
}

}  // namespace q42::check
