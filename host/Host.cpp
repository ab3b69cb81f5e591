/*
 * Runs the control in a simulated site and feeds it variables, events and time. The constructor
 * loads Project.json into the shared HostState; Create then builds the main instance, whose models
 * reach that state through the pointers of Services. From there SetVariable goes through
 * HostState::Assign to the servers and watchers, while Advance moves a virtual clock and fires
 * timers and blinks in order of their due times. Show, Resize, Terminate and Call throw before
 * Create; ticks, blinks, keys and header events do nothing then.
 */
#include "host/Host.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "control/Design.h"
#include "control/MainPicture.h"
#include "host/HostState.h"
#include "host/HostToolkit.h"
#include "host/JsonDepth.h"
#include "host/Models.h"
#include "host/Printable.h"
#include "host/ProjectPaths.h"
#include "services/MGlobal.h"

namespace q42::host {

// --- shared state ---

void HostState::Assign(const std::string& name, const Variant& value, bool declare) {
  // The store reports through `entry` where the value landed and answers whether there is a change
  // to announce; without one nobody is called.
  VariableStore::Entry* entry = nullptr;
  const bool changed = declare ? store.Put(name, value, &entry) : store.Assign(name, value, &entry);
  if (!changed || (!created && watchers.empty())) return;
  // Every server gets the value as it was set, even when a handler before it
  // sets the variable again.
  const Variant v = entry->value;
  if (created) {
    const double date = Date();
    // Names the variable being delivered for as long as its handlers run. A handler may set
    // another variable and enter here again, so the previous name is put back on both the normal
    // and the throwing path.
    const std::string* previous = reach.Enter(&name);
    try {
      for (size_t i = 0; i < entry->servers.size(); ++i) {
        ++changesRaised;
        entry->servers[i]->RaiseChange(v, date);
      }
    } catch (...) {
      reach.Leave(previous);
      throw;
    }
    reach.Leave(previous);
  }
  // Watchers run after the servers, and not at all when a server's handler throws.
  if (watchers.empty()) return;
  const auto it = watchers.find(name);
  if (it == watchers.end()) return;
  // By index: a watcher may set variables, never add or remove watchers.
  for (size_t i = 0; i < it->second.size(); ++i) it->second[i].call(v);
}

const Variant* LogEntry::Find(std::string_view field) const {
  for (const auto& [name, value] : fields) {
    if (name == field) return &value;
  }
  return nullptr;
}

// --- the project file ---

namespace {

[[noreturn]] void BadProject(const std::string& what) {
  throw Fault(kInvalidCall, "Project.json: " + what, "Host");
}

Variant::Kind KindByName(const std::string& name) {
  // Walks the kinds from zero up to Date, so a kind placed after Date would not be found by name.
  for (int k = 0; k <= static_cast<int>(Variant::Kind::Date); ++k) {
    const auto kind = static_cast<Variant::Kind>(k);
    if (name == Variant::KindName(kind)) return kind;
  }
  BadProject("unknown variable type '" + name + "'");
}

constexpr uintmax_t kMaxProjectBytes = uintmax_t{64} << 20;

// A whole JSON number as a signed 64-bit value; nothing for a number beyond
// it (an unsigned one above INT64_MAX must not wrap round to a negative one).
std::optional<int64_t> WholeNumber(const nlohmann::json& j) {
  if (j.is_number_unsigned()) {
    const auto u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  return j.get<int64_t>();
}

// A JSON value as a variant of the declared kind, by the variant rules.
Variant ProjectValue(const std::string& var, Variant::Kind kind, const nlohmann::json& j) {
  Variant given;
  if (j.is_null())
    given = Variant::Null();
  else if (j.is_boolean())
    given = Variant::Bool(j.get<bool>());
  else if (j.is_number_integer()) {
    const std::optional<int64_t> n = WholeNumber(j);
    // A whole number beyond a Long is passed on as a Double: 3000000000 becomes 3e9, and
    // ConvertToKind then judges whether the declared kind can take it.
    if (!n || *n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max()) {
      given = Variant::Double(n ? static_cast<double>(*n) : j.get<double>());
    } else {
      given = Variant::Long(static_cast<int32_t>(*n));
    }
  } else if (j.is_number())
    given = Variant::Double(j.get<double>());
  else if (j.is_string())
    given = Variant::Text(j.get<std::string>());
  else
    BadProject("variable '" + var + "' has a value of no variable type");
  try {
    return ConvertToKind(given, kind);
  } catch (const Fault& f) {
    BadProject("variable '" + var + "' of type " + Variant::KindName(kind) + ": value " +
               j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ": " + f.description);
  }
  return given;
}

// A value without a declared type keeps the kind JSON gives it.
Variant::Kind InferredKind(const nlohmann::json& j) {
  if (j.is_null()) return Variant::Kind::Null;
  if (j.is_boolean()) return Variant::Kind::Boolean;
  if (j.is_number_integer()) {
    const std::optional<int64_t> n = WholeNumber(j);
    // 12 becomes an Integer, 40000 a Long, since an Integer ends at 32767.
    if (n && *n >= INT16_MIN && *n <= INT16_MAX) return Variant::Kind::Integer;
    return Variant::Kind::Long;
  }
  if (j.is_number()) return Variant::Kind::Double;
  return Variant::Kind::String;
}

// A field of a "counts" entry: a whole number a Long can hold; 0 when absent.
int32_t CountField(const nlohmann::json& entry, const char* field) {
  if (!entry.contains(field)) return 0;
  const nlohmann::json& v = entry.at(field);
  if (v.is_number_integer()) {
    const std::optional<int64_t> n = WholeNumber(v);
    if (n && *n >= std::numeric_limits<int32_t>::min() && *n <= std::numeric_limits<int32_t>::max())
      return static_cast<int32_t>(*n);
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // 3.0 counts as whole and 3.5 does not. The range is tested before the cast because converting
    // a double outside int32_t is undefined.
    if (std::isfinite(d) && d == std::trunc(d) && d >= std::numeric_limits<int32_t>::min() &&
        d <= std::numeric_limits<int32_t>::max())
      return static_cast<int32_t>(d);
  }
  BadProject(std::string("counts: \"") + field + "\" is " +
             v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
             ", not a whole number from -2147483648 to 2147483647");
}

// Fills the store, the counts and the language from Project.json. A project without such a regular
// file is valid and changes nothing; a file that is there but cannot be used ends in BadProject,
// whose Fault leaves the Host constructor, so no host exists with half a project.
void LoadProject(HostState& s) {
  std::filesystem::path file;
  try {
    file = ResolveInProject(s.options.project, "Project.json");
  } catch (const Fault&) {
    return;  // no project folder, or no such file in it
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return;
  // Refuses a large file before it is read; the test on text.size() below covers a size that could
  // not be queried or a file that grew meanwhile.
  const uintmax_t size = std::filesystem::file_size(file, ec);
  if (!ec && size > kMaxProjectBytes)
    BadProject(std::to_string(size) + " bytes, more than " + std::to_string(kMaxProjectBytes >> 20) + " MB");
  std::ifstream in(file, std::ios::binary);
  if (!in) BadProject("cannot be read");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) BadProject("cannot be read");
  if (text.size() > kMaxProjectBytes)
    BadProject("more than " + std::to_string(kMaxProjectBytes >> 20) + " MB");
  // Runs ahead of the parser, so a text it objects to is never parsed.
  if (const std::string deep = JsonTextProblem(text); !deep.empty()) BadProject(deep);
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // "parse error at line L, column C: ...", without the library's tag.
    std::string what = e.what();
    if (const size_t tag = what.find("] "); what.rfind("[json.exception", 0) == 0 && tag != std::string::npos)
      what.erase(0, tag + 2);
    // The parser quotes what it read last: the file's own bytes, of any length and any kind.
    BadProject(PrintableShort(what));
  } catch (const nlohmann::json::out_of_range&) {
    BadProject("a number is out of range (1e999)");
  }
  if (!j.is_object()) BadProject(std::string("not a JSON object but ") + j.type_name());
  // at(), get() and value() throw on a missing field or a wrong type, which the catch below turns
  // into the same kind of Fault as the other problems.
  try {
    if (j.contains("language")) s.projectLanguage = j.at("language").get<std::string>();
    for (const auto& v : j.value("variables", nlohmann::json::array())) {
      const std::string name = v.at("name").get<std::string>();
      nlohmann::json value = v.value("value", nlohmann::json());
      const Variant::Kind kind =
          v.contains("type") ? KindByName(v.at("type").get<std::string>()) : InferredKind(value);
      // A declared type without a value starts at that type's zero.
      if (!v.contains("value"))
        value = kind == Variant::Kind::String ? nlohmann::json("") : nlohmann::json(0);
      // Straight into the store, past Assign, as no control or watcher exists yet.
      s.store.Put(name, ProjectValue(name, kind, value));
    }
    for (const auto& c : j.value("counts", nlohmann::json::array())) {
      if (!c.contains("screen")) BadProject("counts: an entry without \"screen\"");
      // Keyed by screen and mode, so a later entry for the same pair replaces the earlier one. A
      // missing mode, first or second counts as 0 and a missing `present` as true.
      s.counts[{CountField(c, "screen"), CountField(c, "mode")}] = {
          c.value("present", true), CountField(c, "first"), CountField(c, "second")};
    }
  } catch (const nlohmann::json::exception& e) {
    BadProject(e.what());
  }
}

bool SameMethod(std::string_view a, std::string_view b) {
  // The length test has to come first, because std::equal reads as many characters of b as a has.
  // tolower needs the cast, being undefined for most negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// --- the host ---

struct Host::Impl {
  explicit Impl(HostOptions options) : state(std::move(options)) {}

  struct Instance {
    std::unique_ptr<SiteModel> site;
    std::unique_ptr<MainPicture> control;
  };

  // Declared in the order they are built: instances go first at teardown,
  // while the module and the state they use still exist.
  HostState state;
  HostToolkit toolkit{state};
  Module module{toolkit};
  // Held by pointer so that an Instance keeps its address while the vector grows; `main` and the
  // references from NewInstance depend on it.
  std::vector<std::unique_ptr<Instance>> instances;  // creation order
  Instance* main = nullptr;                          // the one Create made

  // Only its existence matters: Lifetime hands out weak pointers to it, which expire once the host
  // is gone.
  std::shared_ptr<const void> lifetime = std::make_shared<int>(0);
  int64_t nextBlink = TimerModel::kNever;
  // The value of the next timed blink: 1 first, then 0 and 1 in turn.
  int16_t blinkState = 1;

  ModelServices Services() {
    return {&state.faults, &state.log, &state.texts, &state.now, &state.store, &state.reach};
  }

  Instance& Main() {
    if (!main) throw Fault(kObjectMissing, "The control has not been created", "Host");
    return *main;
  }
  const SiteModel* MainSite() const { return main ? main->site.get() : nullptr; }
  HeaderModel* MainHeader() const { return main ? main->site->header() : nullptr; }

  Instance& NewInstance() {
    // The site stays even when the control fails to build: the store holds
    // its servers from the moment they were created.
    Instance& inst = *instances.emplace_back(std::make_unique<Instance>());
    inst.site = std::make_unique<SiteModel>(Services(), kDesignWidth, kDesignHeight);
    // Faults pass unchanged and other standard exceptions become a Fault, so callers have one type
    // to catch. After a throw the site stays in `instances`, but Create leaves `main` unset, so
    // the control counts as missing.
    try {
      inst.control = std::make_unique<MainPicture>(module, *inst.site);
    } catch (const Fault&) {
      throw;
    } catch (const std::exception& e) {
      throw Fault(kInternalError, e.what(), "Host");
    }
    return inst;
  }

  void DeliverBlink(int16_t s) {
    for (size_t i = 0; i < instances.size(); ++i) {
      for (VarServerModel* server : instances[i]->site->blinkServers()) server->RaiseBlink(s);
    }
  }
};

Host::Host(HostOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  LoadProject(impl_->state);
}

Host::~Host() = default;

void Host::SetVariable(const std::string& name, const Variant& value) {
  DiskStep step;
  impl_->state.Assign(name, value, true);
}

uint64_t Host::Watch(const std::string& name, std::function<void(const Variant&)> call) {
  // One counter serves all names, which is why Unwatch needs nothing but the id.
  const uint64_t id = impl_->state.nextWatcher++;
  impl_->state.watchers[name].push_back({id, std::move(call)});
  return id;
}

std::weak_ptr<const void> Host::Lifetime() const {
  return impl_->lifetime;
}

bool Host::ActsOnChange(const std::string& name) const {
  const HostState& s = impl_->state;
  // Mirrors the tests in Assign: servers hear changes only once the control is created, watchers
  // at any time.
  return (s.created && s.store.Bound(name)) || s.watchers.contains(name);
}

void Host::Unwatch(uint64_t id) {
  auto& all = impl_->state.watchers;
  for (auto it = all.begin(); it != all.end();) {
    std::erase_if(it->second, [id](const HostState::Watcher& w) { return w.id == id; });
    // A name left without watchers is erased, as ActsOnChange looks only for the name and Assign
    // skips its work when the map is empty.
    it = it->second.empty() ? all.erase(it) : std::next(it);
  }
}

uint64_t Host::ChangesRaised() const {
  return impl_->state.changesRaised;
}

std::optional<Variant> Host::Variable(const std::string& name) const {
  const Variant* v = impl_->state.store.Find(name);
  if (!v) return std::nullopt;
  return *v;
}

const Variant* Host::PeekVariable(const std::string& name) const {
  return impl_->state.store.Find(name);
}

std::vector<std::pair<std::string, Variant>> Host::Variables() const {
  return impl_->state.store.Sorted();
}

void Host::Create() {
  Impl& h = *impl_;
  if (h.main) throw Fault(kInvalidCall, "The control exists already", "Host");
  HostState& s = h.state;
  const std::string language = !s.options.language.empty()  ? s.options.language
                               : !s.projectLanguage.empty() ? s.projectLanguage
                                                            : "de";
  // The texts are loaded before the control is built, so they are in place when its services point
  // to them.
  s.texts = TextTable::Load(s.options.project, language);
  DiskStep step;
  h.main = &h.NewInstance();
  // Controls made before this one start their clocks now, with the events.
  for (const auto& inst : h.instances) {
    for (TimerModel* t : inst->site->timers()) t->Restart();
  }
  // Set between building and initialising: changes made through Assign while the control is built
  // reach no server, those from UserControl_Initialize do.
  s.created = true;
  // The first blink comes a full period from now; a period of 0 or less leaves nextBlink at
  // kNever.
  if (s.options.blinkPeriodMs > 0) h.nextBlink = s.now + s.options.blinkPeriodMs;
  s.reach.Declare(*h.main->site);
  h.main->control->UserControl_Initialize();
}

MainPicture* Host::Control() {
  return impl_->main ? impl_->main->control.get() : nullptr;
}

// Before Create it makes a control for inspection only: no events reach it until Create.
MainPicture& Host::CreateExtraControl() {
  return *impl_->NewInstance().control;
}

void Host::Show() {
  DiskStep step;
  impl_->Main().control->UserControl_Show();
}

void Host::Resize(float width, float height) {
  Impl::Instance& main = impl_->Main();
  DiskStep step;
  main.site->container().Propose(width, height);
  main.control->UserControl_Resize();
}

void Host::Terminate() {
  DiskStep step;
  impl_->Main().control->UserControl_Terminate();
}

// Events before Create reach nothing: there is no control to receive them.
void Host::Tick(int n) {
  if (!impl_->main) return;
  TimerModel* timer = impl_->main->site->timer();
  // Asked again before each tick, because a handler may stop the timer; the remaining ticks are
  // then dropped. The host's clock is not moved here.
  for (int i = 0; i < n && timer && timer->running(); ++i) {
    DiskStep step;
    timer->Fire();
  }
}

void Host::Blink(int16_t state, int n) {
  // Blinks by hand leave blinkState and nextBlink alone, so the timed rhythm of Advance goes on
  // undisturbed.
  if (!impl_->state.created) return;
  for (int i = 0; i < n; ++i) {
    DiskStep step;
    impl_->DeliverBlink(state);
  }
}

void Host::Advance(int64_t ms) {
  Impl& h = *impl_;
  if (ms < 0) throw Fault(kInvalidCall, "Time does not run backwards", "Host");
  const int64_t end = h.state.now + ms;
  // One step however long: the run command advances 100 ms a step, a script as far as it says.
  DiskStep step;
  // Before Create the loop is skipped and only the clock moves. Afterwards each turn searches the
  // timers afresh, since a handler may start or stop one.
  while (h.state.created) {
    // The earliest due timer, the first created on a tie; a tick goes before a
    // blink that falls due at the same moment.
    TimerModel* timer = nullptr;
    for (const auto& inst : h.instances) {
      for (TimerModel* t : inst->site->timers()) {
        if (t->due() != TimerModel::kNever && (!timer || t->due() < timer->due())) timer = t;
      }
    }
    const int64_t tickAt = timer ? timer->due() : TimerModel::kNever;
    const int64_t next = std::min(tickAt, h.nextBlink);
    // Events due exactly at `end` still run. With a blink period of 500, Advance(1000) from 0
    // right after Create delivers blinks at 500 and 1000 and leaves the next at 1500.
    if (next > end) break;
    // The clock stands at the event's own due time while its handlers run, not at the end of the
    // whole step.
    h.state.now = next;
    if (tickAt == next) {
      timer->FireDue();
    } else {
      // State and due time move on before delivery, so a handler that throws cannot make the same
      // blink come twice. Adding the period to the old due time keeps the rhythm free of drift.
      const int16_t s = h.blinkState;
      h.blinkState = s ? 0 : 1;
      h.nextBlink += h.state.options.blinkPeriodMs;
      h.DeliverBlink(s);
    }
  }
  h.state.now = end;
}

int64_t Host::NextDue() const {
  const Impl& h = *impl_;
  if (!h.state.created) return TimerModel::kNever;
  // A point on the scale of Now, not a wait; it is kNever while nothing is due.
  int64_t next = h.nextBlink;
  for (const auto& inst : h.instances)
    for (const TimerModel* t : inst->site->timers()) next = std::min(next, t->due());
  return next;
}

int64_t Host::Now() const {
  return impl_->state.now;
}

// Raises a change event on one element without storing the value. Without `value` it uses the
// variable's present one, or a default Variant if the store has none; false means there is no main
// control or no variable server of that name.
bool Host::Change(const std::string& element, const Variant* value) {
  if (!impl_->main) return false;
  auto* server = dynamic_cast<VarServerModel*>(impl_->main->site->Find(element));
  if (!server) return false;
  Variant v;
  if (value) {
    v = *value;
  } else if (const Variant* present = impl_->state.store.Find(server->variable())) {
    v = *present;
  }
  DiskStep step;
  Reach& reach = impl_->state.reach;
  // A local copy, so the name handed to Enter stays valid until Leave whatever the handler does.
  const std::string variable = server->variable();
  const std::string* previous = reach.Enter(&variable);
  try {
    server->RaiseChange(v, impl_->state.Date());
  } catch (...) {
    reach.Leave(previous);
    throw;
  }
  reach.Leave(previous);
  return true;
}

void Host::Key(int16_t key) {
  if (!impl_->main) return;
  DiskStep step;
  if (FooterModel* f = impl_->main->site->footer()) f->RaiseTasteClick(key);
}

bool Host::Press(int16_t key) {
  if (!impl_->main) return false;
  FooterModel* f = impl_->main->site->footer();
  // The key is checked against 1 to kKeys before it selects an entry. Unlike Key, which raises the
  // click regardless, this refuses an inactive key.
  if (!f || key < 1 || key > FooterModel::kKeys || !f->keys()[static_cast<size_t>(key)].active) return false;
  HostState& state = impl_->state;
  // Shows whether the handler asked for a screen itself; in that case the key's own screen is not
  // opened as well.
  const uint64_t before = state.screenRequests;
  f->RaiseTasteClick(key);
  // Read after the event: the handler may have given the key another screen.
  const int32_t screen = f->keys()[static_cast<size_t>(key)].screen;
  if (state.screenRequests != before || screen <= 0 || screen == FooterModel::kNoScreen) return true;
  state.lastScreen = screen;
  if (state.options.screenShown) state.options.screenShown(screen);
  return true;
}

void Host::HeaderPresent() {
  DiskStep step;
  if (HeaderModel* h = impl_->MainHeader()) h->RaisePresent();
}

void Host::HeaderAbsent() {
  DiskStep step;
  if (HeaderModel* h = impl_->MainHeader()) h->RaiseAbsent();
}

void Host::HeaderHighalarm(int16_t a, int16_t b) {
  DiskStep step;
  if (HeaderModel* h = impl_->MainHeader()) h->RaiseHighalarm(a, b);
}

bool Host::Call(const std::string& method) {
  // Main() throws without a control, so false means only that the name is not one of these three.
  MainPicture& c = *impl_->Main().control;
  DiskStep step;
  if (SameMethod(method, "WarnungSymbolErfassen"))
    c.WarnungSymbolErfassen();
  else if (SameMethod(method, "WarnungSymbolAnzeigen"))
    c.WarnungSymbolAnzeigen();
  else if (SameMethod(method, "TexteDarstellen"))
    c.TexteDarstellen();
  else
    return false;
  return true;
}

void Host::SetCounts(int32_t screen, int32_t mode, bool present, int32_t first, int32_t second) {
  impl_->state.counts[{screen, mode}] = {present, first, second};
}

FaultPlan& Host::Faults() {
  return impl_->state.faults;
}
LogView Host::Log() const {
  return impl_->state.log.entries();
}
void Host::ClearLog() {
  impl_->state.log.Clear();
}
void Host::SetLogging(bool on) {
  impl_->state.log.SetOn(on);
}

float Host::ControlWidth() const {
  const SiteModel* s = impl_->MainSite();
  return s ? s->container().width() : 0;
}

float Host::ControlHeight() const {
  const SiteModel* s = impl_->MainSite();
  return s ? s->container().height() : 0;
}

int32_t Host::ControlBackColor() const {
  const SiteModel* s = impl_->MainSite();
  return s ? s->container().backColor() : 0;
}

std::optional<std::string> Host::ControlPicture() const {
  const SiteModel* s = impl_->MainSite();
  if (!s || !s->container().picture()) return std::nullopt;
  const Variant v = PictureValue(s->container().picture());
  return v.text();
}

std::vector<ElementState> Host::Elements() const {
  std::vector<ElementState> out;
  if (const SiteModel* s = impl_->MainSite()) {
    for (const auto& m : s->models())
      out.push_back({m->name(), m->kind(), m->Properties(), impl_->state.reach.ElementQuality(*m)});
  }
  return out;
}

std::array<FooterKeyState, 12> Host::FooterKeys() const {
  const SiteModel* s = impl_->MainSite();
  if (s && s->footer()) return s->footer()->keys();
  std::array<FooterKeyState, 12> keys;
  for (FooterKeyState& k : keys) k.color = FooterModel::kInitialKeyColor;
  return keys;
}

std::optional<int32_t> Host::LastScreen() const {
  return impl_->state.lastScreen;
}
Module& Host::module() {
  return impl_->module;
}
HostOptions& Host::options() {
  return impl_->state.options;
}

std::vector<std::array<float, 4>> Host::TakeDirtyRects() {
  if (!impl_->main) return {};
  SiteModel& site = *impl_->main->site;
  // Elements newly dimmed are marked first, so that their rectangles are part of the list taken
  // below.
  for (const Model* m : impl_->state.reach.TakeNewlyDimmed())
    if (m->drawn() && m->visible()) site.MarkDirty(m->rect());
  return site.TakeDirty();
}

void Host::SetQuality(const std::string& name, Quality q) {
  std::vector<const Model*> reached;
  // The quality goes to `reach` before the test for a control, so a call made before Create still
  // counts; only the redrawing is left out.
  if (!impl_->state.reach.SetQuality(name, q, reached) || !impl_->main) return;
  SiteModel& site = *impl_->main->site;
  for (const Model* m : reached)
    if (m->drawn() && m->visible()) site.MarkDirty(m->rect());
}

Quality Host::QualityOf(const std::string& name) const {
  return impl_->state.reach.QualityOf(name);
}

std::optional<Quality> Host::ElementQuality(const Model* element) const {
  return element ? impl_->state.reach.ElementQuality(*element) : std::nullopt;
}

std::vector<std::string> Host::ReachedBy(const std::string& element) const {
  const SiteModel* site = impl_->MainSite();
  const Model* m = site ? site->Find(element) : nullptr;
  // Null stands for no control, an unknown element or nothing recorded; the caller gets an empty
  // list for all three and otherwise a copy.
  const std::vector<std::string>* by = m ? impl_->state.reach.ReachedBy(*m) : nullptr;
  return by ? *by : std::vector<std::string>{};
}

const std::vector<ReportRecord>& Host::Reports() const {
  return impl_->state.reports;
}
uint64_t Host::ReportCount() const {
  return impl_->state.reportCount;
}
uint64_t Host::PictureLoads() const {
  return impl_->state.pictureLoads;
}
uint64_t Host::MessageBoxes() const {
  return impl_->state.messageBoxes;
}
const SiteModel* Host::Site() const {
  return impl_->MainSite();
}
const TextTable& Host::Texts() const {
  return impl_->state.texts;
}

}  // namespace q42::host
