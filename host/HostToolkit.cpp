#include "host/HostToolkit.h"

#include <dlfcn.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QImage>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "control/Design.h"
#include "host/Models.h"
#include "host/Profile.h"
#include "host/ProjectPaths.h"
#include "platform/Fault.h"

namespace q42::host {

namespace {

// A number as the fault plan compares it, without touching the heap.
struct Number {
  explicit Number(int32_t n) { size = std::to_chars(buf, buf + sizeof buf, n).ptr - buf; }
  std::string_view view() const { return {buf, static_cast<size_t>(size)}; }
  char buf[12];
  std::ptrdiff_t size;
};

std::string_view BareFileName(std::string_view name) {
  // Every picture load asks: a plain backwards scan (find_last_of searches the set for each character).
  size_t i = name.size();
  while (i > 0 && name[i - 1] != '/' && name[i - 1] != '\\') --i;
  return name.substr(i);
}

namespace fs = std::filesystem;

// The steps open on this thread, and whether the queue was read in them.
thread_local int tStepDepth = 0;
thread_local bool tStepRead = false;

// --- answers that need no look at the disk ---
//
// The warning row reloads its symbols whenever it pages: resolving the name
// and checking the file cost a stat of every folder on the way, each time.
// Instead the folders and files an answer rests on are watched (inotify):
// while the kernel reports nothing that concerns them, the last answer stands,
// for one read of the event queue. Anything reported, and anything that cannot
// be watched, sends the call the ordinary way, which decides as it always did.
class DiskWatch {
 public:
  // One queue for the process, kept to its end (hosts may outlive this file's statics).
  static DiskWatch& Instance() {
    static auto* watch = new DiskWatch;
    return *watch;
  }

  // Moves on with every event that concerns a watched path; 0: nothing can be trusted.
  uint64_t Generation() {
    std::lock_guard lock(mutex_);
    if (tStepDepth == 0 || !tStepRead) {
      Drain();
      tStepRead = tStepDepth > 0;
    }
    return fd_ < 0 ? 0 : generation_;
  }

  enum class Watched { No, Already, Now };

  // Watches what an answer about `path` (absolute, lexically normal) rests on:
  // every folder from the file system's root down to the path's own folder,
  // for the entry named next. For a resolution inside `base`, every entry of
  // each folder there counts (a new spelling may match instead); for a file,
  // the file itself too. Already: its watches were in place before this call.
  Watched Watch(const fs::path& path, const fs::path* base) {
    std::lock_guard lock(mutex_);
    Drain();
    if (fd_ < 0 || !path.is_absolute()) return Watched::No;
    std::string key = base ? base->native() + '\0' + path.native() : path.native();
    if (auto it = watched_.find(key); it != watched_.end() && it->second == structure_)
      return Watched::Already;
    // A link's target changes unseen by the link's folder.
    char real[PATH_MAX];
    if (!::realpath(path.c_str(), real) || path.native() != real) return Watched::No;
    const uint64_t structure = structure_;
    fs::path folder = path.root_path();
    bool inside = base && folder == *base;
    const fs::path rest = path.relative_path();
    for (const fs::path& part : rest) {
      if (!Add(folder.c_str(), part.string(), inside)) return Watched::No;
      folder /= part;
      inside = inside || (base && folder == *base);
    }
    if (!base && !Add(path.c_str(), {}, false)) return Watched::No;
    if (watched_.size() > 4096) watched_.clear();
    watched_[std::move(key)] = structure;
    return Watched::Now;
  }

 private:
  static constexpr uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
  // A folder on the way matters by its entries' coming, going and attributes, not by what is
  // written into files there (a watched file reports that itself): a busy folder such as /tmp
  // would otherwise fill the queue with every write of every program.
  static constexpr uint32_t kFolderMask = kMask & ~(IN_MODIFY | IN_CLOSE_WRITE);
  // What may change which file a path names, beside what changes a file's content.
  static constexpr uint32_t kEntryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  static constexpr uint32_t kStructure =
      kEntryChanges | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW;

