/*
 * Makes uniquely named folders for working copies of projects and clears them away by three
 * routes: the destructor, RemoveAllOwn for an exit without destructors, and RemoveAbandoned at a
 * later start for folders whose process has died. The constructor sweeps first, then creates its
 * folder and enters it in a registry that the whole process shares under one mutex. The sweep
 * learns the owner from the process id in the folder name, so the name built in the constructor
 * and the parsing in OwnerOf must change together.
 */
#include "app/ScratchFolder.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace q42::app {

namespace fs = std::filesystem;

namespace {

// Every kind of scratch folder the commands make.
// Every folder the program makes in the temporary folder, Qt's runtime folder included.
constexpr std::string_view kPrefixes[] = {"q42-run", "q42-script", "q42-serve", "q42-runtime"};
// Levels below the project folder, which is level 0: a folder at level 128 is still copied, one at
// level 129 fails the copy. CopyTree calls itself once per level, so this also bounds the stack.
constexpr int kMaxDepth = 128;

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
std::vector<fs::path>& Registry() {
  static std::vector<fs::path> folders;
  return folders;
}

// The owner's process id of a scratch folder name PREFIX-PID-XXXXXX; 0 when
// the name is none.
pid_t OwnerOf(std::string_view name) {
  // For q42-run-4711-aB3xYz the rest is 4711-aB3xYz, with the dash at 4 and 11 - 4 - 1 = 6
  // characters after it, so the owner is 4711. The dash demanded after the prefix keeps q42-run
  // from claiming a q42-runtime name. A folder made with a prefix that kPrefixes lacks is never
  // swept.
  for (std::string_view prefix : kPrefixes) {
    if (name.size() <= prefix.size() + 1 || name.substr(0, prefix.size()) != prefix ||
        name[prefix.size()] != '-')
      continue;
    std::string_view rest = name.substr(prefix.size() + 1);
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || rest.size() - dash - 1 != 6) return 0;
    long pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
    // Zero and negative ids must not get through: kill() takes them as process groups, not as one
    // process.
    if (ec != std::errc() || end != rest.data() + dash || pid <= 0 || pid > INT32_MAX) return 0;
    return static_cast<pid_t>(pid);
  }
  return 0;
}

const char* KindOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    case fs::file_type::socket: return "a socket";
    default: return "of an unknown kind";
  }
}

// Copies the folder `from` to the new folder `to`: folders, regular files
// and links as they are. False with `why` naming the entry at fault.
bool CopyTree(const fs::path& from, const fs::path& to, int depth, std::string& why) {
  std::error_code ec;
  if (depth > kMaxDepth) {
    why = from.string() + ": folders nested too deep";
    return false;
  }
  fs::create_directory(to, ec);
  if (ec) {
    why = "cannot make " + to.string() + ": " + ec.message();
    return false;
  }
  fs::directory_iterator it(from, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& source = it->path();
    const fs::path target = to / source.filename();
    // The status of the entry itself, so a link to a folder is copied as a link and not descended
    // into, which also keeps link cycles out of the recursion.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(status)) {
      fs::copy_symlink(source, target, ec);
    } else if (fs::is_directory(status)) {
      if (!CopyTree(source, target, depth + 1, why)) return false;
    } else if (fs::is_regular_file(status)) {
      fs::copy_file(source, target, ec);
    } else {
      why = source.string() + " is " + KindOf(status.type()) + "; only folders, files and links are copied";
      return false;
    }
    if (ec) {
      why = source.string() + ": " + ec.message();
      return false;
    }
  }
  // Set here when the folder could not be opened or read on, or when an entry's status failed;
  // errors in copying a single entry have returned above.
  if (ec) {
    why = from.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) throw std::runtime_error("there is no temporary folder: " + ec.message());
  RemoveAbandoned(temp);
  std::string pattern = (temp / (prefix + "-" + std::to_string(::getpid()) + "-XXXXXX")).string();
  // Held from before the folder exists until it is listed, so that RemoveAllOwn on another thread
  // cannot run in between and miss it.
  std::lock_guard lock(RegistryMutex());
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("cannot make a scratch folder in " + temp.string() + ": " +
                             std::generic_category().message(errno));
  root_ = pattern;
  Registry().push_back(root_);
}

// After RemoveAllOwn the folder and its entry are gone already, and both steps find nothing to do.
ScratchFolder::~ScratchFolder() {
  std::lock_guard lock(RegistryMutex());
  std::error_code ignored;
  fs::remove_all(root_, ignored);
  auto& folders = Registry();
  folders.erase(std::remove(folders.begin(), folders.end(), root_), folders.end());
}

bool ScratchFolder::CopyProject(const fs::path& project, fs::path& copy, std::string& error) const {
  const std::string failed = "cannot copy the project folder " + project.string() + ": ";
  std::error_code ec;
  // A project given as a link is copied as what it leads to, never as the link.
  const fs::path source = fs::canonical(project, ec);
  if (ec || !fs::is_directory(source, ec)) {
    error = failed + (ec ? ec.message() : std::string("not a folder"));
    return false;
  }
  fs::path name = source.filename();
  // Only the root folder has no file name once the path is canonical.
  if (name.empty()) name = "project";
  copy = root_ / name;
  std::string why;
  if (!CopyTree(source, copy, 0, why)) {
    std::error_code ignored;
    fs::remove_all(copy, ignored);
    error = failed + why;
    return false;
  }
  return true;
}

// Signal 0 sends nothing and only tests for the process. ESRCH alone proves it gone; EPERM means
// it runs under another user. A folder whose process id has been reused stays until a later sweep.
int ScratchFolder::RemoveAbandoned(const fs::path& temp) {
  int removed = 0;
  std::error_code ec;
  fs::directory_iterator it(temp, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const pid_t owner = OwnerOf(it->path().filename().string());
    if (owner == 0 || owner == ::getpid()) continue;
    struct stat st {};
    // lstat looks at the entry itself, so a link with a matching name is left alone, as are other
    // users' folders.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // Alive, or someone else's: kept.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    if (fs::remove_all(it->path(), ignored) > 0) ++removed;
  }
  return removed;
}

void ScratchFolder::RemoveAllOwn() {
  std::lock_guard lock(RegistryMutex());
  // A folder that cannot be removed is passed over so that the others still go.
  for (const fs::path& folder : Registry()) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  Registry().clear();
}

}  // namespace q42::app
