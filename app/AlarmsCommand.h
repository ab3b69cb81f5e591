// `mainpicture alarms`: the journal read back, and the times it takes.
#pragma once

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace q42::app {

// mainpicture alarms [--data DIR | --journal URL] [--since T] [--until T] [--machine N] [--format F] [--top
// N]
void AddAlarmsCommand(CLI::App& app);

// A time as --since and --until take it: 2026-03-01, 2026-03-01 14:30[:05.5]
// (local), the same with T and a final Z (UTC), @MS, now, or a span back from
// `nowMs` (90m, 24h, 7d). ms since the epoch; throws std::invalid_argument.
int64_t ParseJournalTime(const std::string& text, int64_t nowMs);

}  // namespace q42::app
