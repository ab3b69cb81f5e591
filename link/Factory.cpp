/*
 * Turns a link URL into the object that serves it, choosing by the part before "://". MakeSource
 * loads the project's link file first, swaps the word "project" for the first URL found there,
 * checks the result and only then builds a Modbus or MQTT source. MakePublisher takes MQTT
 * addresses only. What cannot be used ends in a LinkError.
 */
#include "link/Factory.h"

#include <set>

#include "host/Host.h"
#include "link/LinkReview.h"
#include "link/Publisher.h"
#include "link/modbus/ModbusSource.h"
#include "link/modbus/RegisterMap.h"
#include "link/mqtt/MqttPublisher.h"
#include "link/mqtt/MqttSource.h"

namespace q42::link {

std::string SchemeOf(const std::string& url) {
  const auto colon = url.find("://");
  return colon == std::string::npos ? std::string() : url.substr(0, colon);
}

namespace {

// The first URL the project's link file gives, of any kind.
std::string ProjectUrl(const std::optional<LinkFile>& file) {
  if (!file) throw LinkError("Link.json: the project has no link file, so --link project has nothing to use");
  // Within a channel the MQTT address comes before the Modbus one.
  for (const Channel& c : file->channels) {
    if (c.mqtt && !c.mqtt->url.empty()) return c.mqtt->url;
    // The modbus part is still raw JSON at this point, so its types are tested before the value is
    // taken.
    if (c.modbus.is_object() && c.modbus.contains("url") && c.modbus["url"].is_string())
      return c.modbus["url"].get<std::string>();
  }
  throw LinkError("Link.json: no channel gives a url, so --link project has nothing to use");
}

}  // namespace

void CheckLinkUrl(const std::string& url) {
  const std::string scheme = SchemeOf(url);
  // One line per kind of link.
  if (scheme == "mqtt" || scheme == "mqtts") {
    ParseMqttUrl(url);
  } else if (scheme == "modbus") {
    modbus::ParseUrl(url);
  } else {
    throw LinkError("--link \"" + url +
                    "\": unknown kind of link; give mqtt://HOST[:PORT]/PREFIX, mqtts://HOST[:PORT]/PREFIX or "
                    "modbus://HOST[:PORT][/UNIT]");
  }
}

std::unique_ptr<Source> MakeSource(host::Host& host, const LinkRequest& request) {
  // What the check calls an error in the link file, a link refuses, with the same messages.
  std::set<std::string> declared;
  // Lets the link file be checked against the variables the host really has, which is why they
  // must be declared before this call.
  for (const auto& [name, value] : host.Variables()) declared.insert(name);
  const std::optional<LinkFile> file = LoadReviewedLinkFile(request.project, &declared);
  const std::string url = request.url == "project" ? ProjectUrl(file) : request.url;
  // An address from the link file passes the same check as one given directly.
  CheckLinkUrl(url);
  const std::string scheme = SchemeOf(url);
  if (scheme == "modbus") return modbus::MakeModbusSource(host, url, file, request);
  // Only mqtt and mqtts are left here, since CheckLinkUrl has thrown for everything else.
  return mqtt::MakeMqttSource(host, url, file, request);
}

std::unique_ptr<Publisher> MakePublisher(host::Host& host, const std::string& url,
                                         const std::filesystem::path& project) {
  const std::string scheme = SchemeOf(url);
  // One line per kind of link.
  if (scheme == "mqtt" || scheme == "mqtts") return mqtt::MakeMqttPublisher(host, url, project);
  throw LinkError("--link \"" + url +
                  "\": unknown kind of link; give mqtt://HOST[:PORT]/PREFIX or mqtts://...");
}

std::string MachineChannel(const std::filesystem::path& project) {
  const std::optional<LinkFile> file = LoadLinkFile(project);
  // A project with no link file, or with no channels in it, gets "Ch1".
  return file && !file->channels.empty() ? file->channels.front().name : std::string("Ch1");
}

}  // namespace q42::link
