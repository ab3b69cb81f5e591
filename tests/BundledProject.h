// The bundled project as the build made it (with its generated pictures), and
// scratch copies of it that tests may change.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

namespace q42::testing {

inline std::filesystem::path BundledProject() {
#ifdef Q42_BUILD_PROJECT_DIR
  if (std::filesystem::is_directory(Q42_BUILD_PROJECT_DIR)) return Q42_BUILD_PROJECT_DIR;
#endif
  return std::filesystem::path(Q42_SOURCE_DIR) / "projects" / "q42-sources";
}

// A copy of the bundled project in the temporary folder, removed with everything in it.
class BundledCopy {
 public:
  explicit BundledCopy(const std::string& prefix = "q42copy") {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::copy(BundledProject(), dir_, std::filesystem::copy_options::recursive);
  }
  ~BundledCopy() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  BundledCopy(const BundledCopy&) = delete;
  BundledCopy& operator=(const BundledCopy&) = delete;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace q42::testing
