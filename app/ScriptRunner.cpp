#include "app/ScriptRunner.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/Interrupt.h"
#include "app/ScriptCommands.h"
#include "host/EditDistance.h"
#include "host/ProjectPaths.h"
#include "platform/Fault.h"
#include "view/StateDocument.h"

namespace q42::app {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

ScriptRunner::ScriptRunner(const Script& script, fs::path project, std::ostream& out, std::ostream& err)
    : script_(script), project_(std::move(project)), out_(out), err_(err) {
  pending_.project = project_;
}

ScriptRunner::~ScriptRunner() = default;

q42::host::Host& ScriptRunner::EnsureHost() {
  if (!host_) {
    host_ = std::make_unique<q42::host::Host>(pending_);
    if (onHostMade_) onHostMade_(*host_);
  }
  return *host_;
}

fs::path ScriptRunner::InProject(const std::string& name) const {
  return q42::host::ResolveInProject(project_, name);
}

const Json& ScriptRunner::CachedDocument(bool withLog) {
  // Most expectations look elsewhere; the log is turned into JSON only when asked for.
  if (!document_) {
    document_ = view::StateDocument(EnsureHost(), false);
    documentHasLog_ = false;
  }
  if (withLog && !documentHasLog_) {
    (*document_)["log"] = view::LogDocument(*host_);
    documentHasLog_ = true;
  }
  return *document_;
}

Json ScriptRunner::Document() {
  return CachedDocument();
}

int ScriptRunner::Run() {
  for (const Command& c : script_.commands) {
    if (const int signal = InterruptSignal()) {
      err_ << script_.file << ':' << c.line << ": interrupted by "
           << (signal == SIGINT ? "SIGINT" : "SIGTERM") << " before " << c.name << "; the rest did not run\n";
      return InterruptedStatus(signal);
    }
    const std::string where = script_.file + ":" + std::to_string(c.line) + ": " + c.name + ": ";
    try {
      Execute(c);
    } catch (const Fault& f) {
      err_ << where << "failure " << f.number << ": " << f.description << " (" << f.source << ")\n";
      return 2;
    } catch (const std::exception& e) {
      err_ << where << e.what() << '\n';
      return 2;
    }
  }
  return expectsFailed_ > 0 ? 1 : 0;
}

void ScriptRunner::Execute(const Command& c) {
  const CommandSpec* row = FindCommand(c.name);
  if (!row || !row->run) throw std::runtime_error("unknown command");  // the parser lets none through
  if (row->acts) {
    document_.reset();
    members_.clear();
  }
  row->run(*this, c);
}

namespace {

// The value at `pointer` in `doc`, if there is one.
std::optional<Json> At(const Json& doc, const std::string& pointer) {
  try {
    const Json::json_pointer p(pointer);
    if (doc.contains(p)) return doc.at(p);
  } catch (const nlohmann::json::exception&) {
    // An array index that is no number: nothing there.
  }
  return std::nullopt;
}

// A pointer's reference token as a name: ~1 is '/', ~0 is '~'.
std::string Unescaped(std::string_view token) {
  std::string name;
  for (size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      name += token[++i] == '1' ? '/' : '~';
    } else {
      name += token[i];
    }
  }
  return name;
}

}  // namespace

std::optional<Json> ScriptRunner::Lookup(const std::string& pointer) {
  // The whole document and the log go through the cached document; any other
  // pointer needs only its own member, and a variable only its value.
  if (pointer.size() < 2 || pointer[0] != '/' || pointer.rfind("/log", 0) == 0)
    return At(CachedDocument(true), pointer);
  const size_t second = pointer.find('/', 1);
  const std::string member = Unescaped(std::string_view(pointer).substr(1, second - 1));
  const std::string rest = second == std::string::npos ? std::string() : pointer.substr(second);
  if (document_) return At(*document_, pointer);
  q42::host::Host& host = EnsureHost();
  if (member == "variables" && !rest.empty() && rest.find('/', 1) == std::string::npos) {
    const Variant* value = host.PeekVariable(Unescaped(std::string_view(rest).substr(1)));
    if (!value) return std::nullopt;
    return ValueToJson(*value);
  }
  auto it = members_.find(member);
  if (it == members_.end()) it = members_.emplace(member, view::StateMember(host, member)).first;
  if (!it->second) return std::nullopt;
  return At(*it->second, rest);
}

// `var` declares what the project does not: most often a misspelled name, so
// the run goes on but says so, with the nearest name the project has.
void ScriptRunner::WarnUndeclared(const Command& c) {
  const std::string& name = c.words[0];
  const q42::host::Host& host = EnsureHost();
  if (host.PeekVariable(name) != nullptr) return;
  // Compared with the project's own names only, taken before the script's
  // first var: the script's own are no suggestion, and each var costs the
  // same however many came before it.
  if (!projectNames_) {
    projectNames_.emplace();
    for (const auto& [known, value] : host.Variables()) projectNames_->push_back(known);
  }
  const size_t limit = std::max<size_t>(2, name.size() / 6);
  std::string nearest;
  size_t best = limit + 1;
  for (const std::string& known : *projectNames_) {
    const size_t d = q42::host::EditDistance(name, known, std::min(limit, best));
    if (d < best) best = d, nearest = known;
  }
  err_ << script_.file << ':' << c.line << ": warning: var " << Quoted(name)
       << ": the project declares no such variable, the script declares it";
  if (!nearest.empty()) err_ << " (did you mean " << Quoted(nearest) << "?)";
  err_ << '\n';
}

void ScriptRunner::Expect(const Command& c) {
  const Json expected = ValueToJson(c.values[0]);
  const std::optional<Json> actual = Lookup(c.words[0]);
  if (actual && JsonMatches(*actual, expected)) {
    ++expectsHeld_;
    return;
  }
  ++expectsFailed_;
  err_ << script_.file << ':' << c.line << ": expect " << c.words[0] << ": expected " << JsonText(expected)
       << ", actual " << (actual ? JsonText(*actual) : std::string("nothing there")) << '\n';
}

void ScriptRunner::ExpectCount(const Command& c) {
  const std::string& kind = c.words[0];
  const auto wanted = static_cast<int64_t>(c.numbers[0]);
  std::vector<Json> values;
  for (const Variant& v : c.values) values.push_back(ValueToJson(v));

  int64_t found = 0;
  for (const auto& entry : EnsureHost().Log()) {
    if (entry.kind != kind) continue;
    bool all = true;
    for (size_t i = 0; i < values.size() && all; ++i) {
      const Variant* field = entry.Find(c.words[i + 1]);
      all = field && JsonMatches(ValueToJson(*field), values[i]);
    }
    if (all) ++found;
  }
  if (found == wanted) {
    ++expectsHeld_;
    return;
  }
  ++expectsFailed_;
  err_ << script_.file << ':' << c.line << ": expect-count " << kind;
  for (size_t i = 0; i < values.size(); ++i) err_ << ' ' << c.words[i + 1] << ' ' << JsonText(values[i]);
  err_ << ": expected " << wanted << ", actual " << found << '\n';
}

}  // namespace q42::app
