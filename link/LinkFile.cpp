/*
 * Reads a project's Link.json into a LinkFile and checks MQTT addresses and topics. Loading finds
 * the file and limits its size, then parsing walks the JSON entry by entry. Each entry is read
 * inside Collect, so one bad entry adds a message to the shared error list and the rest are still
 * read. The loading and parsing functions come in two forms, one that hands back this list with
 * whatever could be read, and one that throws all messages as a single LinkError.
 */
#include "link/LinkFile.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "host/JsonDepth.h"
#include "host/Printable.h"
#include "host/ProjectPaths.h"
#include "platform/Fault.h"

namespace q42::link {

namespace {

using Json = nlohmann::json;

// One hour; 0 is accepted as well.
constexpr int64_t kMaxStaleAfterMs = 3'600'000;

// Messages read "Link.json: channels.Ch1.mqtt: ...", and an empty path leaves the middle part out.
// It does not return, so the code after a call can rely on the tested condition.
[[noreturn]] void Fail(const std::string& file, const std::string& path, const std::string& what) {
  throw LinkError(file + ": " + (path.empty() ? "" : path + ": ") + what);
}

// "channels.Ch1.mqtt.topics."Ch1.x<.y>"": names with dots or brackets are quoted.
std::string Member(const std::string& path, const std::string& key) {
  const bool plain =
      !key.empty() &&
      key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") ==
          std::string::npos;
  // Dumping the key as JSON adds the quotes and escapes control characters. An empty key shows as
  // "" instead of vanishing from the path.
  const std::string k = plain ? key : Json(key).dump();
  return path.empty() ? k : path + "." + k;
}

const char* TypeName(const Json& j) {
  return j.type_name();
}

std::string Text(const std::string& file, const std::string& path, const Json& j) {
  // Nothing is converted: the number 5 is not taken for the text "5".
  if (!j.is_string()) Fail(file, path, std::string("must be a text, not ") + TypeName(j));
  return j.get<std::string>();
}

void OnlyKeys(const std::string& file, const std::string& path, const Json& object,
              std::initializer_list<std::string_view> known, std::vector<std::string>& errors) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool ok = false;
    for (std::string_view k : known) ok = ok || it.key() == k;
    // Each unknown key gets its own message, and the known ones are still read.
    if (!ok) Collect(errors, [&] { Fail(file, Member(path, it.key()), "unknown entry"); });
  }
}

// Throws only when the value is no object. Other faults go to `errors`, and the setting concerned
// keeps its default.
MqttSettings ParseMqtt(const std::string& file, const std::string& path, const std::string& channel,
                       const Json& j, std::vector<std::string>& errors) {
  if (!j.is_object()) Fail(file, path, std::string("must be an object, not ") + TypeName(j));
  OnlyKeys(
      file, path, j,
      {"url", "topics", "username", "password_file", "ca_file", "cert_file", "key_file", "heartbeat_topic"},
      errors);
  MqttSettings m;
  if (j.contains("url")) {
    Collect(errors, [&] {
      m.url = Text(file, Member(path, "url"), j["url"]);
      try {
        // Run only for its checks; the settings keep the address as text.
        ParseMqttUrl(m.url);
      } catch (const LinkError& e) {
        // A refused address is cleared so that nobody who takes the settings despite the errors
        // connects with it. The error is raised again with its place in the file.
        m.url.clear();
        Fail(file, Member(path, "url"), e.what());
      }
    });
  }
  if (j.contains("topics")) {
    const std::string tpath = Member(path, "topics");
    const Json& topics = j["topics"];
    if (!topics.is_object()) {
      Collect(errors, [&] { Fail(file, tpath, std::string("must be an object, not ") + TypeName(topics)); });
    } else {
      for (auto it = topics.begin(); it != topics.end(); ++it) {
        Collect(errors, [&] {
          const std::string entry = Member(tpath, it.key());
          // For channel Ch1, "Ch1.Speed" passes. "Ch10.Speed" fails because the dot is part of the
          // comparison, and "Ch1." fails because no name follows.
          if (it.key().rfind(channel + ".", 0) != 0 || it.key().size() == channel.size() + 1)
            Fail(file, entry, "is not a variable of channel " + channel);
          const std::string topic = Text(file, entry, it.value());
          if (std::string why; !ValidTopic(topic, why))
            Fail(file, entry, "topic " + Json(topic).dump() + " " + why);
          // Reached only when the name and the topic are both good, so the map holds no refused
          // topics.
          m.topics[it.key()] = topic;
        });
      }
    }
  }
  if (j.contains("heartbeat_topic")) {
    Collect(errors, [&] {
      const std::string entry = Member(path, "heartbeat_topic");
      const std::string topic = Text(file, entry, j["heartbeat_topic"]);
      if (std::string why; !ValidTopic(topic, why))
        Fail(file, entry, "topic " + Json(topic).dump() + " " + why);
      m.heartbeatTopic = topic;
    });
  }
  if (j.contains("username"))
    Collect(errors, [&] { m.username = Text(file, Member(path, "username"), j["username"]); });
  const std::pair<const char*, std::string*> files[] = {{"password_file", &m.passwordFile},
                                                        {"ca_file", &m.caFile},
                                                        {"cert_file", &m.certFile},
                                                        {"key_file", &m.keyFile}};
  for (const auto& [key, target] : files) {
    if (!j.contains(key)) continue;
    // The names are copied into captures of their own because a C++17 lambda cannot capture
    // structured bindings directly.
    Collect(errors, [&, key = key, target = target] {
      *target = Text(file, Member(path, key), j[key]);
      // An entry that is present must name a file; leaving it out is the way to have none. Whether
      // the file exists is not looked at here.
      if (target->empty()) Fail(file, Member(path, key), "is empty");
    });
  }
  return m;
}