  struct Filter {
    bool anyEntry = false;                  // every entry's coming and going counts
    std::unordered_set<std::string> names;  // entries whose every change counts
  };

  DiskWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

  bool Add(const char* path, const std::string& name, bool anyEntry) {
    // IN_MASK_ADD: a folder watched before keeps what it was watched for.
    const uint32_t mask = name.empty() && !anyEntry ? kMask : kFolderMask;  // the file itself, or a folder
    const int wd = ::inotify_add_watch(fd_, path, mask | IN_MASK_ADD);
    if (wd < 0) return false;
    Filter& f = filters_[wd];
    f.anyEntry = f.anyEntry || anyEntry;
    if (!name.empty()) f.names.insert(name);
    return true;
  }

  void Drain() {
    alignas(inotify_event) char buffer[16384];
    while (fd_ >= 0) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        // The queue cannot be read: from now on nothing is trusted.
        ::close(fd_);
        fd_ = -1;
        return;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (!Concerns(*e)) continue;
        ++generation_;
        if (e->mask & kStructure) ++structure_;
      }
    }
  }

  bool Concerns(const inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) return true;
    auto it = filters_.find(e.wd);
    if (it == filters_.end()) return false;
    if (e.mask & IN_IGNORED) {
      filters_.erase(it);
      return true;  // no longer watched
    }
    if (e.len == 0) return true;  // the watched folder or file itself
    const Filter& f = it->second;
    return (f.anyEntry && (e.mask & kEntryChanges)) || f.names.count(e.name) != 0;
  }

  std::mutex mutex_;
  int fd_;
  uint64_t generation_ = 1;
  uint64_t structure_ = 1;                             // moves on when a path may name another file
  std::unordered_map<int, Filter> filters_;            // by watch
  std::unordered_map<std::string, uint64_t> watched_;  // paths watched, as of which structure
};

// A host's remembered answers: its resolutions by name, its pictures by path.
struct QuickAnswers {
  struct Resolution {
    std::string root;  // the project folder it was made in
    std::string path;
    std::string* recorded;  // the host's record of the name the path was resolved from
    uint64_t generation;
  };
  struct Loaded {
    std::shared_ptr<HostPicture> picture;
    uint64_t generation;
  };
  static constexpr size_t kMaxEntries = 1024;
  static constexpr qint64 kMaxBytes = qint64{64} << 20;  // beyond it, the picture cache's budget rules

  std::unordered_map<std::string, Resolution> resolutions;
  std::unordered_map<std::string, Loaded> pictures;
  qint64 pictureBytes = 0;

  void Keep(const std::string& path, std::shared_ptr<HostPicture> picture, uint64_t generation) {
    if (pictures.size() >= kMaxEntries || pictureBytes > kMaxBytes) {
      pictures.clear();
      pictureBytes = 0;
    }
    auto [it, added] = pictures.try_emplace(path);
    if (!added) pictureBytes -= it->second.picture->image()->sizeInBytes();
    pictureBytes += picture->image()->sizeInBytes();
    it->second = {std::move(picture), generation};
  }
};

// The screen service holds a host's answers; the toolkit finds them by its
// state. Never destroyed: a host may outlive the statics of this file.
struct AnswersByHost {
  std::mutex mutex;
  std::unordered_map<const HostState*, QuickAnswers*> map;
};
AnswersByHost& Registry() {
  static auto* registry = new AnswersByHost;
  return *registry;
}

QuickAnswers* AnswersOf(const HostState& state) {
  AnswersByHost& r = Registry();
  std::lock_guard lock(r.mutex);
  auto it = r.map.find(&state);
  return it == r.map.end() ? nullptr : it->second;
}

class HostRuntime final : public HmiRuntime {
 public:
  explicit HostRuntime(HostState& state) : state_(state) {}

  void WriteVariable(const std::string& name, const Variant& value, int32_t& out) override {
    state_.faults.Check("write", name);
    if (state_.log.on()) {
      state_.log.Add("write", {{"name", Variant::Text(name)}, {"value", value}});
    }
    state_.Assign(name, value, false);
    if (state_.options.variableWritten) state_.options.variableWritten(name, value);
    out = 0;
  }

