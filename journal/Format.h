// The journal's entries as people and programs read them: the same CSV
// columns and JSON members from the command and from the browser view.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "journal/Entry.h"

namespace q42::journal {

// "2026-03-01 14:30:05.500" in local time, or "2026-03-01T13:30:05.500Z" with `iso`.
std::string TimeText(int64_t ms, bool iso);

// time,time_ms,kind,panel,machine,number,from,to,priority,help,by,detail (with its newline).
std::string CsvHeader();
// One entry in those columns (with its newline); `time` in local time.
std::string CsvLine(const Entry& e);

// {"time_ms", "time" (UTC), "kind", "panel"}, for an alarm also machine, number,
// from, to, priority, help and "by" when acknowledged; "count" for a loss; "detail".
nlohmann::json EntryJson(const Entry& e);

// What the entry says, in a line: "normal -> active_unacked", "link lost: ...".
std::string Describe(const Entry& e);

}  // namespace q42::journal
