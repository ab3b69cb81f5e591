/*
 * Reads a file in chunks of up to 64 KB, retrying interrupted reads, and gives up once the text
 * passes the limit.
 */
#include "host/BoundedRead.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace q42::host {

bool ReadBounded(const std::filesystem::path& file, size_t limit, std::string& text, std::string& error) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = "cannot read " + file.string() + ": " + std::generic_category().message(errno);
    return false;
  }
  text.clear();
  char buffer[65536];
  while (text.size() <= limit) {
    // The extra byte tells a full file from one too large: with limit 10, a file of 10 bytes ends
    // at 10, a longer one reaches 11 and is refused below.
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit + 1 - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + file.string() + ": " + std::generic_category().message(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (text.size() > limit) {
    error = file.string() + " is larger than " + std::to_string(limit) + " bytes";
    text.clear();
    return false;
  }
  return true;
}

}  // namespace q42::host
