/*
 * Loads the link file, then checks each of its channels against the project, with loader and
 * checks adding to one list of errors. Each finding is recorded and the checks go on, so a single
 * run reports faults in different entries together. The topic checks compare the topics that the
 * channel's declared variables end up on, overridden or default, because two entries that are
 * sound alone can still collide. The throwing form at the end runs this same review and turns a
 * non-empty list into one exception.
 */
#include "link/LinkReview.h"

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "host/ProjectPaths.h"
#include "link/modbus/RegisterMap.h"
#include "platform/Fault.h"

namespace q42::link {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFile = "Link.json";

// Written as a JSON string, so quotes and line breaks inside a name are escaped and a message
// stays on one line.
std::string Quoted(const std::string& s) {
  return nlohmann::json(s).dump();
}

// A host as a resolver takes it: a name or IPv4 address, or an IPv6 address
// (in brackets or not). Anything else (a port left on it, a path) names no host.
bool HostName(const std::string& host) {
  if (host.empty()) return false;
  if (host.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_") ==
      std::string::npos)
    return true;
  std::string inner = host;
  // A lone "[" fails the test for the closing bracket, so the length minus 2 below cannot wrap
  // around.
  if (inner.front() == '[') {
    if (inner.back() != ']') return false;
    inner = inner.substr(1, inner.size() - 2);
  }
  return inner.find(':') != std::string::npos &&
         inner.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
}

// The text must be longer than the ending: a bare "/set" does not match, and cutting the ending
// off always leaves something.
bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Keeps references to the project path and the error list and a pointer to the declared names, so
// all of them must outlive it.
class Reviewer {
 public:
  Reviewer(const fs::path& project, Declared declared, std::vector<std::string>& errors)
      : project_(project), declared_(declared), errors_(errors) {}

  void Error(const std::string& entry, const std::string& what) {
    errors_.push_back(std::string(kFile) + ": " + entry + ": " + what);
  }

  void Undeclared(const std::string& entry, const std::string& variable) {
    if (declared_ && !declared_->count(variable))
      Error(entry, Quoted(variable) + " is not declared in Project.json; the link has nowhere to put it");
  }

  void Modbus(const LinkFile& file, const Channel& channel) {
    const modbus::Settings s = modbus::ParseSettings(
        channel.modbus, std::string(kFile) + ": " + channel.modbusPath, channel.name, errors_);
    for (const modbus::Entry& e : s.entries)
      Undeclared(channel.modbusPath + ".registers." + Quoted(e.variable), e.variable);
    // Compared only when poll_ms is written in the file, so the message points at an entry that
    // exists. Equal counts as too slow: with stale_after_ms at 2000, a poll of 2000 is refused and
    // 1999 passes.
    if (channel.modbus.is_object() && channel.modbus.contains("poll_ms") && s.pollMs >= file.staleAfterMs)
      Error(channel.modbusPath + ".poll_ms",
            std::to_string(s.pollMs) + " is not shorter than stale_after_ms (" +
                std::to_string(file.staleAfterMs) + "); the link would show as lost between two polls");
  }

