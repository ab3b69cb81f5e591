// The project's link file, Link.json: which variables come from the machine
// and how. A channel ("Ch1") owns the project's variables named "Ch1.<...>";
// its "mqtt" member says which broker and topics feed them, its "modbus"
// member is kept as given for the Modbus link to check and use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace q42::link {

// A link file or a link URL that cannot be used; the message names the file,
// the entry and what is wrong. A file with several errors carries them all,
// one a line in what(), each on its own in messages().
class LinkError : public std::runtime_error {
 public:
  explicit LinkError(const std::string& what) : std::runtime_error(what), messages_{what} {}
  explicit LinkError(std::vector<std::string> messages);
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

// Runs one part of a parse: what it refuses is kept in `errors`, and the parse
// goes on with the next part, so that a file's errors are told all at once.
template <class Part>
void Collect(std::vector<std::string>& errors, Part&& part) {
  try {
    part();
  } catch (const LinkError& e) {
    errors.insert(errors.end(), e.messages().begin(), e.messages().end());
  }
}

inline constexpr int64_t kDefaultStaleAfterMs = 2000;
inline constexpr size_t kMaxLinkFileBytes = 1 << 20;

struct MqttSettings {
  std::string url;                            // mqtt:// or mqtts://; may be empty (given by --link)
  std::map<std::string, std::string> topics;  // variable -> topic, overriding the default mapping
  std::string username;
  // Project-relative files, resolved inside the project; empty: none.
  std::string passwordFile, caFile, certFile, keyFile;
  // Where the machine says it is alive (not retained, about once a second); empty: "<prefix>/$heartbeat".
  std::string heartbeatTopic;
};

struct Channel {
  std::string name;                  // "Ch1"
  std::optional<MqttSettings> mqtt;  // absent: no MQTT for this channel
  nlohmann::json modbus;             // the "modbus" member as given; null when absent
  std::string modbusPath;            // its entry path for messages: channels.Ch1.modbus
  // How old the last word of the machine (its heartbeat, or a value) may be: past it the
  // channel is lost and its values are too old. 0: any age. MQTT channels only.
  int64_t maxAgeMs = 0;
};

inline constexpr int64_t kMinMaxAgeMs = 100;
inline constexpr int64_t kMaxMaxAgeMs = 3'600'000;

// Reconnecting: the first attempt at once, then pauses that grow, with jitter, up to this.
inline constexpr int64_t kDefaultReconnectMaxMs = 1000;
inline constexpr int64_t kMinReconnectMs = 50;
inline constexpr int64_t kMaxReconnectMs = 60'000;

struct LinkFile {
  int64_t staleAfterMs = kDefaultStaleAfterMs;
  int64_t reconnectMaxMs = kDefaultReconnectMaxMs;
  std::vector<Channel> channels;  // in file order
  // The channel owning a variable ("Ch1.x<.y>" belongs to "Ch1"); null for local ones.
  const Channel* ChannelOf(std::string_view variable) const;
};

// Parses and checks the text of a link file; `file` names it in messages.
LinkFile ParseLinkFile(std::string_view text, const std::string& file = "Link.json");
// Link.json of the project; nullopt when the project has none.
std::optional<LinkFile> LoadLinkFile(const std::filesystem::path& project);
// The same, collecting: every error goes to `errors` and what is sound is kept
// (nullopt too when the file cannot be read at all).
LinkFile ParseLinkFile(std::string_view text, const std::string& file, std::vector<std::string>& errors);
std::optional<LinkFile> LoadLinkFile(const std::filesystem::path& project, std::vector<std::string>& errors);

// An MQTT topic to publish or subscribe to exactly: not empty, no wildcard
// (+ #), no empty level, no NUL; false with the reason in `why`.
bool ValidTopic(std::string_view topic, std::string& why);

struct MqttUrl {
  bool tls = false;
  std::string host;
  int port = 1883;
  std::string prefix;  // the topic prefix: the URL's path without its slashes around
};
// mqtt://HOST[:PORT]/PREFIX, mqtts://HOST[:PORT]/PREFIX (port 8883 by default).
MqttUrl ParseMqttUrl(const std::string& url);

// The topic of a channel's variable: the override, else
// "<prefix>/<block>/<member>" for "Ch1.<block><.<member>>" (a name without a
// member maps to "<prefix>/<block>"). Empty when the name has no such form.
std::string DefaultTopic(const std::string& prefix, const std::string& channel, const std::string& variable);

}  // namespace q42::link
