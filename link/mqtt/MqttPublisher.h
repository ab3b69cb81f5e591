// A machine on an MQTT broker: values retained under the prefix, "online"
// retained on <prefix>/$state with "offline" as the last will, writes taken
// from <topic>/set.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "link/Publisher.h"

namespace q42::link::mqtt {

std::unique_ptr<Publisher> MakeMqttPublisher(host::Host& host, const std::string& url,
                                             const std::filesystem::path& project);

}  // namespace q42::link::mqtt
