// The project's link file: everything a link started on it would refuse (the
// link's own review, so the check and the run can never disagree), and the
// variables the control reads on a linked channel that the link does not feed.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "check/Catalogue.h"
#include "check/Check.h"
#include "host/ProjectPaths.h"
#include "host/TextTables.h"
#include "link/LinkFile.h"
#include "link/LinkReview.h"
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
  if (const size_t colon = m.find(": "); line == 0 && colon != std::string::npos)
    line = EntryLine(text, m.substr(0, colon));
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
      path.clear();  // the review says why, below
    }
    std::string text;
    if (!path.empty() && fs::is_regular_file(path, ec) &&
        fs::file_size(path, ec) <= link::kMaxLinkFileBytes) {
      std::ifstream in(path, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::set<std::string> declared;
    for (const auto& entry : p.variables) declared.insert(entry.first);
    const link::LinkReview review = link::ReviewLinkFile(p.root, p.variablesLoaded ? &declared : nullptr);
    for (const std::string& e : review.errors) Refused(text, e, out);
    if (!review.file) return;  // no link: the simulator feeds the picture

    if (p.variablesLoaded && !p.runs.empty()) {
      Unfed(p, *review.file, text, out);
      UnlinkedChannels(p, *review.file, text, out);
    }
    for (const std::string& code : p.languages) {
      if (!host::TextTable::Load(p.root, code).Has(kLostKey))
        out.Note("Languages\\" + code + ".txt", 0,
                 std::string("no text for \"") + kLostKey + "\"; a lost link is told in English");
    }
  }

 private:
  // "Ch1" for "Ch1.Q42_T_warnung<.mQ42_warn_01>": a machine's channel (Ch-1 is the panel's own).
  static std::string MachineChannel(const std::string& name) {
    size_t end = 2;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    if (name.rfind("Ch", 0) != 0 || end == 2 || end >= name.size() || name[end] != '.') return {};
    return name.substr(0, end);
  }

  // Variables the control reads on a machine's channel that the file does not
  // list: no link feeds them (but MQTT takes Ch1 by default while no channel
  // has an mqtt member), so they stay at their declared values. One finding a channel.
  static void UnlinkedChannels(const Project& p, const link::LinkFile& file, const std::string& text,
                               Findings& out) {
    if (file.channels.empty()) return;
    const bool anyMqtt = std::any_of(file.channels.begin(), file.channels.end(),
                                     [](const link::Channel& c) { return c.mqtt.has_value(); });
    std::map<std::string, std::vector<const UsedVariable*>> byChannel;
    const std::vector<UsedVariable> used = UsedVariables(p);
    for (const UsedVariable& v : used) {
      const std::string channel = MachineChannel(v.name);
      if (channel.empty() || file.ChannelOf(v.name) || !p.variables.count(v.name)) continue;
      byChannel[channel].push_back(&v);
    }
    std::string listed;
    for (const link::Channel& c : file.channels) listed += (listed.empty() ? "" : ", ") + c.name;
    for (const auto& [channel, vars] : byChannel) {
      const bool mqttFeeds = !anyMqtt && channel == "Ch1";
      out.Problem(kFile, EntryLine(text, "channels"),
                  "channels: no \"" + channel + "\", where the control uses " + std::to_string(vars.size()) +
                      " variable" + (vars.size() == 1 ? "" : "s") + " (\"" + vars.front()->name + "\", " +
                      vars.front()->why + (vars.size() > 1 ? ", ..." : "") + "); the file links " + listed +
                      (mqttFeeds ? ", so over Modbus" : ", so") +
                      " the picture never shows the machine's values there");
    }
  }

  // Variables the control reads on a linked channel that the link leaves at
  // their declared value: the machine never reaches the picture there.
  static void Unfed(const Project& p, const link::LinkFile& file, const std::string& text, Findings& out) {
    for (const UsedVariable& v : UsedVariables(p)) {
      const link::Channel* channel = file.ChannelOf(v.name);
      if (!channel || !p.variables.count(v.name)) continue;  // local, or told as undeclared
      if (!channel->modbus.is_null()) {
        // An entry the review refused has been told already.
        const nlohmann::json& registers = channel->modbus.is_object() && channel->modbus.contains("registers")
                                              ? channel->modbus["registers"]
                                              : nlohmann::json();
        if (registers.is_object() && !registers.contains(v.name)) {
          const std::string at = channel->modbusPath + ".registers";
          out.Problem(kFile, EntryLine(text, at),
                      at + ": \"" + v.name + "\" (" + v.why +
                          ") has no register; over Modbus the picture never shows the machine's value");
        }
      }
      if (channel->mqtt && link::ChannelTopics(channel->name, "PREFIX", &*channel->mqtt, {v.name}).empty()) {
        const std::string at = "channels." + channel->name + ".mqtt.topics";
        out.Problem(kFile, EntryLine(text, "channels." + channel->name + ".mqtt"),
                    at + ": \"" + v.name + "\" (" + v.why +
                        ") has no topic of its own form; give it one here, or the picture never shows the "
                        "machine's value");
      }
    }
  }
};

}  // namespace

std::unique_ptr<Check> LinkCheck() {
  return std::make_unique<Links>();
}

}  // namespace q42::check
