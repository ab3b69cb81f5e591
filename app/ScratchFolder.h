// A fresh folder under the system's temporary folder, removed with everything
// in it: where scripts and runs copy the project so the original stays as it is.
// Its name carries the owner's process id, so that a later start can remove
// the folders of runs that crashed; an interrupted run removes its own (see
// app/Interrupt.h).
#pragma once

#include <filesystem>
#include <string>

namespace q42::app {

class ScratchFolder {
 public:
  // `prefix` names the folder ("q42-script" gives /tmp/q42-script-<pid>-XXXXXX).
  // Abandoned scratch folders are removed first (RemoveAbandoned).
  explicit ScratchFolder(const std::string& prefix);
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();
  const std::filesystem::path& root() const { return root_; }

  // Copies the folder `project` leads to (following a link to it) into this
  // folder, keeping its folder name: folders, regular files and links, and
  // nothing else. False with `error` naming the entry at fault when it cannot;
  // a partial copy is removed then. The original is never touched.
  bool CopyProject(const std::filesystem::path& project, std::filesystem::path& copy,
                   std::string& error) const;

  // Removes the scratch folders in `temp` of this user's processes that are
  // gone; returns how many. Run by every constructor on the temporary folder.
  static int RemoveAbandoned(const std::filesystem::path& temp);

  // Removes every scratch folder this process still has; for an exit that
  // skips the destructors. Safe to call from any thread.
  static void RemoveAllOwn();

 private:
  std::filesystem::path root_;
};

}  // namespace q42::app
