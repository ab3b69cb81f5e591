// Writing files whole.
#pragma once

#include <filesystem>
#include <string>

namespace q42::app {

// Files of the run's own (INI files of the scratch copy): written next to
// their place and renamed over it, so they appear whole or not at all.
// Throws std::runtime_error naming the file when it cannot be written.
void WriteFileAtomically(const std::filesystem::path& file, const std::string& content);

// A file the user named for output (--json, dump, snapshot). "-" is standard
// output. A link is followed to what it leads to; a regular file or a new
// name there is replaced whole as above; a device, FIFO or socket is
// written in place, never replaced. Throws std::runtime_error naming the file.
void WriteOutputFile(const std::filesystem::path& file, const std::string& content);

}  // namespace q42::app
