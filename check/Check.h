// `mainpicture check`: finds what is wrong with an HMI project before it
// reaches the machine. The project is read as the control and the host read
// it: the host's profile reads, path resolution, picture decoder and text
// tables, and the control itself run once per panel width for what it makes
// of the settings (its fields, its elements' sizes and fonts).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "check/Problem.h"
#include "platform/Variant.h"

namespace q42::host {
class Host;
}

namespace q42::check {

// The panel widths the control names its pictures by.
inline constexpr int kResolutions[] = {1280, 1024, 800};

struct CheckOptions {
  std::filesystem::path project;
  std::vector<int> resolutions;        // empty: every one of kResolutions
  std::vector<std::string> languages;  // empty: every language file of the project
};

// The project cannot be checked at all (no folder, a width or language it has not).
struct CheckError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The control created and shown on the project at one panel width.
struct PanelRun {
  PanelRun();
  PanelRun(PanelRun&&) noexcept;
  ~PanelRun();
  int resolution = 0;
  std::string res;         // the resolution as the control writes it into picture names
  std::string background;  // the picture the control's showing asked for
  std::unique_ptr<host::Host> host;
};

// The project as the control sees it, shared by every check.
struct Project {
  std::filesystem::path root;
  std::vector<std::string> languages;
  std::vector<PanelRun> runs;  // empty when the control could not run on the project
  // Declared variables with the kind Project.json gives them; false: Project.json did not load.
  bool variablesLoaded = false;
  std::map<std::string, Variant> variables;
  // What start-up made of the settings (from the first run).
  std::string ocxName;
  int auswurfAnzahl = 48;
  int mainPictureStatus = 0;
  int maschinenAnzahl = 0;
  int startMaschine = 0;
  std::vector<std::string> maschinenBez;  // 1 .. min(MaschinenAnzahl, 5)
  bool linienDisplay = false;
  bool mitNavi = false;
  bool hinterDetail = false;

  std::string ControlIni() const { return ocxName + "\\" + ocxName + ".ini"; }
};

// One kind of check.
class Check {
 public:
  virtual ~Check() = default;
  virtual void Run(const Project& project, Findings& out) const = 0;
};

// The pixels an element of a run covers, rounded as the picture is painted; 0 x 0 for no such element.
struct Pixels {
  int width = 0;
  int height = 0;
};
Pixels ElementPixels(host::Host& h, const std::string& element);

// The line a reader's message names ("... at line 7, column 24 ..."); 0 when it names none.
int MentionedLine(const std::string& message);

std::unique_ptr<Check> SettingsCheck();   // Parameter\Program.ini and the control's INI file
std::unique_ptr<Check> PicturesCheck();   // every picture the control or the footer asks for
std::unique_ptr<Check> TextsCheck();      // text keys in every language, and whether they fit
std::unique_ptr<Check> VariablesCheck();  // Project.json: what the control binds, reads and writes
std::unique_ptr<Check> LinkCheck();       // Link.json: what a link refuses, and what it does not feed
std::unique_ptr<Check> AlarmsCheck();     // Alarms.json: what the alarm system refuses

// A machines file of serve: every line serve would not start, as findings of `shownAs`.
void CheckMachinesFile(const std::filesystem::path& file, const std::string& shownAs, Findings& out);

// Reads the project (problems found while reading go to `out`); throws CheckError.
Project ReadProject(const CheckOptions& options, Findings& out);
// Every check on the project.
Findings CheckProject(const CheckOptions& options);

}  // namespace q42::check
