// Reading the project once for every check: the declared variables, and the
// control created and shown at each panel width.
#include <algorithm>
#include <cmath>
#include <regex>
#include <system_error>

#include "check/Check.h"
#include "control/MainPicture.h"
#include "host/Host.h"
#include "host/Models.h"
#include "host/TextTables.h"
#include "platform/Fault.h"

namespace q42::check {

namespace fs = std::filesystem;

// Destroying the owned host needs host::Host as a complete type, which this file includes.
PanelRun::PanelRun() = default;
PanelRun::PanelRun(PanelRun&&) noexcept = default;
PanelRun::~PanelRun() = default;

namespace {

// The host's complaint about Project.json without the file name it starts with.
std::string WithoutFileName(const std::string& description) {
  const std::string prefix = "Project.json: ";
  return description.rfind(prefix, 0) == 0 ? description.substr(prefix.size()) : description;
}

// The width has to be set before Create so that the control starts with it. The log is cleared
// between Create and Show, so the first picture entry read below was drawn by Show; its name
// becomes the background. Without such an entry the background stays empty, and the picture check
// falls back to the bitmap named after the control.
PanelRun RunControl(const fs::path& root, int resolution) {
  PanelRun run;
  run.resolution = resolution;
  run.res = std::to_string(resolution);
  host::HostOptions options;
  options.project = root;
  run.host = std::make_unique<host::Host>(options);
  run.host->SetVariable("parameter<.aufloesung>", Variant::Int(static_cast<int16_t>(resolution)));
  run.host->Create();
  run.host->ClearLog();
  run.host->Show();
  for (const host::LogEntry& e : run.host->Log()) {
    if (e.kind != "picture") continue;
    if (const Variant* name = e.Find("name")) run.background = CStr(*name);
    break;
  }
  return run;
}

}  // namespace

int MentionedLine(const std::string& message) {
  std::smatch at;
  if (!std::regex_search(message, at, std::regex("at line ([0-9]{1,9}), column"))) return 0;
  return std::stoi(at[1]);
}

// The edges are rounded, not the width. At 15 twips per pixel, a box at 20 with width 20 runs from
// pixel 1 to 3 and is 2 wide, where rounding 20 / 15 alone would give 1. An unknown element gives
// an empty size.
Pixels ElementPixels(host::Host& h, const std::string& element) {
  const host::Model* m = h.Site() ? h.Site()->Find(element) : nullptr;
  if (!m) return {};
  const auto& r = m->rect();
  const double tx = h.options().twipsPerPixelX, ty = h.options().twipsPerPixelY;
  const auto px = [](double v) { return static_cast<int>(std::lround(v)); };
  return {px((r[0] + r[2]) / tx) - px(r[0] / tx), px((r[1] + r[3]) / ty) - px(r[1] / ty)};
}

Project ReadProject(const CheckOptions& options, Findings& out) {
  Project p;
  p.root = options.project;
  std::error_code ec;
  if (p.root.empty() || !fs::is_directory(p.root, ec))
    throw CheckError("no project folder " + p.root.string());

  const std::vector<std::string> available = host::TextTable::Languages(p.root);
  p.languages = options.languages.empty() ? available : options.languages;
  for (const std::string& code : p.languages) {
    if (std::find(available.begin(), available.end(), code) == available.end())
      throw CheckError("the project has no language " + code + " (no file Languages/" + code + ".txt)");
  }
  std::vector<int> resolutions = options.resolutions;
  if (resolutions.empty()) resolutions.assign(std::begin(kResolutions), std::end(kResolutions));
  for (int r : resolutions) {
    if (std::find(std::begin(kResolutions), std::end(kResolutions), r) == std::end(kResolutions))
      throw CheckError("no panel width " + std::to_string(r) + ": the control knows 1280, 1024 and 800");
  }

  if (!fs::is_regular_file(p.root / "Project.json", ec)) {
    // The host's resolution ignores case: look the way it does before calling the file missing.
    bool found = false;
    for (const auto& entry : fs::directory_iterator(p.root, ec)) {
      std::string name = entry.path().filename().string();
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      found = found || name == "project.json";
    }
    if (!found)
      out.Problem("Project.json", 0,
                  "missing; no variable is declared, every read and write of the control fails");
  }
  try {
    host::HostOptions options;
    options.project = p.root;
    // This host serves only to read the declared variables, before any control is created;
    // variablesLoaded is set once its constructor has succeeded.
    host::Host declared(options);
    p.variablesLoaded = true;
    for (auto& [name, value] : declared.Variables()) p.variables.emplace(name, value);
  } catch (const Fault& f) {
    const std::string what = WithoutFileName(f.description);
    out.Problem("Project.json", MentionedLine(what), what + "; the panel does not start");
    return p;
  }

  for (int r : resolutions) p.runs.push_back(RunControl(p.root, r));
  // There is at least one run here, since an empty list of widths was replaced by the known ones
  // above. The settings are taken from the first run alone.
  const MainPicture& c = *p.runs.front().host->Control();
  p.ocxName = c.OcxName;
  p.auswurfAnzahl = c.AuswurfAnzahl;
  p.mainPictureStatus = c.MainPictureStatus(1);
  p.maschinenAnzahl = c.MaschinenAnzahl;
  p.startMaschine = c.StartMaschine;
  // The control counts machines from 1, the vector from 0: machine n is at n - 1. With 7 machines,
  // 5 names are read.
  for (int n = 1; n <= std::min<int>(c.MaschinenAnzahl, 5); ++n) p.maschinenBez.push_back(c.MaschinenBez(n));
  p.linienDisplay = c.LinienDisplay;
  p.mitNavi = c.MitNavi;
  p.hinterDetail = c.HinterDetail;
  return p;
}

Findings CheckProject(const CheckOptions& options) {
  Findings out;
  const Project project = ReadProject(options, out);
  std::unique_ptr<Check> checks[] = {SettingsCheck(),  PicturesCheck(), TextsCheck(),
                                     VariablesCheck(), LinkCheck(),     AlarmsCheck()};
  // The checks share the hosts of the project's runs; its const does not extend to them, so a
  // state one check changes is what the next one sees.
  for (const auto& check : checks) check->Run(project, out);
  return out;
}

}  // namespace q42::check