// A channel's max_age_ms: the age its machine's last word may have. Only MQTT
// tells how old a value is; a Modbus channel asks for every value anew.
int64_t MaxAge(const std::string& file, const std::string& path, const Json& channel) {
  const std::string entry = Member(path, "max_age_ms");
  const Json& a = channel["max_age_ms"];
  // The type is tested first, so 1000.0 is refused although its value is whole. A number above the
  // signed range turns negative in get and fails the lower bound.
  if (!a.is_number_integer() || a.get<int64_t>() < kMinMaxAgeMs || a.get<int64_t>() > kMaxMaxAgeMs)
    Fail(file, entry,
         "must be a whole number of milliseconds from " + std::to_string(kMinMaxAgeMs) + " to " +
             std::to_string(kMaxMaxAgeMs) + ", not " + a.dump());
  if (!channel.contains("mqtt"))
    Fail(file, entry, "is for a channel fed over MQTT (a Modbus channel reads every value anew)");
  return a.get<int64_t>();
}

// Declared ahead because the public functions between here and their definitions call them.
LinkFile ParseWhole(std::string_view text, const std::string& file, std::vector<std::string>& errors);
std::optional<LinkFile> ReadLinkFile(const std::filesystem::path& project, std::vector<std::string>& errors);

std::string Where(std::string_view text, size_t byte) {
  return host::LineAndColumn(text, byte);
}

}  // namespace

// what() gives the messages one to a line, so {"a", "b"} becomes "a\nb". The base class is built
// before messages_, so the list is read before it is moved away.
LinkError::LinkError(std::vector<std::string> messages)
    : std::runtime_error([&] {
        std::string all;
        for (const std::string& m : messages) all += (all.empty() ? "" : "\n") + m;
        return all;
      }()),
      messages_(std::move(messages)) {}

const Channel* LinkFile::ChannelOf(std::string_view variable) const {
  for (const Channel& c : channels) {
    // With channel Ch1, "Ch1.x" matches, "Ch1." is too short, and "Ch10.x" has a 0 where the dot
    // should be. The length test comes first and keeps the index in range. Channel names hold no
    // dot, so a variable fits one channel at most. The pointer is good only while `channels` stays
    // unchanged.
    if (variable.size() > c.name.size() + 1 && variable.substr(0, c.name.size()) == c.name &&
        variable[c.name.size()] == '.')
      return &c;
  }
  return nullptr;
}

