/*
 * Keeps two runs from using one output folder, through an flock on a file that also names the
 * holder's process. The lock belongs to the open descriptor, so it ends with the process even if
 * the file stays behind. Acquire adds the file to a shared list, guarded by a mutex; the
 * destructor takes it off, and RemoveAllHeld deletes whatever is listed at a forced end.
 */
#include "app/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <system_error>
#include <vector>

namespace q42::app {

namespace {

// The lock files held now, for a forced end (app/Interrupt.cpp) to remove.
std::mutex heldMutex;
std::vector<std::filesystem::path> heldFiles;

// Anything but plain digits gives "unknown", such as a file whose holder has not written its
// number yet.
std::string Holder(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  std::string pid(text, n > 0 ? static_cast<size_t>(n) : 0);
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  return pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ? "unknown" : pid;
}

}  // namespace

bool FolderLock::Acquire(const std::filesystem::path& folder, std::string& error) {
  const std::filesystem::path file = folder / "mainpicture.lock";
  // The file a holder removes as it ends may be opened just before: lock, then check it is still there.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      error = "cannot make the lock file " + file.string() + ": " + std::generic_category().message(errno);
      return false;
    }
    // Non-blocking: a second run is told at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      error = "the output folder " + folder.string() + " is in use by another run (process " + Holder(fd) +
              ", lock file " + file.string() + ")";
      ::close(fd);
      return false;
    }
    struct stat held {
    }, there{};
    // Suppose run B opens the file, then A removes it and ends. B now locks a file without a name,
    // while C could create and lock a new one. Comparing inode and device finds this, and B tries
    // again.
    if (::fstat(fd, &held) == 0 && ::stat(file.c_str(), &there) == 0 && held.st_ino == there.st_ino &&
        held.st_dev == there.st_dev) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      // Emptied first, because a shorter number would leave the tail of an old one: "99" over
      // "12345" would read 99, then 45.
      if (::ftruncate(fd, 0) != 0 ||
          ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        error = "cannot write the lock file " + file.string() + ": " + std::generic_category().message(errno);
        ::close(fd);
        return false;
      }
      file_ = file;
      fd_ = fd;
      std::lock_guard lock(heldMutex);
      heldFiles.push_back(file_);
      return true;
    }
    ::close(fd);
  }
  error = "cannot lock the output folder " + folder.string();
  return false;
}

FolderLock::~FolderLock() {
  if (fd_ < 0) return;
  // The name goes while the lock is still held; after closing, it could already be another run's
  // file.
  std::lock_guard lock(heldMutex);
  ::unlink(file_.c_str());
  ::close(fd_);
  heldFiles.erase(std::remove(heldFiles.begin(), heldFiles.end(), file_), heldFiles.end());
}

void FolderLock::RemoveAllHeld() {
  std::lock_guard lock(heldMutex);
  for (const std::filesystem::path& file : heldFiles) ::unlink(file.c_str());
  heldFiles.clear();
}

bool FolderLock::AcquireOutput(const std::string& given, std::filesystem::path& folder,
                               const std::string& command) {
  std::error_code ec;
  // Made absolute so that the later removal doesn't depend on the working directory.
  folder = std::filesystem::absolute(given, ec);
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder)) {
    std::cerr << command << ": cannot make the output folder " << given << '\n';
    return false;
  }
  if (std::string error; !Acquire(folder, error)) {
    std::cerr << command << ": " << error << '\n';
    return false;
  }
  return true;
}

}  // namespace q42::app
