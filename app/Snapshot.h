// Rendering the picture as it stands to a PNG file, for `snapshot`.
#pragma once

#include <filesystem>
#include <string>

namespace q42::host {
class Host;
}

namespace q42::app {

// Writes the picture to `file` (see WriteOutputFile); false with a reason in `error` when it cannot.
bool WriteSnapshot(q42::host::Host& host, const std::filesystem::path& file, std::string& error);

}  // namespace q42::app