  // With nothing planned and the log off (a headless run, the benchmarks) a read
  // is a count and a look-up; the checked and logged path is out of line, so
  // this one stays a small function (the status cycle reads many each run).
  void ReadVariable(const std::string& name, Variant& value) override {
    if (state_.faults.Armed() || state_.log.on()) [[unlikely]]
      return ReadWatched(name, value);
    state_.faults.Count();
    value = state_.store.Read(name);
    state_.reach.Read(name);
  }

 private:
  [[gnu::noinline]] void ReadWatched(const std::string& name, Variant& value) {
    state_.faults.Check("read", name);
    if (state_.log.on()) state_.log.Add(std::string_view("read"), {{"name", std::string_view(name)}});
    value = state_.store.Read(name);
    state_.reach.Read(name);
  }

  HostState& state_;
};

class HostScreens final : public ScreenService {
 public:
  explicit HostScreens(HostState& state) : state_(state) {
    AnswersByHost& r = Registry();
    std::lock_guard lock(r.mutex);
    r.map[&state_] = &answers_;
  }
  ~HostScreens() override {
    AnswersByHost& r = Registry();
    std::lock_guard lock(r.mutex);
    auto it = r.map.find(&state_);
    if (it != r.map.end() && it->second == &answers_) r.map.erase(it);
  }

  void ShowScreen(int32_t screen) override {
    ++state_.screenRequests;
    state_.faults.Check("showscreen", Number(screen).view());
    if (state_.log.on()) state_.log.Add("screen", {{"number", Variant::Long(screen)}});
    state_.lastScreen = screen;
    if (state_.options.screenShown) state_.options.screenShown(screen);
  }

  // As ReadVariable: the quick path for nothing planned and the log off (five calls a status cycle).
  bool GetScreenCounts(int32_t screen, int32_t mode, int32_t& first, int32_t& second) override {
    if (state_.faults.Armed() || state_.log.on()) [[unlikely]]
      return CountsWatched(screen, mode, first, second);
    state_.faults.Count();
    return Counts(screen, mode, first, second);
  }

  std::string ResolveProjectPath(const std::string& name) override {
    state_.faults.Check("resolve", name);
    const fs::path& root = state_.options.project;
    DiskWatch& watch = DiskWatch::Instance();
    if (auto it = answers_.resolutions.find(name); it != answers_.resolutions.end()) {
      QuickAnswers::Resolution& r = it->second;
      if (r.root == root.native() && r.generation == watch.Generation()) {
        if (*r.recorded != name) *r.recorded = name;
        return r.path;
      }
      answers_.resolutions.erase(it);
    }
    const uint64_t generation = watch.Generation();
    std::string path = ResolveInProject(root, name).string();
    std::string& recorded = state_.resolvedNames[path];
    recorded = name;
    Remember(root, name, path, recorded, generation);
    return path;
  }

 private:
  bool Counts(int32_t screen, int32_t mode, int32_t& first, int32_t& second) const {
    const ScreenCounts* kept = state_.counts.Find(screen, mode);
    first = kept ? kept->first : 0;
    second = kept ? kept->second : 0;
    return kept && kept->present;
  }
  [[gnu::noinline]] bool CountsWatched(int32_t screen, int32_t mode, int32_t& first, int32_t& second) {
    state_.faults.CheckNumbers("counts", screen, mode);
    if (state_.log.on()) {
      const Variant s = Variant::Long(screen), m = Variant::Long(mode);
      state_.log.Add(std::string_view("counts"), {{"screen", s}, {"mode", m}});
    }
    return Counts(screen, mode, first, second);
  }

