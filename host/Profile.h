// Private-profile (INI) reads with the Windows semantics the project's files
// were written for. Hand-written: no INI library has exactly these rules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace q42::host {

// Whole-number read: optional sign and leading decimal digits ("42abc" is 42,
// "abc" is 0), wrapping modulo 2^32; an empty value or a missing file,
// section or entry gives defaultValue.
uint32_t ProfileInt(const std::string& section, const std::string& entry, int32_t defaultValue,
                    const std::filesystem::path& file);

// Text read into a buffer of `size` characters: at most size - 1 are stored
// in `buffer`; returns how many. Missing: the default with its trailing blanks dropped.
uint32_t ProfileString(const std::string& section, const std::string& entry, const std::string& defaultValue,
                       std::string& buffer, uint32_t size, const std::filesystem::path& file);

// One section header or entry line of a profile file, as the reads above see
// it (names and value trimmed, the value's quotes removed), for tools that
// point at a line. `entry` is empty for a header; lines are counted from 1.
struct ProfileLine {
  int line = 0;
  std::string section;
  std::string entry;
  std::string value;
};
// INI files larger than this are read as no file (a project's INI files are a few kB).
constexpr size_t kMaxProfileBytes = 1 << 20;

// Every header and entry of the file in file order; nothing when there is no file.
// `unread`, when given, gets the other lines no read ever finds (neither blank, a
// comment, a header nor NAME=VALUE): each with its section and its trimmed text as `value`.
std::optional<std::vector<ProfileLine>> ProfileLines(const std::filesystem::path& file,
                                                     std::vector<ProfileLine>* unread = nullptr);

}  // namespace q42::host
