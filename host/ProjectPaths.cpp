#include "host/ProjectPaths.h"

#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Fault.h"

namespace q42::host {

namespace {

namespace fs = std::filesystem;

constexpr int32_t kPathAccessError = 75;
constexpr size_t kMaxComponent = 255;
constexpr size_t kMaxName = 4096;

// The name as it may appear in a message: control characters shown as '?',
// and a very long name cut short.
std::string Printable(const std::string& name) {
  std::string out = name.substr(0, 200);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  if (name.size() > out.size()) out += "...";
  return out;
}

[[noreturn]] void Refuse(int32_t number, const std::string& name, const char* why) {
  const char* text = number == kPathAccessError ? "Path/File access error" : FaultText(number);
  throw Fault(number, std::string(text) + ": '" + Printable(name) + "' (" + why + ")", "ScreenService");
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The name as text, or nothing when its bytes are no UTF-8.
std::optional<QString> Utf8(std::string_view s) {
  QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QString text = decode(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
  if (decode.hasError()) return std::nullopt;
  return text;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) return AsciiEqualNoCase(a, b);
  // Bytes that are no UTF-8 would all decode to the same replacement
  // character: such names match only byte for byte (ASCII letters aside).
  const std::optional<QString> x = Utf8(a), y = Utf8(b);
  if (!x || !y) return AsciiEqualNoCase(a, b);
  return x->compare(*y, Qt::CaseInsensitive) == 0;
}

// The names Windows opens as devices whatever folder or extension they have.
bool IsDeviceName(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kPlain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (std::string_view d : kPlain)
    if (AsciiEqualNoCase(base, d)) return true;
  for (std::string_view prefix : {std::string_view("com"), std::string_view("lpt")}) {
    if (base.size() < 4 || !AsciiEqualNoCase(base.substr(0, 3), prefix)) continue;
    std::string_view rest = base.substr(3);
    if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return true;
    // Superscript one, two and three count as digits here too.
    if (rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3") return true;
  }
  return false;
}

// The components of a name that is allowed at all; refuses the rest.
std::vector<std::string> Components(const std::string& name) {
  if (name.empty()) Refuse(kPathAccessError, name, "empty name");
  if (name.size() > kMaxName) Refuse(kPathAccessError, name, "name too long");
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) Refuse(kPathAccessError, name, "control character");
    if (c == ':') Refuse(kPathAccessError, name, "drive or stream");
    if (std::string_view("<>\"|?*").find(c) != std::string_view::npos)
      Refuse(kPathAccessError, name, "character not allowed in a file name");
  }
  if (name[0] == '\\' || name[0] == '/') Refuse(kPathAccessError, name, "absolute name");

  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") Refuse(kPathAccessError, name, "parent folder");
    if (part.size() > kMaxComponent) Refuse(kPathAccessError, name, "component too long");
    if (part.back() == '.' || part.back() == ' ') Refuse(kPathAccessError, name, "trailing dot or blank");
    if (IsDeviceName(part)) Refuse(kPathAccessError, name, "device name");
    parts.push_back(std::move(part));
  }
  if (parts.empty()) Refuse(kPathAccessError, name, "empty name");
  return parts;
}

// The entry of `dir` that `part` names: the exact spelling if present, else
// the one entry equal without regard to case, else `part` as written.
std::string MatchEntry(const fs::path& dir, const std::string& part, const std::string& name) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return part;
  std::vector<std::string> similar;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (entry == part) return part;
    if (SameNoCase(entry, part)) similar.push_back(std::move(entry));
  }
  if (similar.size() > 1) Refuse(kPathAccessError, name, "several files differ only in letter case");
  return similar.empty() ? part : similar.front();
}

bool Inside(const fs::path& p, const fs::path& root) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  // A trailing separator leaves an empty last element in root.
  return r == root.end() || (std::next(r) == root.end() && r->empty());
}

}  // namespace

namespace {

// Where `p` really leads. weakly_canonical stops at the first component that
// does not exist; when that is a link whose target is missing, it is followed
// here, so that a dangling link cannot point outside unnoticed.
fs::path RealPlace(const fs::path& p, const std::string& name) {
  fs::path at = p;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(at, ec);
    if (ec) Refuse(kPathAccessError, name, "path cannot be followed");
    fs::path prefix;
    auto part = real.begin();
    for (; part != real.end(); ++part) {
      prefix /= *part;
      if (!fs::exists(fs::status(prefix, ec))) break;
    }
    if (part == real.end() || !fs::is_symlink(fs::symlink_status(prefix, ec))) return real;
    fs::path next = prefix.parent_path() / fs::read_symlink(prefix, ec);
    if (ec) Refuse(kPathAccessError, name, "path cannot be followed");
    for (++part; part != real.end(); ++part) next /= *part;
    at = next;
  }
  Refuse(kPathAccessError, name, "path cannot be followed");
}

fs::path Resolve(const fs::path& root, const std::string& name, std::vector<fs::path>& folders) {
  std::vector<std::string> parts = Components(name);

  std::error_code ec;
  fs::path canonicalRoot = fs::canonical(root, ec);
  if (ec || !fs::is_directory(canonicalRoot, ec)) Refuse(kFileNotFound, name, "no project folder");

  fs::path base = fs::absolute(root, ec).lexically_normal();
  if (ec) Refuse(kFileNotFound, name, "no project folder");
  if (!base.has_filename()) base = base.parent_path();

  fs::path result = base;
  for (const std::string& part : parts) {
    folders.push_back(result);
    result /= MatchEntry(result, part, name);
  }

  fs::path real = RealPlace(result, name);
  if (!Inside(real, canonicalRoot)) Refuse(kPathAccessError, name, "leads outside the project");
  return result;
}

// Resolving lists folders, and symbols load on every blink: a resolution is
// kept while none of the folders it looked into has changed (a new, removed
// or relinked entry changes its folder's modification time).
struct Resolved {
  fs::path result;
  std::vector<std::pair<fs::path, fs::file_time_type>> folders;
};

bool StillValid(const Resolved& r) {
  std::error_code ec;
  for (const auto& [folder, time] : r.folders)
    if (fs::last_write_time(folder, ec) != time || ec) return false;
  return true;
}

}  // namespace

fs::path ResolveInProject(const fs::path& root, const std::string& name) {
  static std::mutex mutex;
  static std::unordered_map<std::string, Resolved> cache;
  std::string key = root.string();
  key += '\0';
  key += name;
  {
    std::lock_guard lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end() && StillValid(it->second)) return it->second.result;
  }
  std::vector<fs::path> folders;
  Resolved r;
  r.result = Resolve(root, name, folders);
  // Folder times are coarse: only a folder left alone for a while proves by
  // its time that nothing changed since.
  const auto settled = fs::file_time_type::clock::now() - std::chrono::seconds(2);
  std::error_code ec;
  if (!fs::exists(r.result, ec)) return r.result;
  for (fs::path& f : folders) {
    auto time = fs::last_write_time(f, ec);
    if (ec || time > settled) return r.result;
    r.folders.emplace_back(std::move(f), time);
  }
  std::lock_guard lock(mutex);
  if (cache.size() > 4096) cache.clear();
  fs::path result = r.result;
  cache[key] = std::move(r);
  return result;
}

}  // namespace q42::host
