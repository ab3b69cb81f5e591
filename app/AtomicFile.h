// Writing files whole.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

namespace q42::app {

// Files of the run's own (INI files of the scratch copy): written next to
// their place and renamed over it, so they appear whole or not at all.
// Throws std::runtime_error naming the file when it cannot be written.
void WriteFileAtomically(const std::filesystem::path& file, const std::string& content);

// A file the user named for output (--json, dump, snapshot, --state). "-" is
// standard output. A link is followed to what it leads to; a regular file or
// a new name there is replaced whole through a temporary file created
// exclusively under a name nobody can guess; a device, FIFO or socket is
// written in place, never replaced. Throws std::runtime_error naming the file.
void WriteOutputFile(const std::filesystem::path& file, const std::string& content);

// The same rule for a file written line by line while the program runs
// (--trace, --memory-log, reports.log): a regular file or a new name is
// replaced at once by a fresh empty file (or, with `append`, an existing
// regular file is added to), a device, FIFO or "-" is written in place.
// The stream flushes every line the caller ends with std::flush. Throws
// std::runtime_error naming the file.
std::unique_ptr<std::ostream> OpenOutputStream(const std::filesystem::path& file, bool append);

}  // namespace q42::app
