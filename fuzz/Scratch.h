// A folder of the fuzzer process's own for the files its inputs become: the
// product's scratch folder, removed when the process ends. tools/fuzz.sh
// points TMPDIR at memory (/dev/shm) where there is such a folder, since
// every input is written out.
#pragma once

#include <filesystem>

#include "app/ScratchFolder.h"

namespace q42::fuzz {

class Scratch {
 public:
  Scratch() : folder_("q42-fuzz") {}
  const std::filesystem::path& dir() const { return folder_.root(); }

 private:
  app::ScratchFolder folder_;
};

}  // namespace q42::fuzz
