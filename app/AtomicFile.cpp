#include "app/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <streambuf>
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

bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void WriteAll(int fd, const std::string& content, const fs::path& file) {
  if (!WriteAll(fd, content.data(), content.size())) {
    const std::string why = LastError();
    ::close(fd);
    CannotWrite(file, why);
  }
}

// A device, FIFO or socket: opened as it is (through the name as given:
// /dev/stdout leads to a pipe no path names).
int OpenInPlace(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) CannotWrite(file, LastError());
  return fd;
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

// What the name is: a folder is refused, anything but a regular file (or
// nothing yet) is written in place.
enum class Kind { kNew, kRegular, kInPlace };

Kind KindOf(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) CannotWrite(file, "it is a folder");
    return S_ISREG(st.st_mode) ? Kind::kRegular : Kind::kInPlace;
  }
  if (errno != ENOENT) CannotWrite(file, LastError());
  return Kind::kNew;
}

// A temporary file next to `target`, made with O_EXCL under a random name:
// never a name someone planted a link or file at beforehand.
int CreateTemporary(const fs::path& target, mode_t mode, fs::path& temp, const fs::path& named) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".tmp%016llx", static_cast<unsigned long long>(random()));
    temp = target.string() + suffix;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) CannotWrite(named, LastError());
  }
  CannotWrite(named, "no free temporary name next to it");
}

// The temporary file's descriptor, to be renamed over `target` (of `mode`
// when it replaces a file, so the file keeps its permissions).
int ReplacementFor(const fs::path& target, const fs::path& named, fs::path& temp, bool& replaces, mode_t& mode) {
  struct stat st {};
  replaces = ::stat(target.c_str(), &st) == 0;
  mode = replaces ? (st.st_mode & 07777) : 0666;
  return CreateTemporary(target, mode, temp, named);
}

void Install(int fd, const fs::path& temp, const fs::path& target, const fs::path& named, bool replaces,
             mode_t mode, bool closeIt) {
  bool done = !replaces || ::fchmod(fd, mode) == 0;  // a new file takes the umask
  if (closeIt) done = ::close(fd) == 0 && done;
  if (!done || ::rename(temp.c_str(), target.c_str()) != 0) {
    const std::string why = LastError();
    if (!closeIt) ::close(fd);
    ::unlink(temp.c_str());
    CannotWrite(named, why);
  }
}

// An ostream on a descriptor of its own, with a small buffer; a write that
// fails sets badbit.
class FdBuffer final : public std::streambuf {
 public:
  explicit FdBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  ~FdBuffer() override {
    sync();
    ::close(fd_);
  }

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    const size_t n = static_cast<size_t>(pptr() - pbase());
    if (n == 0) return 0;
    const bool ok = WriteAll(fd_, pbase(), n);
    setp(buffer_, buffer_ + sizeof buffer_);
    return ok ? 0 : -1;
  }

 private:
  int fd_;
  char buffer_[8192];
};

class FdStream final : public std::ostream {
 public:
  explicit FdStream(int fd) : std::ostream(nullptr), buffer_(fd) { rdbuf(&buffer_); }

 private:
  FdBuffer buffer_;
};

}  // namespace

void WriteFileAtomically(const fs::path& file, const std::string& content) {
  fs::path temp;
  const int fd = CreateTemporary(file, 0666, temp, file);
  try {
    WriteAll(fd, content, file);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  Install(fd, temp, file, file, false, 0, true);
}

void WriteOutputFile(const fs::path& file, const std::string& content) {
  if (file == "-") {
    std::fwrite(content.data(), 1, content.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) CannotWrite("standard output", LastError());
    return;
  }
  if (KindOf(file) == Kind::kInPlace) {
    const int fd = OpenInPlace(file);
    WriteAll(fd, content, file);
    if (::close(fd) != 0) CannotWrite(file, LastError());
    return;
  }
  // A regular file or a new name, at the end of any links: replaced whole.
  const fs::path target = LinkTarget(file);
  fs::path temp;
  bool replaces = false;
  mode_t mode = 0;
  const int fd = ReplacementFor(target, file, temp, replaces, mode);
  try {
    WriteAll(fd, content, file);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  Install(fd, temp, target, file, replaces, mode, true);
}

std::unique_ptr<std::ostream> OpenOutputStream(const fs::path& file, bool append) {
  if (file == "-") {
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) CannotWrite("standard output", LastError());
    return std::make_unique<FdStream>(fd);
  }
  const Kind kind = KindOf(file);
  if (kind == Kind::kInPlace) return std::make_unique<FdStream>(OpenInPlace(file));
  const fs::path target = LinkTarget(file);
  if (append && kind == Kind::kRegular) {
    // Added to, never truncated; the end of the links is a regular file (or
    // it changed under us, and then nothing is opened through a planted link).
    const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) CannotWrite(file, LastError());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      CannotWrite(file, "it is no longer a regular file");
    }
    return std::make_unique<FdStream>(fd);
  }
  fs::path temp;
  bool replaces = false;
  mode_t mode = 0;
  const int fd = ReplacementFor(target, file, temp, replaces, mode);
  Install(fd, temp, target, file, replaces, mode, false);
  return std::make_unique<FdStream>(fd);
}

}  // namespace q42::app
