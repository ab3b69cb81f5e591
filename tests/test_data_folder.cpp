// Panels the tests start on real time keep their journal in a data folder of
// this test process's own (not the user's), removed when the process ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct DataFolder {
  std::filesystem::path path;
  DataFolder() {
    if (const char* set = std::getenv("Q42_DATA"); set && *set) return;
    path = std::filesystem::temp_directory_path() / ("q42data-" + std::to_string(::getpid()));
    ::setenv("Q42_DATA", path.c_str(), 1);
  }
  ~DataFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
} folder;

}  // namespace
