/*
 * Builds one ordered JSON object out of a running host by walking a table of builder functions,
 * one for each fixed top-level member. StateDocument runs the table in order and puts the link and
 * alarm parts in just before the log, while StateMember runs a single builder picked by name. The
 * builders turn host values into JSON through ValueToJson, so a value looks the same wherever it
 * appears. Nothing is kept here between calls; each document is built afresh.
 */
#include "view/StateDocument.h"

#include <array>
#include <string>
#include <utility>

#include "alarms/AlarmSystem.h"
#include "control/MainPicture.h"
#include "host/Host.h"
#include "host/TextTables.h"
#include "link/Source.h"
#include "platform/Variant.h"
#include "services/MGlobal.h"
#include "view/ValueJson.h"

namespace q42::view {

namespace {

// Alarms that are over, in the state document: the latest, not the whole memory.
constexpr size_t kRecentAlarms = 20;

using Json = nlohmann::ordered_json;

// Members appended in one pass, for names known to be distinct. `object[name] =`
// on an ordered object looks every earlier name up first, which makes tens of
// thousands of variables quadratic.
class ObjectBuilder {
 public:
  // expected is only a capacity hint: more members can be added than it says, as Footer does with
  // the default of 0.
  explicit ObjectBuilder(size_t expected = 0) { Members().reserve(expected); }
  // There is no check for duplicates. A name added twice would stand twice in the written text.
  void Add(std::string name, Json value) { Members().emplace_back(std::move(name), std::move(value)); }
  // Leaves object_ null, so Members() would throw afterwards: call it once, after the last Add.
  Json Take() { return std::move(object_); }

