// The machine's values from an MQTT broker. The broker's network thread only
// files what arrives (the latest payload per variable wins, the ones it
// replaces are counted); the host's thread takes them in Pump, converts them
// to the variables' declared kinds and keeps the link's state: connected, or
// lost once the broker or the machine has been away longer than the setting.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "link/Factory.h"
#include "link/LinkFile.h"
#include "link/Source.h"

namespace q42::host {
class Host;
}

namespace q42::link::mqtt {

// The MQTT source for `url` (mqtt:// or mqtts://) over the variables of the
// link file's MQTT channel ("Ch1" with the default mapping when there is no
// file). Starts connecting at once, in the background.
std::unique_ptr<Source> MakeMqttSource(host::Host& host, const std::string& url,
                                       const std::optional<LinkFile>& file, const LinkRequest& request);

// The topics of a channel's variables: variable -> topic, from the host's
// declared variables, the overrides and the default mapping.
std::vector<std::pair<std::string, std::string>> ChannelTopics(const host::Host& host,
                                                               const std::string& channel,
                                                               const std::string& prefix,
                                                               const MqttSettings* settings);

// The machine's announcement topic under a prefix.
inline std::string StateTopic(const std::string& prefix) {
  return prefix + "/$state";
}

// Where the machine says it is alive, about once a second, by default.
inline std::string HeartbeatTopic(const std::string& prefix) {
  return prefix + "/$heartbeat";
}

}  // namespace q42::link::mqtt
