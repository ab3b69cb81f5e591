// The state document of a running host: what scripts inspect with `expect`
// and write with `dump` and --json, under the names the picture itself uses.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "view/ValueJson.h"  // ValueToJson, the form of each value in it

namespace q42::host {
class Host;
}
namespace q42::link {
class Source;
}
namespace q42::alarms {
class AlarmSystem;
}

namespace q42::view {

// control, elements, state, module, footer, variables, screen, link, log, in
// that order; without "log" when withLog is false (the log can be long).
// "link" tells the source's state (kind "none" when there is no source);
// "alarms" follows it when the panel runs an alarm system.
nlohmann::ordered_json StateDocument(q42::host::Host& host, bool withLog = true,
                                     const q42::link::Source* source = nullptr,
                                     const q42::alarms::AlarmSystem* alarms = nullptr);

// The "alarms" member alone: whether alarms need attention and any is
// unacknowledged, the last Highalarm's alarm, the current alarms (most urgent
// first) and the latest that are over (newest first); times in ms since the epoch.
nlohmann::ordered_json AlarmsDocument(const q42::host::Host& host, const q42::alarms::AlarmSystem& alarms);

// The "link" member alone: kind, url, state, since (system clock, ms; null
// before the first change), updates, coalesced, bad, error, and per variable
// the link feeds whether it is current and whether its last payload was bad.
nlohmann::ordered_json LinkDocument(const q42::host::Host& host, const q42::link::Source* source);

// One top-level member of the document alone ("state", "variables", ...);
// nothing for a name the document has no member for.
std::optional<nlohmann::ordered_json> StateMember(q42::host::Host& host, const std::string& name);

// The "log" member alone.
nlohmann::ordered_json LogDocument(const q42::host::Host& host);

}  // namespace q42::view
