/*
 * Runs one scenario script with one platform operation made to fail, and judges the result against
 * a run of the same script without that failure. RunScript hooks into the moment the host is made,
 * arms the failure there and gathers exit code, reports, message boxes and a final check of the
 * control into an Outcome. Judge works on two such outcomes alone, and its checks stand in order
 * of precedence: the first that applies gives the verdict. An Outcome also travels as JSON between
 * processes, so its writer and reader must change together.
 */
#include "tools/sweep/Sweep.h"

#include <algorithm>
#include <array>
#include <exception>
#include <sstream>
#include <string_view>

#include "app/ScriptRunner.h"
#include "host/Host.h"
#include "platform/Fault.h"
#include "platform/Variant.h"

namespace q42::sweep {

namespace {

namespace fs = std::filesystem;

// The names the control's procedures report under.
constexpr std::array<std::string_view, 25> kProcedures = {
    "UserControl_Initialize",
    "UserControl_Show",
    "UserControl_Resize",
    "UserControl_Terminate",
    "LoadIniInteger",
    "LoadIniString",
    "LoadIniBoolean",
    "HoleAufloesung",
    "PosObjekt",
    "KorrekturTwipPix",
    "HoleOCXNamen",
    "PGutEmpfang_Q42_Change",
    "PSchEmpfang_Q42_Change",
    "DrehzahlEmpfang_Q42_Change",
    "ImmerAn_Blink",
    "Timer_Timer",
    "Warn_Q42_Server_Change",
    "WarnungSymbolErfassen",
    "WarnungSymbolAnzeigen",
    "Warn_Q42_Server_Texte_Change",
    "TexteDarstellen",
    "Fußzeile_TasteClick",
    "Header_EreignisVorhanden",
    "Header_EreignisNichtVorhanden",
    "Header_Highalarm",
};

constexpr std::string_view kInjected = "Injected failure: ";
constexpr size_t kMaxErrorText = 2000;

// The match is exact. A procedure that reports under a name missing from the table makes Judge
// call its failure Unreported.
bool IsControlProcedure(std::string_view name) {
  return std::find(kProcedures.begin(), kProcedures.end(), name) != kProcedures.end();
}

// Both the number and the prefix must fit. substr shortens to what is there, so a short or empty
// description is simply no match.
bool IsInjected(const Report& r) {
  return r.number >= 1000 && std::string_view(r.description).substr(0, kInjected.size()) == kInjected;
}

std::string Describe(const Report& r) {
  return r.procedure + " (" + std::to_string(static_cast<long long>(r.number)) + " " + r.description + ")";
}

// After the script: a tick, a blink and a new good-pack count must still reach
// the control, and the count must show on its label.
void Answer(host::Host& h, uint64_t n, Outcome& o) {
  // Keeps the value within 700000..799999: n = 0 gives 700000, n = 123456 gives 723456.
  const int32_t value = 700000 + static_cast<int32_t>(n % 100000);
  try {
    h.Tick(1);
    h.Blink(1);
    const Variant v = Variant::Long(value);
    if (!h.Change("PGutEmpfang_Q42", &v)) {
      o.answer = "no variable server PGutEmpfang_Q42";
      return;
    }
    // Stays in place when no such element or property turns up, so that the answer text tells why
    // the comparison failed.
    std::string caption = "(no P_Gut_Q42 caption)";
    for (const host::ElementState& e : h.Elements()) {
      if (e.name != "P_Gut_Q42") continue;
      for (const auto& [property, shown] : e.properties) {
        if (property == "Caption")
          caption = shown.kind() == Variant::Kind::String ? shown.text() : "(no text)";
      }
    }
    // Compared as text, so the label must show the plain digits. This is the one place that sets
    // answering; each early return or exception leaves it false.
    o.answering = caption == std::to_string(value);
    if (!o.answering) o.answer = "P_Gut_Q42 shows '" + caption + "' for " + std::to_string(value);
  } catch (const Fault& f) {
    o.answer = "failure " + std::to_string(f.number) + " escaped: " + f.description;
  } catch (const std::exception& e) {
    o.answer = std::string("exception escaped: ") + e.what();
  }
}

}  // namespace

Outcome RunScript(const app::Script& script, const fs::path& project, uint64_t failNth) {
  Outcome o;
  std::ostringstream out, err;
  host::Host* made = nullptr;
  uint64_t base = 0;
  app::ScriptRunner runner(script, project, out, err);
  runner.OnHostMade([&](host::Host& h) {
    made = &h;
    // Operations made before this moment are subtracted from every count: with a base of 40, a
    // counter at 47 means operation 7.
    base = h.Faults().Checks();
    // Only texts with this beginning are noted, each with its operation count, which Judge
    // compares with n.
    h.options().messageBox = [&o, &h, &base](const std::string& text) {
      if (text.rfind("Picture '", 0) == 0) o.messagesAt.push_back(h.Faults().Checks() - base);
    };
    if (failNth > 0) h.Faults().FailNth(failNth);
  });
  try {
    o.code = runner.Run();
  } catch (const std::exception& e) {
    // Sets an escaped exception apart from the runner's own exit codes; Judge always calls it
    // Escaped.
    o.code = -1;
    err << "escaped the runner: " << e.what() << '\n';
  } catch (...) {
    o.code = -1;
    err << "something that is no exception escaped the runner\n";
  }
  o.errors = err.str().substr(0, kMaxErrorText);
  if (!made) return o;

  host::Host& h = *made;
  o.hostMade = true;
  // Taken before Answer, whose own operations must not count as the script's.
  o.checks = h.Faults().Checks() - base;
  // A failure not reached in the script must not strike the check below.
  if (failNth > 0 && o.checks < failNth) h.Faults().FailNth(0);
  o.controlMade = h.Control() != nullptr;
  // Copied before Answer runs, so reports that its events cause stay out of the comparison with
  // the baseline.
  for (const host::ReportRecord& r : h.Reports())
    o.reports.push_back({r.number, r.description, r.source, r.procedure, r.first});
  if (o.controlMade) Answer(h, failNth, o);
  return o;
}

// The "?" covers a number cast to Verdict that matches no enumerator.
const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::Reported: return "reported";
    case Verdict::MessageBox: return "message box";
    case Verdict::Swallowed: return "swallowed by ErrMessage";
    case Verdict::NotReached: return "not reached";
    case Verdict::Unreported: return "unreported";
    case Verdict::Escaped: return "escaped";
    case Verdict::NotAnswering: return "not answering";
  }
  return "?";
}