// For callers that want all or nothing: a single error anywhere discards the result.
LinkFile ParseLinkFile(std::string_view text, const std::string& file) {
  std::vector<std::string> errors;
  LinkFile out = ParseLinkFile(text, file, errors);
  if (!errors.empty()) throw LinkError(std::move(errors));
  return out;
}

// Does not throw a LinkError. When the text as a whole cannot be used, the result is a default
// LinkFile; with single bad entries it holds the others. A caller therefore has to look at
// `errors` before trusting the result to be complete.
LinkFile ParseLinkFile(std::string_view text, const std::string& file, std::vector<std::string>& errors) {
  LinkFile out;
  Collect(errors, [&] { out = ParseWhole(text, file, errors); });
  return out;
}

namespace {

LinkFile ParseWhole(std::string_view text, const std::string& file, std::vector<std::string>& errors) {
  // Repeated from the loader, since text can also come in directly through ParseLinkFile.
  if (text.size() > kMaxLinkFileBytes)
    Fail(file, "", "larger than " + std::to_string(kMaxLinkFileBytes) + " bytes");
  // Bounded before parsing: the parser and every message that prints a value walk it recursively.
  if (const std::string deep = host::JsonTextProblem(text); !deep.empty()) Fail(file, "", deep);
  Json j;
  try {
    j = Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The library's message ends with what it found; the place is told as people count it.
    std::string what = e.what();
    // A message without ": " is kept whole.
    if (const auto colon = what.rfind(": "); colon != std::string::npos) what = what.substr(colon + 2);
    // ... and it quotes the file's own bytes, of any length and any kind.
    what = host::PrintableShort(what);
    // The parser counts bytes from 1 and LineAndColumn from 0, so a fault at the first byte
    // becomes offset 0. The test keeps a position of 0 from wrapping round.
    Fail(file, "", "not valid JSON at " + Where(text, e.byte > 0 ? e.byte - 1 : 0) + ": " + what);
  } catch (const Json::out_of_range&) {
    // The parser reports a number too large for a double with this other type, which carries no
    // byte position.
    Fail(file, "", "not valid JSON: a number is out of range (1e999)");
  }
  if (!j.is_object()) Fail(file, "", std::string("must be an object, not ") + TypeName(j));
  OnlyKeys(file, "", j, {"stale_after_ms", "reconnect_max_ms", "channels"}, errors);
  LinkFile out;
  if (j.contains("stale_after_ms")) {
    Collect(errors, [&] {
      const Json& s = j["stale_after_ms"];
      // Zero is allowed here, unlike a negative number. 18446744073709551615 becomes -1 in get and
      // is refused too.
      if (!s.is_number_integer() || s.get<int64_t>() < 0 || s.get<int64_t>() > kMaxStaleAfterMs)
        Fail(file, "stale_after_ms",
             "must be a whole number of milliseconds from 0 to " + std::to_string(kMaxStaleAfterMs) +
                 ", not " + s.dump());
      // Assigned after the check, so a refused value leaves the default in place.
      out.staleAfterMs = s.get<int64_t>();
    });
  }
  if (j.contains("reconnect_max_ms")) {
    Collect(errors, [&] {
      const Json& s = j["reconnect_max_ms"];
      if (!s.is_number_integer() || s.get<int64_t>() < kMinReconnectMs || s.get<int64_t>() > kMaxReconnectMs)
        Fail(file, "reconnect_max_ms",
             "must be a whole number of milliseconds from " + std::to_string(kMinReconnectMs) + " to " +
                 std::to_string(kMaxReconnectMs) + ", not " + s.dump());
      out.reconnectMaxMs = s.get<int64_t>();
    });
  }
  if (j.contains("channels")) {
    const Json& channels = j["channels"];
    if (!channels.is_object()) {
      Collect(errors,
              [&] { Fail(file, "channels", std::string("must be an object, not ") + TypeName(channels)); });
    } else {
      // The JSON library keeps an object's keys sorted, so channels come in the order of their
      // names and not of the file: "Ch10" stands before "Ch2". The first channel is therefore the
      // first by name.
      for (auto it = channels.begin(); it != channels.end(); ++it) {
        // A fault thrown here drops this one channel, and the loop goes on with the next.
        Collect(errors, [&] {
          const std::string path = Member("channels", it.key());
          const std::string& name = it.key();
          // A dot is refused because it ends the channel's name in a variable such as "Ch1.Speed".
          if (name.empty() ||
              name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") !=
                  std::string::npos)
            Fail(file, path, "a channel's name is letters, digits, - and _");
          const Json& c = it.value();
          if (!c.is_object()) Fail(file, path, std::string("must be an object, not ") + TypeName(c));
          OnlyKeys(file, path, c, {"mqtt", "modbus", "max_age_ms"}, errors);
          Channel ch;
          ch.name = name;
          // An mqtt entry that is no object throws and drops the whole channel, while faults
          // inside the object leave it in the list.
          if (c.contains("mqtt")) ch.mqtt = ParseMqtt(file, Member(path, "mqtt"), name, c["mqtt"], errors);
          // Has a Collect of its own, so a bad age is reported without losing the channel.
          if (c.contains("max_age_ms")) Collect(errors, [&] { ch.maxAgeMs = MaxAge(file, path, c); });
          // Passed on as raw JSON without a look inside; modbusPath goes with it so that later
          // messages can name the place.
          if (c.contains("modbus")) ch.modbus = c["modbus"];
          ch.modbusPath = Member(path, "modbus");
          out.channels.push_back(std::move(ch));
        });
      }
    }
  }
  return out;
}

}  // namespace

