#include "link/mqtt/MqttPublisher.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "host/Host.h"
#include "link/LinkFile.h"
#include "link/Payload.h"
#include "link/mqtt/MqttClient.h"
#include "link/mqtt/MqttSource.h"

namespace q42::link::mqtt {

namespace {

constexpr size_t kMaxPendingWrites = 1024;
constexpr size_t kMaxInFlight = 1 << 16;  // ids kept of values not yet sent; a dead connection drops them
constexpr int64_t kHeartbeatMs = 1000;

class MqttPublisher final : public Publisher {
 public:
  MqttPublisher(host::Host& host, const std::string& url, const std::filesystem::path& project) : url_(url) {
    const MqttUrl address = ParseMqttUrl(url);
    const std::optional<LinkFile> file = LoadLinkFile(project);
    std::string channel = MachineChannel(project);
    const MqttSettings* settings = nullptr;
    if (file) {
      for (const Channel& c : file->channels) {
        if (c.name == channel && c.mqtt) settings = &*c.mqtt;
      }
    }
    state_ = StateTopic(address.prefix);
    heartbeat_ = settings && !settings->heartbeatTopic.empty() ? settings->heartbeatTopic
                                                               : HeartbeatTopic(address.prefix);
    for (auto& [name, topic] : ChannelTopics(host, channel, address.prefix, settings)) {
      bySetTopic_[topic + "/set"] = name;
      topics_[name] = topic;
    }
    ClientOptions o;
    o.url = url;
    o.address = address;
    o.willTopic = state_;
    o.willPayload = "offline";
    ApplySettings(o, settings, project);
    std::vector<std::string> subscriptions;
    for (const auto& [set, name] : bySetTopic_) subscriptions.push_back(set);
    Client::Callbacks cb;
    cb.connected = [this, subscriptions] {
      client_->Subscribe(subscriptions);
      // A broker that restarted without its store has lost the retained values: all of them again.
      std::lock_guard lock(mutex_);
      client_->Publish(state_, "online", 1, true);
      for (const auto& [topic, payload] : latest_)
        if (int id = 0; client_->Publish(topic, payload, 0, true, &id) && values_.size() < kMaxInFlight)
          values_.insert(id);
    };
    cb.disconnected = [this](const std::string& reason) {
      std::lock_guard lock(mutex_);
      values_.clear();  // what was not sent yet is gone with the connection
      if (reason != lastReason_)
        std::fprintf(stderr, "mainpicture simulate: %s: %s\n", url_.c_str(), reason.c_str());
      lastReason_ = reason;
    };
    cb.message = [this](const char* topic, std::string_view payload) {
      const auto it = bySetTopic_.find(topic);
      if (it == bySetTopic_.end() || payload.size() > kMaxPayloadBytes) return;
      std::lock_guard lock(mutex_);
      if (writes_.size() < kMaxPendingWrites) writes_.emplace_back(it->second, std::string(payload));
    };
    cb.published = [this](int id) {
      std::lock_guard lock(mutex_);
      if (values_.erase(id) > 0) ++accepted_;
    };
    client_ = std::make_unique<Client>(std::move(o), std::move(cb));
    client_->Start();
  }

  void Publish(const std::vector<std::pair<std::string, Variant>>& changed) override {
    std::lock_guard lock(mutex_);
    // The machine's word that it is alive, whether or not a value changed: a panel
    // that hears neither for its max_age_ms shows the machine lost. Never retained,
    // so that a broker cannot repeat it for a machine that is gone.
    if (const int64_t now = SystemMs(); now - heartbeatMs_ >= kHeartbeatMs || now < heartbeatMs_) {
      heartbeatMs_ = now;
      client_->Publish(heartbeat_, std::to_string(now), 0, false);
    }
    for (const auto& [name, value] : changed) {
      const auto it = topics_.find(name);
      if (it == topics_.end()) continue;
      std::string payload = EncodePayload(value);
      // Only what goes out on a connection counts as published, when the broker has it.
      if (int id = 0; client_->Publish(it->second, payload, 0, true, &id) && values_.size() < kMaxInFlight)
        values_.insert(id);
      latest_[it->second] = std::move(payload);
    }
  }

  std::vector<std::pair<std::string, std::string>> TakeWrites() override {
    std::lock_guard lock(mutex_);
    return std::exchange(writes_, {});
  }

  void Stop() override {
    client_->Publish(state_, "offline", 1, true);
    client_->Stop();
  }

  std::string Describe() const override { return url_; }
  uint64_t Accepted() const override {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  bool Reached() const override { return client_->everConnected(); }

 private:
  std::string url_;
  std::string state_;
  std::string heartbeat_;
  int64_t heartbeatMs_ = 0;  // when the last heartbeat was handed to the connection (system clock)
  std::unordered_map<std::string, std::string> bySetTopic_;  // "<topic>/set" -> variable
  std::unordered_map<std::string, std::string> topics_;      // variable -> topic
  mutable std::mutex mutex_;                   // guards latest_, writes_, lastReason_, values_, accepted_
  std::map<std::string, std::string> latest_;  // topic -> payload last published
  std::vector<std::pair<std::string, std::string>> writes_;
  std::string lastReason_;
  std::unordered_set<int> values_;  // ids of values handed to the connection, not yet sent
  uint64_t accepted_ = 0;
  std::unique_ptr<Client> client_;
};

}  // namespace

std::unique_ptr<Publisher> MakeMqttPublisher(host::Host& host, const std::string& url,
                                             const std::filesystem::path& project) {
  return std::make_unique<MqttPublisher>(host, url, project);
}

}  // namespace q42::link::mqtt
