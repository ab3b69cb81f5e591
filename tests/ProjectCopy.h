// A scratch copy of the bundled project that a test may add files to (a link
// file, certificates), removed with the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/ScratchFolder.h"

namespace q42::testing {

class ProjectCopy {
 public:
  ProjectCopy() {
    std::string error;
    EXPECT_TRUE(scratch_.CopyProject(Q42_BUILD_PROJECT_DIR, dir_, error)) << error;
  }
  const std::filesystem::path& dir() const { return dir_; }
  void Write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << text;
  }
  void Copy(const std::filesystem::path& from, const std::string& name) const {
    std::filesystem::create_directories((dir_ / name).parent_path());
    std::filesystem::copy_file(from, dir_ / name, std::filesystem::copy_options::overwrite_existing);
  }

 private:
  app::ScratchFolder scratch_{"q42-project-copy"};
  std::filesystem::path dir_;
};

}  // namespace q42::testing