std::optional<LinkFile> LoadLinkFile(const std::filesystem::path& project) {
  std::vector<std::string> errors;
  std::optional<LinkFile> out = LoadLinkFile(project, errors);
  if (!errors.empty()) throw LinkError(std::move(errors));
  return out;
}

// An empty result has two meanings: without new errors the project has no link file, and with them
// the file could not be read.
std::optional<LinkFile> LoadLinkFile(const std::filesystem::path& project, std::vector<std::string>& errors) {
  std::optional<LinkFile> out;
  Collect(errors, [&] { out = ReadLinkFile(project, errors); });
  return out;
}

namespace {

std::optional<LinkFile> ReadLinkFile(const std::filesystem::path& project, std::vector<std::string>& errors) {
  std::filesystem::path path;
  try {
    path = host::ResolveInProject(project, "Link.json");
  } catch (const Fault& f) {
    // The Fault is turned into a LinkError, the kind of error this module reports.
    throw LinkError("Link.json: " + f.description);
  }
  std::error_code ec;
  // A missing file is no error, because a project may do without one.
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  if (!std::filesystem::is_regular_file(path, ec)) throw LinkError("Link.json: not a file");
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw LinkError("Link.json: cannot read it: " + ec.message());
  // Tested before reading, so an oversized file is not pulled into memory.
  if (size > kMaxLinkFileBytes)
    throw LinkError("Link.json: larger than " + std::to_string(kMaxLinkFileBytes) + " bytes");
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that did not open has failed without reaching its end, which tells it from one that was
  // read through.
  if (!in && !in.eof()) throw LinkError("Link.json: cannot read it");
  return ParseLinkFile(text, "Link.json", errors);
}

}  // namespace

// `why` is set only when the answer is false, and is worded to follow the topic in a message, as
// in "topic "a//b" has an empty level".
bool ValidTopic(std::string_view topic, std::string& why) {
  if (topic.empty()) {
    why = "is empty";
    return false;
  }
  // Counts bytes, so a letter outside ASCII takes two or more.
  if (topic.size() > 1024) {
    why = "is longer than 1024 bytes";
    return false;
  }
  for (char c : topic) {
    if (c == '+' || c == '#') {
      why = std::string("has the wildcard ") + c;
      return false;
    }
    // A control character never reaches the broker intact through every client, and
    // cannot be told apart in a log line.
    if (c == '\0') {
      why = "has a NUL character";
      return false;
    }
    // Without the cast, the bytes of non-ASCII UTF-8 text would be negative where char is signed
    // and would count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      // "U+001B" with its closing NUL takes 7 bytes.
      char code[8];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      why = std::string("has the control character ") + code;
      return false;
    }
  }
  // Refuses "/a", "a/" and "a//b". The topic is known not to be empty here, which front() and
  // back() need.
  if (topic.front() == '/' || topic.back() == '/' || topic.find("//") != std::string_view::npos) {
    why = "has an empty level";
    return false;
  }
  return true;
}