 private:
  // An ordered object is a vector of name and value pairs underneath. Going to that base container
  // reaches the vector's own emplace_back, which does no lookup.
  Json::object_t::Container& Members() { return object_.get_ref<Json::object_t&>(); }
  Json object_ = Json::object();
};

Json Properties(const std::vector<std::pair<std::string, Variant>>& properties) {
  Json out = Json::object();
  // A repeated name keeps its first position and takes the last value.
  for (const auto& [name, value] : properties) out[name] = ValueToJson(value);
  return out;
}

// Absent text becomes null, but present and empty text stays "", so the two can be told apart.
Json Optional(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json Control(q42::host::Host& host) {
  // Wrapping the sizes as Single gives them the shortest form: 0.8 is written as 0.8, where a
  // plain float would be widened to 0.800000011920929.
  return {
      {"Width", ValueToJson(Variant::Single(host.ControlWidth()))},
      {"Height", ValueToJson(Variant::Single(host.ControlHeight()))},
      {"BackColor", host.ControlBackColor()},
      {"Picture", Optional(host.ControlPicture())},
  };
}

Json Elements(q42::host::Host& host) {
  Json out = Json::object();
  for (const auto& e : host.Elements()) {
    // The quality is added after these and would replace a property of the same name.
    Json element = Properties(e.properties);
    // Only for an element a value reached that is not current: documents of a simulated run stay as they
    // were.
    if (e.quality) element["quality"] = host::QualityName(*e.quality);
    out[e.name] = std::move(element);
  }
  return out;
}

Json State(q42::host::Host& host) {
  Json state = Json::object();
  // Without a control the member is an empty object, not null.
  if (MainPicture* control = host.Control()) {
    for (const auto& field : control->Fields()) {
      // The field's own flag decides the form, not the number of values: an array with one value
      // or none is still written as an array.
      if (field.isArray) {
        Json items = Json::array();
        for (const Variant& v : field.values) items.push_back(ValueToJson(v));
        state[field.name] = std::move(items);
      } else {
        state[field.name] = field.values.empty() ? Json(nullptr) : ValueToJson(field.values.front());
      }
    }
  }
  return state;
}

Json ModuleMember(q42::host::Host& host) {
  const Module& m = host.module();
  return {
      {"Aufloesung", m.Aufloesung},
      {"AufloesungText", m.AufloesungText},
      {"FaktorX", ValueToJson(Variant::Single(m.FaktorX))},
      {"FaktorY", ValueToJson(Variant::Single(m.FaktorY))},
      {"TwipsProPixelX", ValueToJson(Variant::Single(m.TwipsProPixelX))},
      {"TwipsProPixelY", ValueToJson(Variant::Single(m.TwipsProPixelY))},
      {"Arabisch", m.Arabisch},
      {"MeldungsZaehler", m.MeldungsZaehler},
  };
}

Json Footer(q42::host::Host& host) {
  ObjectBuilder keys;
  const auto footer = host.FooterKeys();
  // Slot 0 is left out and the names count from 1: a table of 4 entries gives "1", "2" and "3".
  for (size_t key = 1; key < footer.size(); ++key) {
    const auto& k = footer[key];
    keys.Add(std::to_string(key), {
                                      {"KeyActive", k.active},
                                      {"KeyPicture", k.picture.empty() ? Json(nullptr) : Json(k.picture)},
                                      {"KeyScreen", k.screen},
                                      {"KeyColor", k.color},
                                  });
  }
  return {{"keys", keys.Take()}};
}

Json Variables(q42::host::Host& host) {
  const auto variables = host.Variables();
  ObjectBuilder out(variables.size());
  for (const auto& [name, value] : variables) out.Add(name, ValueToJson(value));
  return out.Take();
}

Json Screen(q42::host::Host& host) {
  const auto screen = host.LastScreen();
  return screen ? Json(*screen) : Json(nullptr);
}

// LogDocument takes a const host, so its address does not fit the function pointer in Member; this
// wrapper has the right signature.
Json Log(q42::host::Host& host) {
  return LogDocument(host);
}

// A top-level name and the plain function that builds its value.
struct Member {
  const char* name;
  Json (*build)(q42::host::Host&);
};

// In document order; the log last.
constexpr std::array<Member, 8> kMembers = {{{"control", Control},
                                             {"elements", Elements},
                                             {"state", State},
                                             {"module", ModuleMember},
                                             {"footer", Footer},
                                             {"variables", Variables},
                                             {"screen", Screen},
                                             {"log", Log}}};

}  // namespace

Json LogDocument(const q42::host::Host& host) {
  Json log = Json::array();
  for (const auto& entry : host.Log()) {
    // kind comes first; a field that is itself called kind would replace this value.
    Json item = {{"kind", entry.kind}};
    for (const auto& [name, value] : entry.fields) item[name] = ValueToJson(value);
    log.push_back(std::move(item));
  }
  return log;
}

Json LinkDocument(const q42::host::Host& host, const q42::link::Source* source) {
  // Without a source the same names are still present, with null, zero or empty values, so a
  // reader of the document need not test for them.
  if (!source) {
    return {{"kind", "none"}, {"url", ""}, {"state", "none"},  {"since", nullptr},           {"updates", 0},
            {"coalesced", 0}, {"bad", 0},  {"error", nullptr}, {"variables", Json::object()}};
  }
  // Read once, so the members taken from it come from one answer. The per-variable values below
  // are asked for separately.
  const link::LinkStatus s = source->Status();
  ObjectBuilder variables;
  for (const auto& [name, value] : host.Variables()) {
    // Tests whether the source has an answer, not whether that answer is true: a variable that is
    // fed but not current is listed with current false, and one without an answer is left out.
    if (const auto current = source->Current(name))
      variables.Add(name, {{"current", *current},
                           {"bad", source->Bad(name)},
                           {"quality", host::QualityName(host.QualityOf(name))}});
  }
  // A zero time and an empty error text mean there is none, and are written as null.
  return {{"kind", s.kind},
          {"url", s.url},
          {"state", link::LinkStateName(s.state)},
          {"since", s.sinceMs != 0 ? Json(s.sinceMs) : Json(nullptr)},
          {"updates", s.updates},
          {"coalesced", s.coalesced},
          {"bad", s.bad},
          {"error", s.error.empty() ? Json(nullptr) : Json(s.error)},
          {"variables", variables.Take()}};
}

Json AlarmsDocument(const q42::host::Host& host, const alarms::AlarmSystem& a) {
  const host::TextTable& texts = host.Texts();
  // A key the host's text tables lack gives null; text_key beside it still tells which key was
  // looked up.
  auto text = [&](int number) {
    const std::string& key = a.config().Spec(number).textKey;
    return texts.Has(key) ? Json(texts.Text(key)) : Json(nullptr);
  };
  // Zero marks a moment that has not come, such as the acknowledgement of an open alarm. It
  // becomes null so that it is not read as 1970.
  auto time = [](int64_t ms) { return ms != 0 ? Json(ms) : Json(nullptr); };
  Json current = Json::array();
  for (const alarms::Alarm& x : a.Current()) {
    current.push_back({{"machine", x.machine},
                       {"number", x.number},
                       {"priority", x.priority},
                       {"help", x.help},
                       {"text_key", a.config().Spec(x.number).textKey},
                       {"text", text(x.number)},
                       {"state", alarms::StateName(x.state)},
                       {"since", x.since_ms},
                       {"came", time(x.came_ms)},
                       {"went", time(x.went_ms)},
                       {"acknowledged", time(x.acked_ms)},
                       {"by", x.acked_by.empty() ? Json(nullptr) : Json(x.acked_by)}});
  }
  Json recent = Json::array();
  for (const alarms::Occurrence& o : a.Recent(kRecentAlarms)) {
    recent.push_back({{"machine", o.machine},
                      {"number", o.number},
                      {"priority", o.priority},
                      {"help", o.help},
                      {"came", time(o.came_ms)},
                      {"went", time(o.went_ms)},
                      {"acknowledged", time(o.acked_ms)},
                      {"by", o.acked_by.empty() ? Json(nullptr) : Json(o.acked_by)}});
  }
  // Stays null when there is no last Highalarm.
  Json high = nullptr;
  if (const alarms::Alarm* h = a.LastHighalarm())
    high = {{"machine", h->machine}, {"number", h->number}, {"help", h->help}};
  return {{"attention", a.NeedsAttention()},
          {"unacknowledged", a.AnyUnacknowledged()},
          {"highalarm", high},
          {"transitions", a.transitions()},
          {"current", current},
          {"recent", recent}};
}

Json StateDocument(q42::host::Host& host, bool withLog, const q42::link::Source* source,
                   const alarms::AlarmSystem* alarms) {
  // The table's eight members plus link and alarms.
  ObjectBuilder doc(kMembers.size() + 2);
  for (const Member& m : kMembers) {
    // The log's turn in the table is also the place where link and alarms are added. They must
    // come before the skip below, or a document without the log would lose them too, and the table
    // must keep its "log" entry for them to appear at all.
    const bool log = std::string_view(m.name) == "log";
    // The link's state and the alarms go before the log.
    if (log) doc.Add("link", LinkDocument(host, source));
    if (log && alarms) doc.Add("alarms", AlarmsDocument(host, *alarms));
    if (log && !withLog) continue;
    doc.Add(m.name, m.build(host));
  }
  return doc.Take();
}

std::optional<Json> StateMember(q42::host::Host& host, const std::string& name) {
  // link has no entry in the table, so it is answered here. No source is passed in, so it takes
  // the form with kind "none".
  if (name == "link") return LinkDocument(host, nullptr);
  // Only the matching builder runs, so asking for one member does not cost building the variables
  // or the log.
  for (const Member& m : kMembers)
    if (name == m.name) return m.build(host);
  return std::nullopt;
}

}  // namespace q42::view
