#include "app/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace q42::app {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;

[[noreturn]] void CannotWrite(const fs::path& file, const std::string& why) {
  throw std::runtime_error("cannot write " + file.string() + ": " + why);
}

std::string LastError() {
  return std::generic_category().message(errno);
}

void WriteAll(int fd, const std::string& content, const fs::path& file) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = LastError();
      ::close(fd);
      CannotWrite(file, why);
    }
    done += static_cast<size_t>(n);
  }
}

// A device, FIFO or socket: opened and written as it is.
void WriteInPlace(const fs::path& file, const std::string& content) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) CannotWrite(file, LastError());
  WriteAll(fd, content, file);
  if (::close(fd) != 0) CannotWrite(file, LastError());
}

// Where a chain of links ends, as a path (which may not exist yet).
fs::path LinkTarget(const fs::path& file) {
  fs::path at = file;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) return at;
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) CannotWrite(file, ec.message());
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  CannotWrite(file, "too many levels of links");
}

}  // namespace

void WriteFileAtomically(const fs::path& file, const std::string& content) {
  const fs::path temp = file.string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw std::runtime_error("cannot write " + file.string());
    }
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw std::runtime_error("cannot write " + file.string() + ": " + ec.message());
  }
}

void WriteOutputFile(const fs::path& file, const std::string& content) {
  if (file == "-") {
    std::fwrite(content.data(), 1, content.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) CannotWrite("standard output", LastError());
    return;
  }
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) CannotWrite(file, "it is a folder");
    // Opened through the name as given: /dev/stdout leads to a pipe no path names.
    if (!S_ISREG(st.st_mode)) return WriteInPlace(file, content);
  } else if (errno != ENOENT) {
    CannotWrite(file, LastError());
  }
  // A regular file or a new name, at the end of any links: replaced whole,
  // keeping the mode of the file it replaces.
  const fs::path target = LinkTarget(file);
  const fs::path temp = target.string() + ".tmp" + std::to_string(::getpid());
  const bool replaces = ::stat(target.c_str(), &st) == 0;
  const mode_t mode = replaces ? (st.st_mode & 07777) : 0666;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) CannotWrite(file, LastError());
  try {
    WriteAll(fd, content, file);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  bool written = !replaces || ::fchmod(fd, mode) == 0;  // a new file takes the umask
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
    const std::string why = LastError();
    ::unlink(temp.c_str());
    CannotWrite(file, why);
  }
}

}  // namespace q42::app
