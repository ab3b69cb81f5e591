// `mainpicture init DIR [--from PROJECT]`: a new HMI project to start from, a
// whole copy of a working one (the bundled project, pictures and all).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace q42::app {

struct InitResult {
  size_t files = 0;
  size_t folders = 0;
};

// Copies the project `from` into `to`, which must not exist or be an empty
// folder. Links inside `from` are followed and what they lead to is copied
// (the new project stands on its own); a link leading outside `from`, or
// anything but folders and files, is refused naming the entry. Every file is
// written whole (app/AtomicFile). Throws std::runtime_error; what it made is
// removed then.
InitResult InitProject(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace q42::app
