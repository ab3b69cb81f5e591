// Output files appear whole or not at all: written next to their place and
// renamed over it.
#pragma once

#include <filesystem>
#include <string>

namespace q42::app {

// Throws std::runtime_error naming the file when it cannot be written.
void WriteFileAtomically(const std::filesystem::path& file, const std::string& content);

}  // namespace q42::app
