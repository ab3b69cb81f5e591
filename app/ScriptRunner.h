// Runs a parsed scenario script against one project folder on the host
// runtime: set-up commands edit the folder, the others drive the host.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Script.h"
#include "host/Host.h"

namespace q42::app {

class ScriptRunner {
 public:
  // `project` is changed by set-up commands: pass a scratch copy.
  ScriptRunner(const Script& script, std::filesystem::path project, std::ostream& out, std::ostream& err);
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;
  ~ScriptRunner();

  // 0: every expectation held; 1: one failed (each is reported on `err`);
  // 2: a command could not run (reported on `err`), the rest did not run;
  // 128 + signal: SIGINT or SIGTERM came (see app/Interrupt.h), the rest did not run.
  int Run();

  // The expectations (expect, expect-count) that ran and held, and that failed.
  int expectsHeld() const { return expectsHeld_; }
  int expectsFailed() const { return expectsFailed_; }

  // The state document as the run left it.
  nlohmann::ordered_json Document();

  // Called once with the host right after it is made, before any command uses
  // it: the fault-injection sweep arms its failure here.
  void OnHostMade(std::function<void(q42::host::Host&)> hook) { onHostMade_ = std::move(hook); }

 private:
  friend struct ScriptCommandRows;  // the commands run on the runner's host and project

  q42::host::Host& EnsureHost();
  std::filesystem::path InProject(const std::string& name) const;
  const nlohmann::ordered_json& CachedDocument(bool withLog = true);
  void Execute(const Command& c);
  std::optional<nlohmann::ordered_json> Lookup(const std::string& pointer);
  void Expect(const Command& c);
  void ExpectCount(const Command& c);
  void WarnUndeclared(const Command& c);
  std::optional<std::vector<std::string>> projectNames_;  // what the project declares, for WarnUndeclared

  const Script& script_;
  std::filesystem::path project_;
  std::ostream& out_;
  std::ostream& err_;
  q42::host::HostOptions pending_;  // options given before the host exists
  std::unique_ptr<q42::host::Host> host_;
  std::function<void(q42::host::Host&)> onHostMade_;
  std::optional<nlohmann::ordered_json> document_;  // valid until the next command that acts
  bool documentHasLog_ = false;
  // Members of the document built for single expectations, valid as long as document_.
  std::map<std::string, std::optional<nlohmann::ordered_json>> members_;
  int expectsHeld_ = 0;
  int expectsFailed_ = 0;
};

}  // namespace q42::app
