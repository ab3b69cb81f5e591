/*
 * Turns the text of the project's alarm file into one AlarmSpec per warning and a list of what was
 * wrong with it. LoadConfig finds and reads the file, ParseConfig checks the text as a whole, and
 * ApplyEntry takes over one list entry at a time. Values are laid down in layers: the
 * constructor's defaults, then the file's default priority, then the entries, so that order must
 * stay. Problems found in the text are collected in the result instead of thrown, and the caller
 * gets a usable Config even from a broken file.
 */
#include "alarms/AlarmConfig.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "alarms/Alarm.h"
#include "host/JsonDepth.h"
#include "host/Printable.h"
#include "host/ProjectPaths.h"
#include "platform/Fault.h"

namespace q42::alarms {

const char* StateName(State s) {
  switch (s) {
    case State::Normal: return "normal";
    case State::ActiveUnacked: return "active_unacked";
    case State::ActiveAcked: return "active_acked";
    case State::ReturnedUnacked: return "returned_unacked";
  }
  // Reached only by a value outside the enum, since the switch covers each enumerator.
  return "normal";
}

std::string WarningTextKey(int number) {
  return "@Warnings.Q42." + std::to_string(number);
}
std::string HelpTextKey(int help) {
  return "@Help.Q42." + std::to_string(help);
}

// Sets only what depends on the warning number; priority and the alarm flag come from AlarmSpec's
// own initializers.
Config::Config() {
  for (int n = 1; n <= kWarnings; ++n) {
    AlarmSpec& s = Spec(n);
    s.help = n;
    s.textKey = WarningTextKey(n);
  }
}

std::string ConfigError::Text() const {
  std::string t = kConfigFile;
  if (line > 0) t += ":" + std::to_string(line);
  t += ": ";
  if (!entry.empty()) t += entry + ": ";
  return t + message;
}

namespace {

// The messages spell out this limit and the 200 characters of a text key as fixed words, so a
// change here needs a change there.
constexpr int kMaxDepth = 8;
constexpr size_t kMaxTextKey = 200;
constexpr size_t kMaxMessage = 200;

// A type of its own, so that the parser callback can break off the parse and ParseConfig can tell
// this from the parser's own exceptions.
struct TooDeep : std::runtime_error {
  TooDeep() : std::runtime_error("nested deeper than 8 levels") {}
};

// For quoting a value in a message. The replace handler matters because dump otherwise throws on
// invalid UTF-8; more than 40 bytes are cut to 37 plus "...".
std::string Shown(const nlohmann::json& j) {
  std::string s = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (s.size() > 40) s = s.substr(0, 37) + "...";
  return s;
}

// A whole number in [lo, hi], or nothing.
std::optional<int> Whole(const nlohmann::json& j, int lo, int hi) {
  if (j.is_number_integer()) {
    // Compared as unsigned before the cast below: 18446744073709551615 would turn into -1 as a
    // signed number. This relies on hi not being negative.
    if (j.is_number_unsigned() ? j.get<uint64_t>() > static_cast<uint64_t>(hi) : false) return std::nullopt;
    const int64_t v = j.is_number_unsigned() ? static_cast<int64_t>(j.get<uint64_t>()) : j.get<int64_t>();
    if (v < lo || v > hi) return std::nullopt;
    return static_cast<int>(v);
  }
  if (j.is_number_float()) {
    const double d = j.get<double>();
    // A whole number written with a fraction counts too: 3.0 is taken as 3, while 3.5 gives
    // nothing.
    if (d == static_cast<double>(static_cast<int64_t>(d)) && d >= lo && d <= hi) return static_cast<int>(d);
  }
  return std::nullopt;
}

int LineAt(const std::string& text, size_t byte) {
  byte = std::min(byte, text.size());
  return 1 +
         static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(byte), '\n'));
}

// All or nothing: the members are gathered in a copy of the spec, and the first bad one returns
// before the copy is stored. With {"number": 17, "priority": 2, "help": 0} warning 17 keeps its
// priority as well.
void ApplyEntry(const nlohmann::json& e, const std::string& at, LoadedConfig& out,
                std::map<int, std::string>& seen) {
  auto fail = [&](const std::string& entry, const std::string& message) {
    out.errors.push_back({entry, message, 0});
  };
  if (!e.is_object()) return fail(at, "an entry is an object, not " + Shown(e));
  if (!e.contains("number")) return fail(at, "an entry without \"number\"");
  const std::optional<int> number = Whole(e.at("number"), 1, kWarnings);
  if (!number)
    return fail(at, "\"number\" " + Shown(e.at("number")) + " is no warning number (1 to " +
                        std::to_string(kWarnings) + ")");
  const std::string entry = at + " (warning " + std::to_string(*number) + ")";
  if (const auto first = seen.find(*number); first != seen.end())
    return fail(entry, "warning " + std::to_string(*number) + " is given twice, first in " + first->second);
  // Noted before the other members are checked, so a second entry for the same warning is refused
  // even if the first turns out bad.
  seen.emplace(*number, at);
  AlarmSpec spec = out.config.Spec(*number);
  for (const auto& [name, value] : e.items()) {
    if (name == "number") continue;
    if (name == "priority") {
      const std::optional<int> p = Whole(value, kMostUrgent, kLeastUrgent);
      if (!p)
        return fail(entry, "priority " + Shown(value) + " is out of " + std::to_string(kMostUrgent) + " to " +
                               std::to_string(kLeastUrgent));
      spec.priority = *p;
    } else if (name == "help") {
      const std::optional<int> h = Whole(value, 1, kMaxHelp);
      if (!h) return fail(entry, "help " + Shown(value) + " is out of 1 to " + std::to_string(kMaxHelp));
      spec.help = *h;
    } else if (name == "text") {
      if (!value.is_string() || value.get<std::string>().empty() ||
          value.get<std::string>().size() > kMaxTextKey)
        return fail(entry, "text " + Shown(value) + " is no text key (1 to 200 characters)");
      spec.textKey = value.get<std::string>();
    } else if (name == "alarm") {
      if (!value.is_boolean()) return fail(entry, "alarm " + Shown(value) + " is neither true nor false");
      spec.alarm = value.get<bool>();
    } else {
      return fail(entry, "unknown member \"" + name.substr(0, 40) + "\"");
    }
  }
  out.config.Spec(*number) = spec;
}

}  // namespace

