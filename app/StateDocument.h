// The state document of a running host: what scripts inspect with `expect`
// and write with `dump` and --json, under the names the picture itself uses.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace q42::host {
class Host;
}

namespace q42::app {

// control, elements, state, module, footer, variables, screen, log, in that
// order; without "log" when withLog is false (the log can be long).
nlohmann::ordered_json StateDocument(q42::host::Host& host, bool withLog = true);

// One top-level member of the document alone ("state", "variables", ...);
// nothing for a name the document has no member for.
std::optional<nlohmann::ordered_json> StateMember(q42::host::Host& host, const std::string& name);

// The "log" member alone.
nlohmann::ordered_json LogDocument(const q42::host::Host& host);

}  // namespace q42::app
