// Alarms.json, the alarm system's file, when the project has one.
//
// HOOK: the alarm system and its loader are built in alarms/. Once that loader
// is on main, call it here collecting its errors (it, not a second reader, says
// what a run refuses) and report each as a finding of "Alarms.json" at its line,
// as the link check does with the link's review.
#include "check/Check.h"

namespace q42::check {

namespace {

class Alarms final : public Check {
 public:
  void Run(const Project&, Findings&) const override {}
};

}  // namespace

std::unique_ptr<Check> AlarmsCheck() {
  return std::make_unique<Alarms>();
}

}  // namespace q42::check
