// One run per output folder: a run holds DIR/mainpicture.lock (locked, and
// naming the holder's process id) while it writes there, so that a second
// run is refused clearly instead of writing over the first one's files.
#pragma once

#include <filesystem>
#include <string>

namespace q42::app {

class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // False with `error` naming the folder and the holder when another process
  // holds it, or saying why the lock file cannot be made.
  bool Acquire(const std::filesystem::path& folder, std::string& error);
  // The output folder `given` (made when missing, as an absolute path) once
  // this lock holds it; false after saying why on standard error, after `command`.
  bool AcquireOutput(const std::string& given, std::filesystem::path& folder, const std::string& command);
  // Removes the lock file of every lock this process holds: for an end that runs no destructors.
  static void RemoveAllHeld();

 private:
  std::filesystem::path file_;
  int fd_ = -1;
};

}  // namespace q42::app