LoadedConfig ParseConfig(const std::string& text) {
  LoadedConfig out;
  out.present = true;
  // Checked here as well as in LoadConfig, because text can arrive without a file.
  if (text.size() > kMaxConfigBytes) {
    out.errors.push_back({"", std::to_string(text.size()) + " bytes, more than 1 MiB", 0});
    return out;
  }
  // The parser takes a NUL for the end of the text: what follows it would go unread.
  if (const size_t nul = text.find('\0'); nul != std::string::npos) {
    out.errors.push_back({"", host::JsonTextProblem(text, kMaxDepth), LineAt(text, nul)});
    return out;
  }
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
      // Throwing stops the parse at once, before deeper levels are built.
      if (depth > kMaxDepth) throw TooDeep();
      return true;
    });
  } catch (const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    // Drops the library's "[json.exception...] " tag so that the message begins with the reason.
    if (const size_t tag = what.find("] "); what.rfind("[json.exception", 0) == 0 && tag != std::string::npos)
      what.erase(0, tag + 2);
    // The parser quotes what it read last: the file's own bytes, of any length and any kind.
    out.errors.push_back(
        {"", host::PrintableShort(what, kMaxMessage), LineAt(text, e.byte == 0 ? 0 : e.byte - 1)});
    return out;
  } catch (const nlohmann::json::out_of_range&) {
    // A number too large for any type (1e999): the file is refused, the panel goes on.
    out.errors.push_back({"", "not valid JSON: a number is out of range (1e999)", 1});
    return out;
  } catch (const TooDeep& e) {
    out.errors.push_back({"", e.what(), 0});
    return out;
  }
  if (!j.is_object()) {
    out.errors.push_back({"", std::string("not a JSON object but ") + j.type_name(), 0});
    return out;
  }
  // A bad default priority is reported and 3 is used; the entries are still read.
  int defaultPriority = kDefaultPriority;
  if (j.contains("default_priority")) {
    const std::optional<int> p = Whole(j.at("default_priority"), kMostUrgent, kLeastUrgent);
    if (p) {
      defaultPriority = *p;
    } else {
      out.errors.push_back({"default_priority",
                            Shown(j.at("default_priority")) + " is out of " + std::to_string(kMostUrgent) +
                                " to " + std::to_string(kLeastUrgent) + "; " +
                                std::to_string(kDefaultPriority) + " is taken",
                            0});
    }
  }
  // Must run before the entries: ApplyEntry starts from the present spec, so an entry without a
  // priority keeps this one, and a later run would overwrite those given.
  for (int n = 1; n <= kWarnings; ++n) out.config.Spec(n).priority = defaultPriority;
  for (const auto& [name, value] : j.items()) {
    if (name != "default_priority" && name != "alarms")
      out.errors.push_back({"", "unknown member \"" + name.substr(0, 40) + "\"", 0});
  }
  if (!j.contains("alarms")) return out;
  const nlohmann::json& list = j.at("alarms");
  if (!list.is_array()) {
    out.errors.push_back({"alarms", "a list of entries, not " + Shown(list), 0});
    return out;
  }
  std::map<int, std::string> seen;
  for (size_t i = 0; i < list.size(); ++i)
    ApplyEntry(list[i], "alarms[" + std::to_string(i) + "]", out, seen);
  return out;
}

LoadedConfig LoadConfig(const std::filesystem::path& project) {
  std::filesystem::path file;
  try {
    file = host::ResolveInProject(project, kConfigFile);
  } catch (const Fault&) {
    // A path that cannot be resolved counts as no file: defaults, no error, present false.
    return {};
  }
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  LoadedConfig out;
  out.present = true;
  if (!std::filesystem::is_regular_file(file, ec)) {
    out.errors.push_back({"", "not a regular file", 0});
    return out;
  }
  const uintmax_t size = std::filesystem::file_size(file, ec);
  // Looked at before reading, so that a huge file is not loaded into memory. If the size cannot be
  // had, ParseConfig's own check still applies.
  if (!ec && size > kMaxConfigBytes) {
    out.errors.push_back({"", std::to_string(size) + " bytes, more than 1 MiB", 0});
    return out;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that could not be opened has failed without reaching its end. An empty one passes on to
  // ParseConfig as "" and is reported there as a syntax error.
  if (!in && !in.eof()) {
    out.errors.push_back({"", "cannot be read", 0});
    return out;
  }
  return ParseConfig(text.str());
}

}  // namespace q42::alarms
