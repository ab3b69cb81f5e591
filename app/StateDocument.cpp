/*
 * Turns a host's current state into one JSON document, section by section, from what the host, its
 * control, its module and an optional link source report. The JSON type keeps members in the order
 * they are first assigned, so moving a section changes the output. The link and log sections are
 * built by functions that can also be called on their own.
 */
#include "app/StateDocument.h"

#include <string>

#include "app/Script.h"
#include "control/MainPicture.h"
#include "host/Host.h"
#include "link/Source.h"
#include "services/MGlobal.h"

namespace q42::app {

namespace {

using Json = nlohmann::ordered_json;

// A name that occurs twice keeps its first place but takes the last value.
Json Properties(const std::vector<std::pair<std::string, Variant>>& properties) {
  Json out = Json::object();
  for (const auto& [name, value] : properties) out[name] = ValueToJson(value);
  return out;
}

Json Optional(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

Json LogDocument(const q42::host::Host& host) {
  Json log = Json::array();
  for (const auto& entry : host.Log()) {
    // The kind goes in first; a field itself named "kind" would overwrite it.
    Json item = {{"kind", entry.kind}};
    for (const auto& [name, value] : entry.fields) item[name] = ValueToJson(value);
    log.push_back(std::move(item));
  }
  return log;
}

Json LinkDocument(const q42::host::Host& host, const q42::link::Source* source) {
  // Same nine keys as with a source, so a reader can look up any of them without first asking
  // whether a link exists.
  if (!source) {
    return {{"kind", "none"}, {"url", ""},      {"state", "none"}, {"since", nullptr},
            {"updates", 0},   {"coalesced", 0}, {"bad", 0},        {"error", nullptr},
            {"variables", Json::object()}};
  }
  const link::LinkStatus s = source->Status();
  Json variables = Json::object();
  // Goes by the host's variables: a name only the source knows is not listed, nor is a variable
  // for which Current gives nothing.
  for (const auto& [name, value] : host.Variables()) {
    if (const auto current = source->Current(name))
      variables[name] = {{"current", *current}, {"bad", source->Bad(name)}};
  }
  return {{"kind", s.kind},
          {"url", s.url},
          {"state", link::LinkStateName(s.state)},
          {"since", s.sinceMs != 0 ? Json(s.sinceMs) : Json(nullptr)},
          {"updates", s.updates},
          {"coalesced", s.coalesced},
          {"bad", s.bad},
          {"error", s.error.empty() ? Json(nullptr) : Json(s.error)},
          {"variables", std::move(variables)}};
}

Json StateDocument(q42::host::Host& host, bool withLog, const q42::link::Source* source) {
  Json doc = Json::object();
  MainPicture* control = host.Control();

  doc["control"] = {
      {"Width", ValueToJson(Variant::Single(host.ControlWidth()))},
      {"Height", ValueToJson(Variant::Single(host.ControlHeight()))},
      {"BackColor", host.ControlBackColor()},
      {"Picture", Optional(host.ControlPicture())},
  };

  Json elements = Json::object();
  for (const auto& e : host.Elements()) elements[e.name] = Properties(e.properties);
  doc["elements"] = std::move(elements);

  Json state = Json::object();
  // Without a control the section stays an empty object instead of disappearing.
  if (control) {
    for (const auto& field : control->Fields()) {
      if (field.isArray) {
        Json items = Json::array();
        for (const Variant& v : field.values) items.push_back(ValueToJson(v));
        state[field.name] = std::move(items);
      } else {
        // A plain field without a value becomes null, while an empty array field above stays [].
        state[field.name] = field.values.empty() ? Json(nullptr) : ValueToJson(field.values.front());
      }
    }
  }
  doc["state"] = std::move(state);

  const Module& m = host.module();
  // The factors are wrapped as Single so that they take the same conversion as the variables.
  doc["module"] = {
      {"Aufloesung", m.Aufloesung},
      {"AufloesungText", m.AufloesungText},
      {"FaktorX", ValueToJson(Variant::Single(m.FaktorX))},
      {"FaktorY", ValueToJson(Variant::Single(m.FaktorY))},
      {"TwipsProPixelX", ValueToJson(Variant::Single(m.TwipsProPixelX))},
      {"TwipsProPixelY", ValueToJson(Variant::Single(m.TwipsProPixelY))},
      {"Arabisch", m.Arabisch},
      {"MeldungsZaehler", m.MeldungsZaehler},
  };

  Json keys = Json::object();
  const auto footer = host.FooterKeys();
  // Slot 0 is skipped and the index becomes a text key: a footer of size 4 gives "1", "2" and "3".
  for (size_t key = 1; key < footer.size(); ++key) {
    const auto& k = footer[key];
    keys[std::to_string(key)] = {
        {"KeyActive", k.active},
        {"KeyPicture", k.picture.empty() ? Json(nullptr) : Json(k.picture)},
        {"KeyScreen", k.screen},
        {"KeyColor", k.color},
    };
  }
  doc["footer"] = {{"keys", std::move(keys)}};

  Json variables = Json::object();
  for (const auto& [name, value] : host.Variables()) variables[name] = ValueToJson(value);
  doc["variables"] = std::move(variables);

  const auto screen = host.LastScreen();
  doc["screen"] = screen ? Json(*screen) : Json(nullptr);
  doc["link"] = LinkDocument(host, source);

  // Left out, the log has no key at all, not a null one.
  if (withLog) doc["log"] = LogDocument(host);
  return doc;
}

}  // namespace q42::app
