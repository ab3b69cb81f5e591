// The project's link file: what its loaders refuse (the link's own loaders,
// so the check and the run can never disagree), mapped variables the project
// does not declare, and two variables on one MQTT topic.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "check/Check.h"
#include "host/ProjectPaths.h"
#include "host/TextTables.h"
#include "link/LinkFile.h"
#include "link/modbus/RegisterMap.h"
#include "platform/Fault.h"

namespace q42::check {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFile = "Link.json";
constexpr const char* kLostKey = "@Link.lost";

// The line an entry path (channels.Ch1.modbus.registers."Ch1.x<.y>") starts
// at: each of its names found as a key after the one before; 0 when one is not.
int EntryLine(const std::string& text, const std::string& path) {
  std::vector<std::string> names;
  std::string name;
  bool quoted = false;
  for (char c : path) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '.' && !quoted) {
      names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  names.push_back(name);
  size_t at = 0;
  for (const std::string& n : names) {
    const size_t found = text.find('"' + n + '"', at);
    if (found == std::string::npos) return 0;
    at = found;
  }
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// A loader's message ("Link.json: PATH: what" or "Link.json: not valid JSON at line L, column C: ...")
// as a finding at its line.
void Refused(const std::string& text, const std::string& message, Findings& out) {
  std::string m = message;
  const std::string prefix = std::string(kFile) + ": ";
  if (m.rfind(prefix, 0) == 0) m.erase(0, prefix.size());
  int line = MentionedLine(m);
  if (const size_t colon = m.find(": "); line == 0 && colon != std::string::npos) line = EntryLine(text, m.substr(0, colon));
  out.Problem(kFile, line, m);
}

class Links final : public Check {
 public:
  void Run(const Project& p, Findings& out) const override {
    std::error_code ec;
    fs::path path;
    try {
      path = host::ResolveInProject(p.root, kFile);
    } catch (const Fault&) {
      path.clear();  // the loader says why, below
    }
    std::string text;
    if (!path.empty() && fs::is_regular_file(path, ec) && fs::file_size(path, ec) <= link::kMaxLinkFileBytes) {
      std::ifstream in(path, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::optional<link::LinkFile> file;
    try {
      file = link::LoadLinkFile(p.root);
    } catch (const link::LinkError& e) {
      Refused(text, e.what(), out);
      return;
    }
    if (!file) return;  // no link: the simulator feeds the picture

    for (const link::Channel& channel : file->channels) {
      if (!channel.modbus.is_null()) Modbus(p, channel, text, out);
      if (channel.mqtt) Mqtt(p, channel, text, out);
    }
    for (const std::string& code : p.languages) {
      if (!host::TextTable::Load(p.root, code).Has(kLostKey))
        out.Note("Languages\\" + code + ".txt", 0,
                 std::string("no text for \"") + kLostKey + "\"; a lost link is told in English");
    }
  }

 private:
  void Undeclared(const Project& p, const std::string& variable, const std::string& entry, const std::string& text,
                  Findings& out) const {
    if (!p.variablesLoaded || p.variables.count(variable)) return;
    out.Problem(kFile, EntryLine(text, entry),
                entry + ": \"" + variable + "\" is not declared in Project.json; the link has nowhere to put it");
  }

  void Modbus(const Project& p, const link::Channel& channel, const std::string& text, Findings& out) const {
    link::modbus::Settings settings;
    try {
      settings = link::modbus::ParseSettings(channel.modbus, std::string(kFile) + ": " + channel.modbusPath,
                                             channel.name);
    } catch (const link::LinkError& e) {
      Refused(text, e.what(), out);
      return;
    }
    for (const link::modbus::Entry& e : settings.entries)
      Undeclared(p, e.variable, channel.modbusPath + ".registers.\"" + e.variable + "\"", text, out);
  }

  void Mqtt(const Project& p, const link::Channel& channel, const std::string& text, Findings& out) const {
    const std::string where = "channels." + channel.name + ".mqtt";
    // Without a URL (given with --link at run time) the prefix is unknown, but
    // it is one for all variables: two names collide under any prefix or none.
    std::string prefix = "PREFIX";
    if (!channel.mqtt->url.empty()) {
      try {
        prefix = link::ParseMqttUrl(channel.mqtt->url).prefix;
      } catch (const link::LinkError& e) {
        out.Problem(kFile, EntryLine(text, where + ".url"), where + ".url: " + e.what());
        return;
      }
    }
    for (const auto& [variable, topic] : channel.mqtt->topics)
      Undeclared(p, variable, where + ".topics.\"" + variable + "\"", text, out);

    std::map<std::string, std::string> byTopic;  // topic -> the first variable on it, by name
    for (const auto& entry : p.variables) {
      const std::string& variable = entry.first;
      if (variable.rfind(channel.name + ".", 0) != 0) continue;
      auto over = channel.mqtt->topics.find(variable);
      const std::string topic =
          over != channel.mqtt->topics.end() ? over->second : link::DefaultTopic(prefix, channel.name, variable);
      if (topic.empty()) continue;
      auto [first, fresh] = byTopic.emplace(topic, variable);
      if (fresh) continue;
      const bool overridden = over != channel.mqtt->topics.end();
      const std::string at = overridden ? where + ".topics.\"" + variable + "\"" : where;
      out.Problem(kFile, EntryLine(text, at),
                  at + ": \"" + variable + "\" and \"" + first->second + "\" are both on topic \"" + topic +
                      "\"; each would take the other's values");
    }
  }
};

}  // namespace

std::unique_ptr<Check> LinkCheck() {
  return std::make_unique<Links>();
}

}  // namespace q42::check
