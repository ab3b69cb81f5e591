// A fresh folder under the system's temporary folder, removed with everything
// in it: where scripts and runs copy the project so the original stays as it is.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace q42::app {

class ScratchFolder {
 public:
  // `prefix` names the folder ("q42-script" gives /tmp/q42-script-XXXXXX).
  explicit ScratchFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder in the temp folder");
    root_ = pattern;
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& root() const { return root_; }

  // Copies `project` into the folder, keeping its folder name; false with
  // `error` set when it cannot. The original is never touched.
  bool CopyProject(const std::filesystem::path& project, std::filesystem::path& copy, std::string& error) const {
    std::filesystem::path name = project.lexically_normal().filename();
    if (name.empty() || name == "." || name == "..") name = "project";
    copy = root_ / name;
    std::error_code ec;
    std::filesystem::copy(project, copy,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
    if (ec) error = "cannot copy the project folder " + project.string() + ": " + ec.message();
    return !ec;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace q42::app