bool IsFinding(Verdict v) {
  return v == Verdict::Unreported || v == Verdict::Escaped || v == Verdict::NotAnswering;
}

Judgement Judge(const Outcome& b, const Outcome& r, uint64_t n) {
  // Exit code 2 is an escape only when the baseline did not end with it too.
  if (r.code == -1 || (r.code == 2 && b.code != 2)) return {Verdict::Escaped, r.errors};
  // With fewer than n operations the failure never struck, so nothing below could be blamed on it.
  if (r.checks < n) return {Verdict::NotReached, std::to_string(r.checks) + " operations"};
  // A script whose control does not answer even without a failure is not held against the run.
  if (b.answering && !r.answering) return {Verdict::NotAnswering, r.answer};

  // Up to the failing operation the run is the baseline's: the first report
  // that differs is the one the failure caused.
  size_t j = 0;
  while (j < r.reports.size() && j < b.reports.size() && r.reports[j] == b.reports[j]) ++j;
  // With baseline reports A, B and run reports A, X, B, j stops at 1 and X is examined.
  if (j < r.reports.size() && IsInjected(r.reports[j])) {
    if (IsControlProcedure(r.reports[j].procedure)) return {Verdict::Reported, Describe(r.reports[j])};
    return {Verdict::Unreported, "reported under no procedure of the control: " + Describe(r.reports[j])};
  }
  // HoleBild resolves the name once more before its message.
  for (uint64_t at : r.messagesAt) {
    if (at == n || at == n + 1) return {Verdict::MessageBox, {}};
  }
  // The reporter's creation failed: exactly one report that was to create it
  // is missing, and the next one creates the reporter (first) instead.
  if (r.reports.size() + 1 == b.reports.size()) {
    // Example: the baseline has A (first), B, C and the run has B (first), C. With k = 0, B is
    // expected with first set and C unchanged; both match, so A was dropped.
    for (size_t k = 0; k < b.reports.size(); ++k) {
      if (!b.reports[k].first) continue;
      bool same = std::equal(r.reports.begin(), r.reports.begin() + static_cast<std::ptrdiff_t>(k),
                             b.reports.begin());
      for (size_t i = k; i < r.reports.size() && same; ++i) {
        Report expected = b.reports[i + 1];
        if (i == k) expected.first = true;
        same = r.reports[i] == expected;
      }
      if (same) return {Verdict::Swallowed, "dropped: " + Describe(b.reports[k])};
    }
  }
  // An operation the script's own plan fails already: the run is the baseline.
  const bool planned = std::any_of(b.reports.begin(), b.reports.end(), IsInjected);
  // Without a planned failure, a run equal to the baseline means the injected one left no trace,
  // which is Unreported.
  if (planned && r.reports == b.reports && r.messagesAt == b.messagesAt)
    return {Verdict::Reported, "already failing by the script's own plan"};

  std::string detail = std::to_string(r.reports.size()) + " reports against " +
                       std::to_string(b.reports.size()) + " without the failure";
  if (j < r.reports.size()) detail += "; first different: " + Describe(r.reports[j]);
  return {Verdict::Unreported, detail};
}

nlohmann::json ToJson(const Outcome& o) {
  nlohmann::json reports = nlohmann::json::array();
  // Each report is an array read back by position, so the order here must match the indexes 0 to 4
  // in OutcomeFromJson.
  for (const Report& r : o.reports)
    reports.push_back({r.number, r.description, r.source, r.procedure, r.first});
  return {{"code", o.code},           {"errors", o.errors},       {"host", o.hostMade},
          {"control", o.controlMade}, {"checks", o.checks},       {"reports", reports},
          {"messages", o.messagesAt}, {"answering", o.answering}, {"answer", o.answer}};
}

// A missing key or a value of the wrong type throws; no field is left at its default unnoticed.
Outcome OutcomeFromJson(const nlohmann::json& j) {
  Outcome o;
  o.code = j.at("code").get<int>();
  o.errors = j.at("errors").get<std::string>();
  o.hostMade = j.at("host").get<bool>();
  o.controlMade = j.at("control").get<bool>();
  o.checks = j.at("checks").get<uint64_t>();
  for (const auto& r : j.at("reports"))
    o.reports.push_back({r.at(0).get<double>(), r.at(1).get<std::string>(), r.at(2).get<std::string>(),
                         r.at(3).get<std::string>(), r.at(4).get<bool>()});
  o.messagesAt = j.at("messages").get<std::vector<uint64_t>>();
  o.answering = j.at("answering").get<bool>();
  o.answer = j.at("answer").get<std::string>();
  return o;
}

// A new script command that writes to the project must be added here, or its runs would change the
// copy that other runs share.
bool ChangesProject(const app::Script& script) {
  return std::any_of(script.commands.begin(), script.commands.end(), [](const app::Command& c) {
    return c.name == "ini" || c.name == "ini-remove" || c.name == "file-remove" || c.name == "file-copy";
  });
}

}  // namespace q42::sweep
