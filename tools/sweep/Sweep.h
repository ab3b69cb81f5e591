// One run of a scenario script for the fault-injection sweep, and what it
// tells about the failure injected into it. Runs happen in worker processes
// (main.cpp), so a crash costs one run, not the sweep.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/Script.h"

namespace q42::sweep {

// A report as the error reporter received it.
struct Report {
  double number = 0;
  std::string description, source, procedure;
  bool first = false;
  bool operator==(const Report&) const = default;
};

// What one run left behind.
struct Outcome {
  int code = 0;              // the runner's exit code; -1: something escaped the runner itself
  std::string errors;        // what the runner printed as errors (cut short)
  bool hostMade = false;     // the script made a host at all
  bool controlMade = false;  // ... and a control
  uint64_t checks = 0;       // platform operations of the script, from the moment the host was made
  std::vector<Report> reports;
  std::vector<uint64_t> messagesAt;  // operations done when each message box was shown
  bool answering = false;            // the control took one more round of events after the script
  std::string answer;                // what the counter label showed instead
};

// Runs `script` on `project` (a folder it may change); with failNth > 0 the
// failNth-th platform operation after the host is made fails once.
Outcome RunScript(const app::Script& script, const std::filesystem::path& project, uint64_t failNth);

// How a run with an injected failure went. The first three are as it should be.
enum class Verdict {
  Reported,      // reported under a control procedure's name
  MessageBox,    // HoleBild's operator message
  Swallowed,     // the reporter could not be made: ErrMessage drops its report
  NotReached,    // the run made fewer operations than the baseline (only from a changed project)
  Unreported,    // nowhere to be seen
  Escaped,       // reached the runner: the script stopped with an error
  NotAnswering,  // the control no longer showed a new counter value after the script
};
const char* VerdictName(Verdict v);
bool IsFinding(Verdict v);

struct Judgement {
  Verdict verdict = Verdict::Unreported;
  std::string detail;
};

// Compares the run with failure `n` against the run without any.
Judgement Judge(const Outcome& baseline, const Outcome& run, uint64_t n);

nlohmann::json ToJson(const Outcome& o);
Outcome OutcomeFromJson(const nlohmann::json& j);

// The script needs its own copy of the project per run when its set-up
// commands change files there.
bool ChangesProject(const app::Script& script);

}  // namespace q42::sweep
