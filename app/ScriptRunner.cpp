#include "app/ScriptRunner.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/AtomicFile.h"
#include "app/IniEdit.h"
#include "app/Interrupt.h"
#include "app/Snapshot.h"
#include "view/Backgrounds.h"
#include "view/StateDocument.h"
#include "host/TextTables.h"
#include "host/ProjectPaths.h"
#include "platform/Fault.h"

namespace q42::app {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// A command that could not run; the runner adds file, line and command.
struct CommandFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Quoted(const std::string& s) {
  return JsonText(Json(s));
}

// `path` is `folder` or lies below it, once links are resolved.
bool Below(const fs::path& path, const fs::path& folder) {
  const fs::path p = fs::weakly_canonical(path), f = fs::canonical(folder);
  auto [a, b] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return a == f.end();
}

// Edits (insert, remove, replace) that turn `a` into `b`, letter case aside;
// stops counting past `limit`.
size_t Distance(const std::string& a, const std::string& b, size_t limit) {
  const auto lower = [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); };
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    size_t best = row[0];
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] =
          std::min({row[j] + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
      diagonal = up;
      best = std::min(best, row[j]);
    }
    if (best > limit) return limit + 1;
  }
  return row[b.size()];
}

}  // namespace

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
      err_ << script_.file << ':' << c.line << ": interrupted by " << (signal == SIGINT ? "SIGINT" : "SIGTERM")
           << " before " << c.name << "; the rest did not run\n";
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
  const std::string& n = c.name;
  const auto& w = c.words;
  if (n == "expect") return Expect(c);
  if (n == "expect-count") return ExpectCount(c);
  if (n == "dump") {
    const std::string text =
        CachedDocument().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (w.empty() || w[0] == "-")
      out_ << text << std::flush;
    else
      WriteOutputFile(w[0], text);
    return;
  }
  // Everything below may change the state.
  document_.reset();
  members_.clear();

  if (n == "ini") {
    IniWrite(InProject(w[0]), w[1], w[2], w[3]);
  } else if (n == "ini-remove") {
    const fs::path file = InProject(w[0]);
    if (!fs::is_regular_file(file)) throw CommandFailed("no such file " + Quoted(w[0]));
    if (w.size() == 1)
      fs::remove(file);
    else
      IniRemove(file, w[1], w.size() > 2 ? w[2] : std::string());
  } else if (n == "file-remove") {
    const fs::path file = InProject(w[0]);
    if (!fs::exists(fs::symlink_status(file))) throw CommandFailed("no such file " + Quoted(w[0]));
    fs::remove_all(file);
  } else if (n == "file-copy") {
    const fs::path from = InProject(w[0]);
    if (!fs::exists(from)) throw CommandFailed("no such file " + Quoted(w[0]));
    const fs::path to = InProject(w[1]);
    if (fs::is_directory(from) && Below(to, from))
      throw CommandFailed("cannot copy the folder " + Quoted(w[0]) + " into itself (" + Quoted(w[1]) + ")");
    fs::copy(from, to, fs::copy_options::overwrite_existing | fs::copy_options::recursive);
  } else if (n == "twips") {
    auto& o = host_ ? host_->options() : pending_;
    o.twipsPerPixelX = static_cast<float>(c.numbers[0]);
    o.twipsPerPixelY = static_cast<float>(c.numbers[1]);
  } else if (n == "library") {
    (host_ ? host_->options() : pending_).libraryFileName = w[0];
  } else if (n == "language") {
    const q42::host::TextTable texts = q42::host::TextTable::Load(project_, w[0]);
    std::error_code ec;
    if (w[0].find_first_of("/\\.") != std::string::npos ||
        !fs::is_regular_file(InProject("Languages\\" + w[0] + ".txt"), ec))
      throw CommandFailed("the project has no language " + Quoted(w[0]) + " (no Languages\\" + w[0] + ".txt)");
    (host_ ? host_->options() : pending_).language = w[0];
    // As `run --language` does: a right-to-left language goes with the right-to-left client layout.
    EnsureHost().SetVariable("Ch-1.param_client<.arabisch>", Variant::Bool(texts.RightToLeft()));
  } else if (n == "var") {
    WarnUndeclared(c);
    EnsureHost().SetVariable(w[0], c.values[0]);
  } else if (n == "create") {
    EnsureHost().Create();
    // As `run` does: the drawing behind the machine is the one of the layout, background and
    // panel width the script set up (the project's own bitmap when that is its set-up).
    // A script that removed or replaced the bitmap keeps what it made.
    if (std::string error; view::BitmapIsNotedDrawing(*host_) && !view::InstallBackground(*host_, error))
      throw CommandFailed(error);
  } else if (n == "show") {
    EnsureHost().Show();
  } else if (n == "resize") {
    EnsureHost().Resize(static_cast<float>(c.numbers[0]), static_cast<float>(c.numbers[1]));
  } else if (n == "terminate") {
    EnsureHost().Terminate();
  } else if (n == "tick") {
    EnsureHost().Tick(static_cast<int>(c.count.value_or(1)));
  } else if (n == "blink") {
    EnsureHost().Blink(static_cast<int16_t>(c.numbers[0]), static_cast<int>(c.count.value_or(1)));
  } else if (n == "advance") {
    EnsureHost().Advance(c.ms);
  } else if (n == "change") {
    if (!EnsureHost().Change(w[0], c.values.empty() ? nullptr : &c.values[0]))
      throw CommandFailed("no variable server named " + Quoted(w[0]));
  } else if (n == "key") {
    EnsureHost().Key(static_cast<int16_t>(c.numbers[0]));
  } else if (n == "press") {
    EnsureHost().Press(static_cast<int16_t>(c.numbers[0]));
  } else if (n == "header") {
    auto& host = EnsureHost();
    if (w[0] == "present")
      host.HeaderPresent();
    else if (w[0] == "absent")
      host.HeaderAbsent();
    else
      host.HeaderHighalarm(static_cast<int16_t>(c.numbers[0]), static_cast<int16_t>(c.numbers[1]));
  } else if (n == "call") {
    if (!EnsureHost().Call(w[0])) throw CommandFailed("no public method named " + Quoted(w[0]));
  } else if (n == "counts") {
    EnsureHost().SetCounts(static_cast<int32_t>(c.numbers[0]), static_cast<int32_t>(c.numbers[1]),
                           c.numbers[2] != 0, static_cast<int32_t>(c.numbers[3]),
                           static_cast<int32_t>(c.numbers[4]));
  } else if (n == "fail") {
    std::vector<std::string> args(w.begin() + 1, w.end());
    EnsureHost().Faults().Add(w[0], std::move(args), c.count ? static_cast<int>(*c.count) : -1);
  } else if (n == "snapshot") {
    std::string error;
    if (!WriteSnapshot(EnsureHost(), w[0], error)) throw CommandFailed(error);
  } else if (n == "log-clear") {
    EnsureHost().ClearLog();
  } else {
    throw CommandFailed("unknown command");  // the parser lets none through
  }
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
  const size_t limit = std::max<size_t>(2, name.size() / 6);
  std::string nearest;
  size_t best = limit + 1;
  for (const auto& [known, value] : host.Variables()) {
    const size_t d = Distance(name, known, std::min(limit, best));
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