  // Keeps the answer while what it rests on is watched. Watches put in place
  // only now missed what changed before: then it is resolved once more.
  void Remember(const fs::path& root, const std::string& name, const std::string& path, std::string& recorded,
                uint64_t generation) {
    std::error_code ec;
    fs::path base = fs::absolute(root, ec).lexically_normal();
    if (ec || generation == 0) return;
    if (!base.has_filename()) base = base.parent_path();
    const fs::path file(path);
    if (!fs::is_regular_file(file, ec)) return;
    DiskWatch& watch = DiskWatch::Instance();
    switch (watch.Watch(file, &base)) {
      case DiskWatch::Watched::No: return;
      case DiskWatch::Watched::Already: break;
      case DiskWatch::Watched::Now:
        generation = watch.Generation();
        try {
          if (generation == 0 || ResolveInProject(root, name).native() != path) return;
        } catch (const Fault&) {
          return;  // changed meanwhile: the next call resolves afresh
        }
        break;
    }
    if (answers_.resolutions.size() >= QuickAnswers::kMaxEntries) answers_.resolutions.clear();
    answers_.resolutions[name] = {root.native(), path, &recorded, generation};
  }

  HostState& state_;
  QuickAnswers answers_;
};

class HostReporter final : public ErrorReporter {
 public:
  explicit HostReporter(HostState& state) : state_(state) {}

  void ErrMessage(double& number, std::string& description, std::string& source, std::string& procedure,
                  bool first) override {
    if (state_.log.on()) {
      state_.log.Add("report", {{"number", Variant::Double(number)},
                                {"description", Variant::Text(description)},
                                {"source", Variant::Text(source)},
                                {"procedure", Variant::Text(procedure)},
                                {"first", Variant::Bool(first)}});
    }
    // A project that reports steadily must not grow the host without end:
    // memory keeps the latest reports, the log file every one.
    constexpr size_t kKept = 1000;
    if (state_.reports.size() >= kKept)
      state_.reports.erase(state_.reports.begin(), state_.reports.begin() + kKept / 2);
    state_.reports.push_back({state_.now, number, description, source, procedure, first});
    ++state_.reportCount;
    if (!state_.options.reporterLog.empty()) WriteLine(state_.reports.back());
  }

  void CloseMe() override {
    if (state_.log.on()) state_.log.Add("closeme", {});
    state_.reporterFile.reset();
  }

 private:
  // One JSON object a line: descriptions may hold any character.
  void WriteLine(const ReportRecord& r) {
    if (!state_.reporterFile) {
      const bool append = state_.reporterFileOpened;
      const auto& file = state_.options.reporterLog;
      state_.reporterFileOpened = true;
      try {
        if (state_.options.openLog) {
          state_.reporterFile = state_.options.openLog(file, append);
        } else {
          state_.reporterFile = std::make_unique<std::ofstream>(
              file, std::ios::out | (append ? std::ios::app : std::ios::trunc));
        }
      } catch (const std::exception&) {
        state_.reporterFile.reset();
      }
      if (!state_.reporterFile || !*state_.reporterFile) {
        state_.reporterFile.reset();
        throw Fault(kFileNotFound, "Cannot open " + file.string(), "ErrorReporter");
      }
    }
    std::ostream& f = *state_.reporterFile;
    nlohmann::json line = {{"time_ms", r.timeMs}, {"number", r.number},       {"description", r.description},
                           {"source", r.source},  {"procedure", r.procedure}, {"first", r.first}};
    f << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    f.flush();
  }

  HostState& state_;
};

}  // namespace

DiskStep::DiskStep() {
  ++tStepDepth;
}

DiskStep::~DiskStep() {
  if (--tStepDepth == 0) tStepRead = false;
}

std::string ControlLibraryFile() {
  // The design table lives in the library's own data, so its address names the
  // library even where the executable holds a stub for the function itself.
  Dl_info info{};
  if (dladdr(MainPictureDesign().data(), &info) == 0 || !info.dli_fname || !*info.dli_fname) {
    throw Fault(kFileNotFound, "The control library's file is unknown", "Toolkit");
  }
  std::error_code ec;
  std::filesystem::path file = std::filesystem::weakly_canonical(info.dli_fname, ec);
  return ec ? std::string(info.dli_fname) : file.string();
}

