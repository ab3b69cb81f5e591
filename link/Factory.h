// Picks the source a run's --link asks for, by the URL's scheme.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/LinkFile.h"
#include "link/Source.h"

namespace q42::host {
class Host;
}

namespace q42::link {

// How a source may report what goes wrong on its link (once per episode, never a secret).
using LinkReport = std::function<void(const std::string& text)>;

struct LinkRequest {
  // "mqtt://...", "mqtts://...", "modbus://...", or "project": the first URL of the project's link file.
  std::string url;
  std::filesystem::path project;  // the project folder the host runs on
  LinkReport report;
};

// The source for `request` on `host` (whose variables are declared already).
// Throws LinkError naming the URL or the link file for anything that cannot work.
std::unique_ptr<Source> MakeSource(host::Host& host, const LinkRequest& request);

// Whether `url` is a link URL a run can start on (its kind and its form);
// LinkError with the message MakeSource would give otherwise.
void CheckLinkUrl(const std::string& url);

// The scheme of a link URL ("mqtt", "mqtts", "modbus"); empty when it has none.
std::string SchemeOf(const std::string& url);

}  // namespace q42::link
