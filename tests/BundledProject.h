// The bundled project as the build made it (with its generated pictures), and
// the one fixture that copies it for a test to change: on the product's own
// scratch folder (app/ScratchFolder.h), removed with the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/ScratchFolder.h"

namespace q42::testing {

inline std::filesystem::path BundledProject() {
#ifdef Q42_BUILD_PROJECT_DIR
  if (std::filesystem::is_directory(Q42_BUILD_PROJECT_DIR)) return Q42_BUILD_PROJECT_DIR;
#endif
  return std::filesystem::path(Q42_SOURCE_DIR) / "projects" / "q42-sources";
}

class BundledCopy {
 public:
  explicit BundledCopy(const std::string& prefix = "q42-project-copy") : scratch_(prefix) {
    std::string error;
    EXPECT_TRUE(scratch_.CopyProject(BundledProject(), dir_, error)) << error;
  }
  BundledCopy(const BundledCopy&) = delete;
  BundledCopy& operator=(const BundledCopy&) = delete;
  const std::filesystem::path& dir() const { return dir_; }

  // A file of the test's own in the copy (a link file, a certificate).
  void Write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << text;
  }
  void Copy(const std::filesystem::path& from, const std::string& name) const {
    std::filesystem::create_directories((dir_ / name).parent_path());
    std::filesystem::copy_file(from, dir_ / name, std::filesystem::copy_options::overwrite_existing);
  }

 private:
  app::ScratchFolder scratch_;
  std::filesystem::path dir_;
};

}  // namespace q42::testing
