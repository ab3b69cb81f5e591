// The host runtime: implements every platform interface for real on top of
// an HMI project folder, creates the control from its design and raises its
// events. Scripts, the panel and the tests all run the control through this.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/FaultPlan.h"
#include "host/LogView.h"
#include "platform/Elements.h"
#include "platform/Variant.h"

namespace q42 {
class MainPicture;
struct Module;
}  // namespace q42

namespace q42::host {

class Model;
class SiteModel;
class TextTable;

struct HostOptions {
  std::filesystem::path project;  // the HMI project folder
  float twipsPerPixelX = 15;
  float twipsPerPixelY = 15;
  std::optional<std::string> libraryFileName;  // what the control sees as its library file
  std::string language;                        // empty: the project's setting
  std::filesystem::path reporterLog;           // the error reporter's log file; empty: none
  // Opens the log file (the command's output-file rule); unset: a plain file stream.
  std::function<std::unique_ptr<std::ostream>(const std::filesystem::path&, bool append)> openLog;
  // Called for every message box after it is logged; headless: nothing (acknowledged at once).
  std::function<void(const std::string& text)> messageBox;
  // Called on every ShowScreen after it is logged.
  std::function<void(int32_t screen)> screenShown;
  // Called after the control wrote a variable (a link sends it on to the machine).
  std::function<void(const std::string& name, const Variant& value)> variableWritten;
  int64_t blinkPeriodMs = 500;  // the blink clock: state 1, 0, 1, 0, ...
};

// How current a variable's value is, as its link reports it; a variable no
// link feeds is current. The reasons a value is not current:
enum class Quality : uint8_t {
  Current,
  NeverReceived,  // nothing came for it since the panel started
  LinkLost,       // the connection is gone; the value is the last one received
  BadPayload,     // its last payload could not be taken (the value before it is kept)
  Refused,        // the controller refuses its address
  TooOld,         // older than its channel allows
  Unconfirmed,    // the link is back, but no value came for it on the new connection yet
};
// "current", "never_received", "link_lost", "bad_payload", "refused", "too_old", "unconfirmed".
const char* QualityName(Quality q);

struct ElementState {
  std::string name;  // "WarnungQ42(1)"
  ElementKind kind;
  // Left, Top, Width, Height, Visible and the kind's properties, by their
  // state-document names; pictures as their project-relative name or Null.
  std::vector<std::pair<std::string, Variant>> properties;
  // Set when a variable that is not current reached the element: the first such one's quality.
  std::optional<Quality> quality;
};

// One report the error reporter received, kept for the on-screen display.
struct ReportRecord {
  int64_t timeMs = 0;  // simulated time of the report
  double number = 0;
  std::string description;
  std::string source;
  std::string procedure;
  bool first = false;
};

struct FooterKeyState {
  bool active = false;
  std::string picture;  // as given
  int32_t screen = 0;
  int32_t color = 0;
};

class Host {
 public:
  explicit Host(HostOptions options);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host();

  // Variables. Setting declares a new name; after Create, a value different
  // from the present one raises Change on every bound server, in creation order.
  void SetVariable(const std::string& name, const Variant& value);
  std::optional<Variant> Variable(const std::string& name) const;
  std::vector<std::pair<std::string, Variant>> Variables() const;  // sorted by name
  // Calls `call` with the new value after every change of the variable, whoever
  // set it (a link, the simulator, a script, the control), after its servers had
  // their Change. Returns an id for Unwatch. A watcher may set variables but not
  // watch or unwatch from inside the call.
  uint64_t Watch(const std::string& name, std::function<void(const Variant&)> call);
  void Unwatch(uint64_t id);
  // Whether a change of the variable does something at once: a server of the
  // created control is bound to it, or someone watches it. Other variables are
  // only read (the control's cycle reads them on its timer).
  bool ActsOnChange(const std::string& name) const;
  // Expires when the host goes: a watcher that may outlive it checks this before it unwatches.
  std::weak_ptr<const void> Lifetime() const;
  // Change events raised on variable servers so far (a link raises none for values that did not change).
  uint64_t ChangesRaised() const;
  // The stored value itself, no copy, no log, no fault plan; null when undeclared.
  const Variant* PeekVariable(const std::string& name) const;

  // What a link reports of a variable it feeds. From the first report on, the
  // host watches which elements each variable's value reaches (what the control
  // sets while it handles the variable's Change, or after it read the variable),
  // and repaints those whose quality changed.
  void SetQuality(const std::string& name, Quality q);
  Quality QualityOf(const std::string& name) const;  // Current for a variable no link feeds
  // The quality an element is drawn with: the first not-current one among the
  // variables that reached it; nullopt when all are current. Null model: nullopt.
  std::optional<Quality> ElementQuality(const Model* element) const;
  // The variables that reached an element, in the order they first did.
  std::vector<std::string> ReachedBy(const std::string& element) const;

  // Lifecycle.
  void Create();           // creates the control from its design and raises Initialize
  MainPicture* Control();  // null before Create
  // A further control in the same module (tests of module-wide state).
  MainPicture& CreateExtraControl();
  void Show();
  void Resize(float width, float height);  // proposes an extent, raises Resize
  void Terminate();

  // Events.
  void Tick(int n = 1);  // nothing while the timer is stopped
  void Blink(int16_t state, int n = 1);
  void Advance(int64_t ms);  // ticks and blink events fall due in time order
  int64_t Now() const;       // simulated ms since the host started
  // When the next timer tick or blink event falls due (as Now counts), INT64_MAX for none:
  // until then time passes with nothing to deliver.
  int64_t NextDue() const;
  // Raises Change on a variable server ("Warn_Q42_Server(2)") with `value` or its
  // present value; false when there is no such server.
  bool Change(const std::string& element, const Variant* value);
  void Key(int16_t key);
  // The operator presses footer key `key` (1 to 11): an unavailable key does
  // nothing; an available one raises TasteClick and then shows the screen the
  // key stands for, unless the control asked for a screen itself or the key
  // has none (0 or 10000). Returns whether the key was available.
  bool Press(int16_t key);
  void HeaderPresent();
  void HeaderAbsent();
  void HeaderHighalarm(int16_t a, int16_t b);
  bool Call(const std::string& method);  // false: no such public method
  void SetCounts(int32_t screen, int32_t mode, bool present, int32_t first, int32_t second);

  FaultPlan& Faults();
  LogView Log() const;
  void ClearLog();
  void SetLogging(bool on);  // off: nothing is logged (long runs)

  // State for inspection.
  float ControlWidth() const;
  float ControlHeight() const;
  int32_t ControlBackColor() const;
  std::optional<std::string> ControlPicture() const;
  std::vector<ElementState> Elements() const;         // design order
  std::array<FooterKeyState, 12> FooterKeys() const;  // index 1..11
  std::optional<int32_t> LastScreen() const;
  Module& module();
  // Options may be changed until Create (scripts set twips and library name).
  HostOptions& options();
  // Element rectangles (twips) changed since the last call, for partial repaints.
  std::vector<std::array<float, 4>> TakeDirtyRects();
  // Every report so far, oldest first (the latest is what the screen shows).
  // The latest reports (at most the last 1000; the reporter's log file has every one).
  const std::vector<ReportRecord>& Reports() const;
  uint64_t ReportCount() const;  // every report since the host started
  // Since the host started, logged or not: picture loads (failed ones too) and message boxes.
  uint64_t PictureLoads() const;
  uint64_t MessageBoxes() const;
  // The main control's models for drawing; null before Create.
  const SiteModel* Site() const;
  // The text table of the current language (empty before Create).
  const TextTable& Texts() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace q42::host