  // The channel must have its mqtt settings; the caller tests that before calling.
  void Mqtt(const Channel& channel) {
    const MqttSettings& m = *channel.mqtt;
    const std::string where = "channels." + channel.name + ".mqtt";
    // Without a URL (given with --link at run time) the prefix is unknown, but
    // it is one for all variables: two names collide under any prefix or none.
    std::string prefix = "PREFIX";
    // Stays true while the address is unknown, so a CA file is not refused for a URL that comes
    // later.
    bool tls = true;
    if (!m.url.empty()) {
      const MqttUrl url = ParseMqttUrl(m.url);  // the loader has refused one that does not parse
      prefix = url.prefix;
      tls = url.tls;
      if (!HostName(url.host))
        Error(where + ".url",
              Quoted(m.url) + ": the broker host " + Quoted(url.host) + " is not a host name");
    }
    const std::pair<const char*, const std::string*> files[] = {{"password_file", &m.passwordFile},
                                                                {"ca_file", &m.caFile},
                                                                {"cert_file", &m.certFile},
                                                                {"key_file", &m.keyFile}};
    for (const auto& [key, name] : files) {
      if (name->empty()) continue;
      try {
        // Called for its checks alone, the path is dropped. Catching inside the loop lets the
        // remaining files be checked too.
        ProjectFile(project_, *name, where + "." + key);
      } catch (const LinkError& e) {
        // The message already begins with the file and entry, which Error would put in front a
        // second time.
        errors_.push_back(e.what());
      }
    }
    // The error goes to the member that is given, as the missing one has no place in the file to
    // point at.
    if (m.certFile.empty() != m.keyFile.empty())
      Error(where + (m.certFile.empty() ? ".key_file" : ".cert_file"), "cert_file and key_file go together");
    if (!tls && !m.caFile.empty())
      Error(where + ".ca_file", "a CA file is given but the address is plain mqtt://; use mqtts://");
    // Goes over the overrides themselves: the topic list below is built from declared names, so an
    // undeclared one would never turn up there.
    for (const auto& [variable, topic] : m.topics)
      Undeclared(where + ".topics." + Quoted(variable), variable);

    const auto entryOf = [&](const std::string& variable) {
      return m.topics.count(variable) ? where + ".topics." + Quoted(variable) : where;
    };
    if (!declared_) return;
    const std::vector<std::pair<std::string, std::string>> topics =
        ChannelTopics(channel.name, prefix, &m, *declared_);
    std::map<std::string, std::string> byTopic;  // topic -> the first variable on it, by name
    // emplace keeps the first entry, and the list is in name order. With Ch1.a, Ch1.b and Ch1.c on
    // one topic, Ch1.a holds it, and Ch1.b and Ch1.c are each reported against Ch1.a.
    for (const auto& [variable, topic] : topics) byTopic.emplace(topic, variable);
    const std::string state = prefix + "/$state";
    const std::string heartbeat = m.heartbeatTopic.empty() ? prefix + "/$heartbeat" : m.heartbeatTopic;
    for (const auto& [variable, topic] : topics) {
      const std::string at = entryOf(variable);
      if (const std::string& first = byTopic.at(topic); first != variable) {
        Error(at, Quoted(variable) + " and " + Quoted(first) + " are both on topic " + Quoted(topic) +
                      "; each would take the other's values");
      }
      // One message at most from this chain, the most specific first. The ending is tested as
      // well, which catches the state topic of a machine under another prefix.
      if (topic == state || EndsWith(topic, "/$state")) {
        Error(at, "topic " + Quoted(topic) +
                      " is where a machine announces itself (online, offline), not a value");
      } else if (topic == heartbeat) {
        Error(at, "topic " + Quoted(topic) +
                      " is where the machine says it is alive (heartbeat_topic), not a value");
      } else if (topic[0] == '$') {
        Error(at, "topic " + Quoted(topic) + " starts with $: brokers keep such topics for themselves");
      }
      if (EndsWith(topic, "/set")) {
        // Cuts the four characters of "/set": "p/Speed/set" leaves "p/Speed", an error if some
        // variable of the channel is on that topic.
        auto written = byTopic.find(topic.substr(0, topic.size() - 4));
        if (written != byTopic.end())
          Error(at, "topic " + Quoted(topic) + " is where the panel writes " + Quoted(written->second) +
                        "; its writes would come back as values of " + Quoted(variable));
      }
    }
  }

 private:
  const fs::path& project_;
  Declared declared_;
  std::vector<std::string>& errors_;
};

}  // namespace

std::string ProjectFile(const fs::path& project, const std::string& name, const std::string& entry) {
  const std::string at = std::string(kFile) + ": " + entry + ": ";
  fs::path path;
  try {
    path = host::ResolveInProject(project, name);
  } catch (const Fault& f) {
    throw LinkError(at + f.description);
  }
  // With an error code these queries return false instead of throwing, so a path that cannot be
  // examined ends in the "no file" message.
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw LinkError(at + Quoted(name) + " is a folder, not a file");
  if (!fs::is_regular_file(path, ec)) throw LinkError(at + "no file " + Quoted(name) + " in the project");
  return path.string();
}

std::vector<std::pair<std::string, std::string>> ChannelTopics(const std::string& channel,
                                                               const std::string& prefix,
                                                               const MqttSettings* settings,
                                                               const std::set<std::string>& variables) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& name : variables) {
    // The dot is part of the comparison, so channel Ch1 does not take Ch10.x.
    if (name.rfind(channel + ".", 0) != 0) continue;
    std::string topic;
    if (settings) {
      if (const auto it = settings->topics.find(name); it != settings->topics.end()) topic = it->second;
    }
    // An empty override counts as none and falls back to the default mapping.
    if (topic.empty()) topic = DefaultTopic(prefix, channel, name);
    if (!topic.empty()) out.emplace_back(name, std::move(topic));
  }
  return out;
}

LinkReview ReviewLinkFile(const fs::path& project, Declared declared) {
  LinkReview r;
  r.file = LoadLinkFile(project, r.errors);
  // The loader's errors, if there are any, are already in the result; without a file there are no
  // channels to check.
  if (!r.file) return r;
  Reviewer reviewer(project, declared, r.errors);
  for (const Channel& channel : r.file->channels) {
    if (!channel.modbus.is_null()) reviewer.Modbus(*r.file, channel);
    if (channel.mqtt) reviewer.Mqtt(channel);
  }
  return r;
}

std::optional<LinkFile> LoadReviewedLinkFile(const fs::path& project, Declared declared) {
  LinkReview r = ReviewLinkFile(project, declared);
  // One error is enough to refuse, even when a file was loaded. A project without a link file has
  // neither and returns nullopt.
  if (!r.errors.empty()) throw LinkError(std::move(r.errors));
  return std::move(r.file);
}

}  // namespace q42::link