MqttUrl ParseMqttUrl(const std::string& url) {
  MqttUrl u;
  std::string rest;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    u.tls = true;
    // The usual port for MQTT over TLS; a port in the address replaces it further down.
    u.port = 8883;
  } else {
    throw LinkError("\"" + url + "\" is not an MQTT address: mqtt://HOST[:PORT]/PREFIX or mqtts://...");
  }
  const size_t slash = rest.find('/');
  // Without a slash everything is the authority, and the missing prefix is reported at the end.
  const std::string authority = rest.substr(0, slash);
  // The credentials are kept out of the address because the address is printed in messages.
  if (authority.find('@') != std::string::npos)
    throw LinkError("\"" + url +
                    "\": credentials do not belong in the address; give username and password_file");
  // An IPv6 address goes in brackets ([::1]:1883): the port is what follows the bracket.
  std::string host = authority;
  std::string port;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    // Only a colon may follow the bracket, so "[::1]x" is refused.
    if (close == std::string::npos || (close + 1 < authority.size() && authority[close + 1] != ':'))
      throw LinkError("\"" + url + "\": the host " + authority +
                      " is not [IPv6 address] or [IPv6 address]:PORT");
    // In "[::1]:1883" the bracket closes at index 4. The host is "::1" without its brackets, and
    // the port starts at index 6.
    host = authority.substr(1, close - 1);
    hasPort = close + 1 < authority.size();
    if (hasPort) port = authority.substr(close + 2);
  } else if (const size_t colon = authority.rfind(':'); colon != std::string::npos) {
    // The first and the last colon differ, so there are several and the port cannot be told from
    // the address.
    if (authority.find(':') != colon)
      throw LinkError("\"" + url + "\": an IPv6 address goes in brackets: [" + authority + "]");
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    // Kept apart from the text of the port, so "host:" is an error and does not fall back to the
    // default port.
    hasPort = true;
  }
  if (hasPort) {
    // The order matters: stoi sees one to five digits only, so it can neither throw nor overflow.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) < 1 || std::stoi(port) > 65535)
      throw LinkError("\"" + url + "\": port \"" + port + "\" is not a number from 1 to 65535");
    u.port = std::stoi(port);
  }
  if (host.empty()) throw LinkError("\"" + url + "\" names no broker host");
  u.host = host;
  std::string prefix = slash == std::string::npos ? "" : rest.substr(slash + 1);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  if (prefix.empty()) throw LinkError("\"" + url + "\" names no topic prefix: mqtt://HOST[:PORT]/PREFIX");
  if (std::string why; !ValidTopic(prefix, why)) throw LinkError("\"" + url + "\": the topic prefix " + why);
  u.prefix = prefix;
  return u;
}

// With prefix "plant", "Ch1.Speed" becomes "plant/Speed" and "Ch1.Motor<.Speed>" becomes
// "plant/Motor/Speed". An empty result means that the variable has no default topic.
std::string DefaultTopic(const std::string& prefix, const std::string& channel, const std::string& variable) {
  // The variable needs the channel, a dot and at least one more character.
  if (variable.size() <= channel.size() + 1 || variable.compare(0, channel.size() + 1, channel + ".") != 0)
    return {};
  const std::string rest = variable.substr(channel.size() + 1);
  const size_t open = rest.find("<.");
  std::string topic;
  if (open == std::string::npos) {
    topic = prefix + "/" + rest;
  } else {
    // A name such as "<.x>" has nothing before the bracket to make a level of, and one without the
    // closing bracket is not taken apart.
    if (rest.back() != '>' || open == 0) return {};
    // In "Motor<.Speed>", 13 characters long, open is 5: the inner name starts at 7 and has 13 - 5
    // - 3 = 5 characters, the 3 being "<." and ">".
    topic = prefix + "/" + rest.substr(0, open) + "/" + rest.substr(open + 2, rest.size() - open - 3);
  }
  std::string why;
  // Also catches an empty inner name: "Motor<.>" would give "plant/Motor/", whose last level is
  // empty.
  return ValidTopic(topic, why) ? topic : std::string();
}

}  // namespace q42::link