void HostToolkit::MessageBox(const std::string& text) {
  ++state_.messageBoxes;
  if (state_.log.on()) state_.log.Add("message", {{"text", Variant::Text(text)}});
  if (state_.options.messageBox) state_.options.messageBox(text);
}

std::string HostToolkit::LibraryFileName() {
  if (state_.options.libraryFileName) return *state_.options.libraryFileName;
  return ControlLibraryFile();
}

PictureRef HostToolkit::LoadPicture(const std::string& path) {
  auto it = state_.resolvedNames.find(path);
  const std::string& name = it != state_.resolvedNames.end() ? it->second : path;
  state_.faults.CheckEither("picture", name, BareFileName(name));
  ++state_.pictureLoads;
  QuickAnswers* answers = AnswersOf(state_);
  DiskWatch& watch = DiskWatch::Instance();
  if (answers) {
    // Unchanged on disk: the picture handed out last time, as it was.
    if (auto known = answers->pictures.find(path); known != answers->pictures.end()) {
      QuickAnswers::Loaded& l = known->second;
      if (l.generation == watch.Generation()) {
        if (l.picture->name() != name)
          l.picture = std::make_shared<HostPicture>(l.picture->image(), name, path);
        if (state_.log.on()) {
          const Variant loaded = Variant::Bool(true);
          state_.log.Add(
              std::string_view("picture"),
              {{"name", std::string_view(name)}, {"path", std::string_view(path)}, {"loaded", loaded}});
        }
        return l.picture;
      }
      answers->pictureBytes -= l.picture->image()->sizeInBytes();
      answers->pictures.erase(known);
    }
  }
  const uint64_t generation = watch.Generation();
  std::shared_ptr<const QImage> image;
  try {
    image = state_.pictures.Load(path);
  } catch (...) {
    if (state_.log.on()) {
      state_.log.Add(
          "picture",
          {{"name", Variant::Text(name)}, {"path", Variant::Text(path)}, {"loaded", Variant::Bool(false)}});
    }
    throw;
  }
  if (state_.log.on()) {
    state_.log.Add(
        "picture",
        {{"name", Variant::Text(name)}, {"path", Variant::Text(path)}, {"loaded", Variant::Bool(true)}});
  }
  auto picture = std::make_shared<HostPicture>(image, name, path);
  if (answers && generation != 0) {
    // Watches put in place only now missed what changed before: then it is
    // loaded once more (from the cache, unless the file changed meanwhile).
    switch (watch.Watch(fs::path(path), nullptr)) {
      case DiskWatch::Watched::No: break;
      case DiskWatch::Watched::Already: answers->Keep(path, picture, generation); break;
      case DiskWatch::Watched::Now:
        try {
          const uint64_t now = watch.Generation();
          if (now != 0 && state_.pictures.Load(path) == image) answers->Keep(path, picture, now);
        } catch (const Fault&) {
          // changed meanwhile: the next load finds out
        }
        break;
    }
  }
  return picture;
}

uint32_t HostToolkit::GetPrivateProfileInt(const std::string& section, const std::string& entry,
                                           int32_t defaultValue, const std::string& file) {
  return ProfileInt(section, entry, defaultValue, file);
}

uint32_t HostToolkit::GetPrivateProfileString(const std::string& section, const std::string& entry,
                                              const std::string& defaultValue, std::string& buffer,
                                              uint32_t size, const std::string& file) {
  return ProfileString(section, entry, defaultValue, buffer, size, file);
}

std::unique_ptr<HmiRuntime> HostToolkit::CreateHmiRuntime() {
  state_.faults.Check("runtime");
  return std::make_unique<HostRuntime>(state_);
}

std::unique_ptr<ScreenService> HostToolkit::CreateScreenService() {
  state_.faults.Check("screenservice");
  return std::make_unique<HostScreens>(state_);
}

std::unique_ptr<ErrorReporter> HostToolkit::CreateErrorReporter() {
  state_.faults.Check("reporter");
  return std::make_unique<HostReporter>(state_);
}

}  // namespace q42::host
