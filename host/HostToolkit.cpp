#include "host/HostToolkit.h"

#include <dlfcn.h>

#include <charconv>
#include <filesystem>
#include <nlohmann/json.hpp>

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

std::string BareFileName(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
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
    out = 0;
  }

  void ReadVariable(const std::string& name, Variant& value) override {
    state_.faults.Check("read", name);
    if (state_.log.on()) state_.log.Add("read", {{"name", Variant::Text(name)}});
    value = state_.store.Read(name);
  }

 private:
  HostState& state_;
};

class HostScreens final : public ScreenService {
 public:
  explicit HostScreens(HostState& state) : state_(state) {}

  void ShowScreen(int32_t screen) override {
    state_.faults.Check("showscreen", Number(screen).view());
    if (state_.log.on()) state_.log.Add("screen", {{"number", Variant::Long(screen)}});
    state_.lastScreen = screen;
    if (state_.options.screenShown) state_.options.screenShown(screen);
  }

  bool GetScreenCounts(int32_t screen, int32_t mode, int32_t& first, int32_t& second) override {
    state_.faults.Check("counts", Number(screen).view(), Number(mode).view());
    if (state_.log.on()) {
      state_.log.Add("counts", {{"screen", Variant::Long(screen)}, {"mode", Variant::Long(mode)}});
    }
    ScreenCounts c;
    if (auto it = state_.counts.find({screen, mode}); it != state_.counts.end()) c = it->second;
    first = c.first;
    second = c.second;
    return c.present;
  }

  std::string ResolveProjectPath(const std::string& name) override {
    state_.faults.Check("resolve", name);
    std::string path = ResolveInProject(state_.options.project, name).string();
    state_.resolvedNames[path] = name;
    return path;
  }

 private:
  HostState& state_;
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
    state_.reports.push_back({state_.now, number, description, source, procedure, first});
    if (!state_.options.reporterLog.empty()) WriteLine(state_.reports.back());
  }

  void CloseMe() override {
    if (state_.log.on()) state_.log.Add("closeme", {});
    if (state_.reporterFile.is_open()) state_.reporterFile.close();
  }

 private:
  // One JSON object a line: descriptions may hold any character.
  void WriteLine(const ReportRecord& r) {
    std::ofstream& f = state_.reporterFile;
    if (!f.is_open()) {
      const auto mode = state_.reporterFileOpened ? std::ios::app : std::ios::trunc;
      f.open(state_.options.reporterLog, std::ios::out | mode);
      state_.reporterFileOpened = true;
      if (!f)
        throw Fault(kFileNotFound, "Cannot open " + state_.options.reporterLog.string(), "ErrorReporter");
    }
    nlohmann::json line = {{"time_ms", r.timeMs}, {"number", r.number},       {"description", r.description},
                           {"source", r.source},  {"procedure", r.procedure}, {"first", r.first}};
    f << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    f.flush();
  }

  HostState& state_;
};

}  // namespace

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
  const std::string bare = BareFileName(name);
  state_.faults.CheckEither("picture", name, bare);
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
  return std::make_shared<HostPicture>(std::move(image), name, path);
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
