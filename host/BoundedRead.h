// Reading a whole file from outside with a bound on its size: a device, a
// FIFO or a huge file (/dev/zero, 60 MB of INI) is never read without end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace q42::host {

// `file` whole into `text` when it holds at most `limit` bytes (at most
// limit + 1 are ever read); false with `error` naming the file and the limit,
// or saying why it cannot be read.
bool ReadBounded(const std::filesystem::path& file, size_t limit, std::string& text, std::string& error);

}  // namespace q42::host
