/*
 * Turns journal entries into text for people and programs: a timestamp, a CSV row, a JSON object
 * or a one-line description. The functions keep no state and work from the Entry alone, apart from
 * local time, which follows the process's time zone. The kind decides which fields appear, because
 * `number` is a warning number for an alarm but a count for a loss.
 */
#include "journal/Format.h"

#include <cstdio>
#include <ctime>

namespace q42::journal {

namespace {

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b".
std::string Csv(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

std::string TimeText(int64_t ms, bool iso) {
  // Integer division truncates towards zero, so times before the epoch are shifted to round down:
  // -1 ms gives second -1, and the milliseconds below come out as .999.
  const std::time_t t = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm tm{};
  if (iso) {
    gmtime_r(&t, &tm);
  } else {
    localtime_r(&t, &tm);
  }
  char text[64];
  const size_t n = std::strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &tm);
  std::snprintf(text + n, sizeof text - n, ".%03d%s", static_cast<int>(((ms % 1000) + 1000) % 1000),
                iso ? "Z" : "");
  return text;
}

std::string CsvHeader() {
  return "time,time_ms,kind,panel,machine,number,from,to,priority,help,by,detail\n";
}

std::string CsvLine(const Entry& e) {
  const bool alarm = e.kind == Kind::Alarm;
  // Fields that do not apply stay empty rather than 0, so every row keeps its twelve columns and a
  // panel's start does not look like machine 0.
  const auto number = [&](int v) { return alarm ? std::to_string(v) : std::string(); };
  return TimeText(e.timeMs, false) + ',' + std::to_string(e.timeMs) + ',' + KindName(e.kind) + ',' +
         Csv(e.panel) + ',' + number(e.machine) + ',' +
         (alarm || e.kind == Kind::Dropped ? std::to_string(e.number) : "") + ',' +
         (alarm ? StateName(e.from) : "") + ',' + (alarm ? StateName(e.to) : "") + ',' + number(e.priority) +
         ',' + number(e.help) + ',' + Csv(e.by) + ',' + Csv(e.detail) + '\n';
}

nlohmann::json EntryJson(const Entry& e) {
  nlohmann::json j = {{"time_ms", e.timeMs},
                      {"time", TimeText(e.timeMs, true)},
                      {"kind", KindName(e.kind)},
                      {"panel", e.panel}};
  if (e.kind == Kind::Alarm) {
    j.update({{"machine", e.machine},
              {"number", e.number},
              {"from", StateName(e.from)},
              {"to", StateName(e.to)},
              {"priority", e.priority},
              {"help", e.help}});
    if (!e.by.empty()) j["by"] = e.by;
  }
  if (e.kind == Kind::Dropped) j["count"] = e.number;
  if (!e.detail.empty()) j["detail"] = e.detail;
  return j;
}

std::string Describe(const Entry& e) {
  switch (e.kind) {
    case Kind::Alarm: {
      std::string w = std::string(StateName(e.from)) + " -> " + StateName(e.to);
      if (!e.by.empty()) w += " (acknowledged by " + e.by + ")";
      return w;
    }
    case Kind::LinkLost: return "link lost: " + e.detail;
    case Kind::LinkBack: return "link back: " + e.detail;
    case Kind::Start: return "panel started" + (e.detail.empty() ? std::string() : ": " + e.detail);
    case Kind::Stop: return "panel stopped";
    case Kind::Dropped: return e.detail;
  }
  // Reached only by a value outside the enumerators, such as one cast from an unknown number.
  return {};
}

}  // namespace q42::journal
