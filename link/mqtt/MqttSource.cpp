#include "link/mqtt/MqttSource.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "host/Host.h"
#include "link/LinkReview.h"
#include "link/Payload.h"
#include "link/mqtt/MqttClient.h"

namespace q42::link::mqtt {

namespace {

enum class Machine { Unknown, Online, Offline };

// How long a value that no handler acts on at once may wait for a step that takes it,
// give or take a turn of the network loop (100 ms when nothing comes).
constexpr int64_t kHoldMs = 100;

// How old a value of the channel may be and still be current; 0: any age.
// Link.json's per-channel limit comes in here.
int64_t ChannelMaxAgeMs(const std::optional<LinkFile>& file, const std::string& channel) {
  if (!file) return 0;
  for (const Channel& c : file->channels) {
    if (c.name == channel) return c.maxAgeMs;
  }
  return 0;
}

// The client's keepalive (libmosquitto's floor is 5 s) and how long a silent
// broker is given: the link is to be shown lost within stale_after_ms.
void SetKeepAlive(ClientOptions& o, int64_t staleAfterMs, const std::string& prefix) {
  o.keepAliveSeconds = static_cast<int>(std::clamp<int64_t>((staleAfterMs + 999) / 1000, 5, 65535));
  o.silenceMs = std::max<int64_t>(staleAfterMs, 500);
  o.probeTopic = prefix + "/$probe";
}

class MqttSource final : public Source {
 public:
  MqttSource(host::Host& host, const std::string& url, const std::optional<LinkFile>& file,
             const LinkRequest& request)
      : report_(request.report) {
    const MqttUrl address = ParseMqttUrl(url);
    prefix_ = address.prefix;
    std::string channel = "Ch1";
    const MqttSettings* settings = nullptr;
    if (file) {
      staleAfterMs_ = file->staleAfterMs;
      for (const Channel& c : file->channels) {
        if (c.mqtt) {
          channel = c.name;
          settings = &*c.mqtt;
          break;
        }
      }
    }
    maxAgeMs_ = ChannelMaxAgeMs(file, channel);
    heartbeatTopic_ =
        settings && !settings->heartbeatTopic.empty() ? settings->heartbeatTopic : HeartbeatTopic(prefix_);
    for (auto& [name, topic] : ChannelTopics(host, channel, prefix_, settings)) {
      Var v;
      v.name = name;
      v.kind = host.PeekVariable(name)->kind();
      byTopic_[topic] = vars_.size();
      byName_[name] = vars_.size();
      v.topic = std::move(topic);
      vars_.push_back(std::move(v));
    }
    pending_.resize(vars_.size());
    for (Var& v : vars_) host.SetQuality(v.name, v.shown);
    status_.kind = "mqtt";
    status_.url = url;
    status_.staleAfterMs = staleAfterMs_;
    downSinceMs_ = SystemMs();

    ClientOptions o;
    o.url = url;
    o.address = address;
    ApplySettings(o, settings, request.project);
    if (file) o.reconnectMaxMs = file->reconnectMaxMs;
    SetKeepAlive(o, staleAfterMs_, prefix_);
    o.writeMaxAgeMs = std::max<int64_t>(staleAfterMs_, 1);
    std::vector<std::string> subscriptions{prefix_ + "/#"};
    if (heartbeatTopic_.rfind(prefix_ + "/", 0) != 0) subscriptions.push_back(heartbeatTopic_);
    for (const Var& v : vars_) {
      if (v.topic.rfind(prefix_ + "/", 0) != 0) subscriptions.push_back(v.topic);
    }
    Client::Callbacks cb;
    cb.connected = [this, subscriptions] {
      client_->Subscribe(subscriptions);
      std::lock_guard lock(mutex_);
      net_.connected = true;
      net_.changedMs = SystemMs();
      net_.reason.clear();
      net_.heartbeatMs = 0;  // only a heartbeat that came on this connection vouches for its values
      if (wake_) wake_();
    };
    cb.disconnected = [this](const std::string& reason) {
      std::lock_guard lock(mutex_);
      if (net_.connected) net_.changedMs = client_->lostSinceMs();
      net_.connected = false;
      net_.reason = reason;
      if (wake_) wake_();
    };
    cb.message = [this](const char* topic, std::string_view payload) { Arrived(topic, payload); };
    cb.turned = [this] { Turned(); };
    client_ = std::make_unique<Client>(std::move(o), std::move(cb));
    client_->OnDropped([this](const std::string& topic, const std::string& why) {
      std::lock_guard lock(mutex_);
      net_.dropped.push_back("write to " + topic + " dropped: " + why);
      if (wake_) wake_();
    });
    client_->Start();
  }

  ~MqttSource() override { client_.reset(); }

  void Pump(host::Host& host, int64_t nowMs) override {
    Net net;
    std::vector<size_t> order;
    std::vector<Pending> taken;
    // Which values a handler acts on at once: the control's servers and the watchers come
    // with its start and seldom change after it, so looked at once a second, not every step.
    const bool look = acts_.empty() || nowMs - actsLookedMs_ >= 1000 || nowMs < actsLookedMs_;
    if (look) {
      acts_.resize(vars_.size());
      for (size_t i = 0; i < vars_.size(); ++i) acts_[i] = host.ActsOnChange(vars_[i].name);
      actsLookedMs_ = nowMs;
    }
    {
      std::lock_guard lock(mutex_);
      if (look)
        for (size_t i = 0; i < vars_.size(); ++i) pending_[i].prompt = acts_[i];
      net = net_;
      net_.received = 0;
      net_.coalesced = 0;
      net_.dropped.clear();
      // Values of a machine that says it is offline are held back until it is online again.
      if (net.machine != Machine::Offline) {
        order.swap(order_);
        taken.reserve(order.size());
        for (size_t i : order) {
          taken.push_back(std::move(pending_[i]));
          pending_[i].waiting = false;
        }
        woken_ = held_ = false;
      }
    }
    for (const std::string& d : net.dropped) Report(status_.url + ": " + d);
    status_.updates += net.received;
    status_.coalesced += net.coalesced;

    const bool up = net.connected && net.machine != Machine::Offline;
    if (up != up_) {
      up_ = up;
      if (up) {
        ++epoch_;
        upSinceMs_ = nowMs;
        lastWordMs_ = nowMs;
      } else {
        // A broker that fell silent is away since its last answer, not since the loss was found.
        downSinceMs_ = net.changedMs > 0 && net.changedMs < nowMs ? net.changedMs : nowMs;
      }
    }
    heartbeatMs_ = net.heartbeatMs;
    lastWordMs_ = std::max(lastWordMs_, heartbeatMs_);
    if (!net.connected && !net.reason.empty() && net.reason != reported_) {
      reported_ = net.reason;
      Report(status_.url + ": " + net.reason);
    }
    if (net.connected) reported_.clear();
    // The machine's own word on $state (its last will when it went away unannounced) is news too.
    if (net.connected && net.machine != machineReported_ && net.machine != Machine::Unknown) {
      if (net.machine == Machine::Offline) {
        Report(status_.url + ": the machine is offline (it said so, or the broker gave its last will)");
      } else if (machineReported_ == Machine::Offline) {
        Report(status_.url + ": the machine is online again");
      }
      machineReported_ = net.machine;
    }

    for (size_t k = 0; k < order.size(); ++k) Apply(host, order[k], taken[k]);
    const bool silent = up && MachineSilent(nowMs);

    if (up && !silent) {
      SetState(LinkState::Connected, upSinceMs_);
    } else if (silent) {
      SetState(LinkState::Lost, lastWordMs_);
    } else if (epoch_ > 0 && nowMs - downSinceMs_ >= staleAfterMs_) {
      // A panel that never connected is connecting, not cut off.
      SetState(LinkState::Lost, downSinceMs_);
    } else if (status_.state == LinkState::None) {
      status_.sinceMs = 0;
    }
    status_.error = net.connected ? std::string() : net.reason;
    if (net.connected && net.machine == Machine::Offline) status_.error = "the machine is offline";
    if (silent) status_.error = SilenceText(nowMs);
    ReportQuality(host, nowMs);
  }

  // The machine's last word (its heartbeat, a value, the connection's start) is
  // older than the channel's max_age_ms: frozen, or cut off behind the broker.
  bool MachineSilent(int64_t nowMs) {
    const bool silent = maxAgeMs_ > 0 && nowMs - lastWordMs_ > maxAgeMs_;
    if (silent != silentReported_) {
      silentReported_ = silent;
      Report(silent ? status_.url + ": " + SilenceText(nowMs) : status_.url + ": the machine is heard again");
    }
    return silent;
  }

  std::string SilenceText(int64_t nowMs) const {
    return "nothing from the machine for " + std::to_string(nowMs - lastWordMs_) +
           " ms, more than max_age_ms " + std::to_string(maxAgeMs_) + " (no heartbeat on " + heartbeatTopic_ +
           ", no value)";
  }

  void Written(const std::string& name, const Variant& value) override {
    const auto it = byName_.find(name);
    if (it == byName_.end()) return;
    client_->Send(vars_[it->second].topic + "/set", EncodePayload(value));
  }

  LinkStatus Status() const override { return status_; }

  std::optional<bool> Current(const std::string& name) const override {
    const auto it = byName_.find(name);
    if (it == byName_.end()) return std::nullopt;
    return vars_[it->second].shown == host::Quality::Current;
  }

  bool Bad(const std::string& name) const override {
    const auto it = byName_.find(name);
    return it != byName_.end() && vars_[it->second].bad;
  }

  bool RealTime() const override { return true; }
  void SetTracing(bool on) override { tracing_ = on; }
  std::vector<AppliedUpdate> TakeApplied() override { return std::exchange(applied_, {}); }
  void SetWake(std::function<void()> wake) override {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
  }

 private:
  struct Var {
    std::string name, topic;
    Variant::Kind kind = Variant::Kind::Empty;
    bool bad = false;
    uint64_t epoch = 0;      // the link's epoch of its last good value; 0: none yet
    int64_t receivedMs = 0;  // when its last good value came
    host::Quality shown = host::Quality::NeverReceived;  // as last told to the host
  };
  struct Pending {
    std::string payload;
    size_t size = 0;  // the payload's size as sent; only kept when it is within bounds
    int64_t receivedMs = 0;
    bool waiting = false;
    bool prompt = true;  // a handler acts on its change at once (Host::ActsOnChange), as of the last Pump
  };
  struct Net {
    bool connected = false;
    int64_t changedMs = 0;
    std::string reason;
    Machine machine = Machine::Unknown;
    int64_t heartbeatMs = 0;  // when the machine's heartbeat last came on this connection; 0: not yet
    uint64_t received = 0, coalesced = 0;
    std::vector<std::string> dropped;  // writes not sent, said in the next Pump
  };

  // Network thread: files the payload, the latest per variable.
  void Arrived(const char* topic, std::string_view payload) {
    const std::string t(topic);
    std::lock_guard lock(mutex_);
    if (t == heartbeatTopic_) {
      net_.heartbeatMs = SystemMs();
      return;
    }
    if (t == StateTopic(prefix_)) {
      net_.machine = payload == "offline"  ? Machine::Offline
                     : payload == "online" ? Machine::Online
                                           : net_.machine;
      if (wake_) wake_();
      return;
    }
    const auto it = byTopic_.find(t);
    if (it == byTopic_.end()) return;
    Pending& p = pending_[it->second];
    ++net_.received;
    if (p.waiting) {
      ++net_.coalesced;
    } else {
      order_.push_back(it->second);
    }
    p.waiting = true;
    p.size = payload.size();
    p.receivedMs = SystemMs();
    // An oversized payload is not copied: its size is all that is needed to refuse it.
    if (payload.size() <= kMaxPayloadBytes) {
      p.payload.assign(payload);
    } else {
      p.payload.clear();
    }
    // The host is woken by the first value it has not taken yet that a handler acts on at once;
    // the ones after it come with that Pump. A value that is only read (by the control's
    // cycle, on its timer) waits for that Pump, or for kHoldMs (Turned): a step for it alone
    // would change nothing on the screen.
    if (woken_) return;
    if (p.prompt) {
      woken_ = true;
      if (wake_) wake_();
    } else if (!held_) {
      held_ = true;
      heldSinceMs_ = SystemMs();
    }
  }

  // Network thread, after every turn of its loop: held values wait no longer than kHoldMs.
  void Turned() {
    std::lock_guard lock(mutex_);
    if (woken_ || !held_ || SystemMs() - heldSinceMs_ < kHoldMs) return;
    woken_ = true;
    if (wake_) wake_();
  }

  void Apply(host::Host& host, size_t index, const Pending& p) {
    Var& v = vars_[index];
    Decoded d = p.size > kMaxPayloadBytes
                    ? Decoded{std::nullopt, std::nullopt,
                              "payload of " + std::to_string(p.size) + " bytes, more than " +
                                  std::to_string(kMaxPayloadBytes)}
                    : DecodePayload(p.payload, v.kind);
    if (!d.value) {
      ++status_.bad;
      if (!v.bad) Report(v.name + " (" + v.topic + "): " + d.error + "; the value is kept");
      v.bad = true;
      return;
    }
    v.bad = false;
    v.epoch = epoch_;
    v.receivedMs = p.receivedMs;
    lastWordMs_ = std::max(lastWordMs_, p.receivedMs);
    host.SetVariable(v.name, *d.value);
    if (tracing_) applied_.push_back({v.name, d.ts.value_or(0), p.receivedMs});
  }

  host::Quality QualityNow(const Var& v, int64_t nowMs) const {
    using host::Quality;
    if (!up_) return v.epoch == 0 ? Quality::NeverReceived : Quality::LinkLost;
    if (v.bad) return Quality::BadPayload;
    if (v.epoch == 0) return Quality::NeverReceived;
    if (v.epoch != epoch_) return Quality::Unconfirmed;
    // A value is as young as the machine's last word about it: its own payload,
    // or a heartbeat after it on this connection (the machine would have sent a change).
    if (maxAgeMs_ > 0 && nowMs - std::max(v.receivedMs, heartbeatMs_) > maxAgeMs_) return Quality::TooOld;
    return Quality::Current;
  }

  // Only what changed reaches the host: a pump looks at every variable, the host at few.
  void ReportQuality(host::Host& host, int64_t nowMs) {
    bool refreshing = false;
    for (Var& v : vars_) {
      const host::Quality q = QualityNow(v, nowMs);
      refreshing = refreshing || q == host::Quality::Unconfirmed;
      if (q == v.shown) continue;
      v.shown = q;
      host.SetQuality(v.name, q);
    }
    status_.refreshing = refreshing;
  }

  void SetState(LinkState s, int64_t since) {
    if (status_.state == s && status_.sinceMs == since) return;
    status_.state = s;
    status_.sinceMs = since;
  }

  void Report(const std::string& text) {
    if (report_) {
      report_(text);
    } else {
      std::cerr << "mainpicture: link: " << text << '\n';
    }
  }

  LinkReport report_;
  Machine machineReported_ = Machine::Unknown;  // the machine's state last reported
  std::string prefix_;
  int64_t staleAfterMs_ = kDefaultStaleAfterMs;
  int64_t maxAgeMs_ = 0;  // a value older than this is not current; 0: any age
  std::string heartbeatTopic_;
  int64_t heartbeatMs_ = 0;  // as net_.heartbeatMs, taken in Pump
  int64_t lastWordMs_ = 0;   // the machine's latest heartbeat or value on this connection, or its start
  bool silentReported_ = false;
  std::vector<Var> vars_;
  std::unordered_map<std::string, size_t> byTopic_, byName_;

  std::mutex mutex_;  // guards what the network thread files: net_, pending_, order_
  Net net_;
  std::vector<Pending> pending_;
  std::vector<size_t> order_;   // variables with a pending value, in the order they first arrived
  std::function<void()> wake_;  // called with mutex_ held, on the network thread
  bool woken_ = false;          // the host was woken for what is pending
  bool held_ = false;           // values no handler acts on at once are pending, since heldSinceMs_
  int64_t heldSinceMs_ = 0;

  LinkStatus status_;
  bool up_ = false;
  uint64_t epoch_ = 0;
  int64_t upSinceMs_ = 0, downSinceMs_ = 0;
  std::string reported_;
  bool tracing_ = false;
  std::vector<AppliedUpdate> applied_;
  std::vector<char> acts_;  // Host::ActsOnChange of each variable, as looked at actsLookedMs_
  int64_t actsLookedMs_ = 0;
  std::unique_ptr<Client> client_;  // last: its thread stops before the rest goes
};

}  // namespace

std::vector<std::pair<std::string, std::string>> ChannelTopics(const host::Host& host,
                                                               const std::string& channel,
                                                               const std::string& prefix,
                                                               const MqttSettings* settings) {
  std::set<std::string> names;
  for (const auto& [name, value] : host.Variables()) names.insert(name);
  return link::ChannelTopics(channel, prefix, settings, names);
}

std::unique_ptr<Source> MakeMqttSource(host::Host& host, const std::string& url,
                                       const std::optional<LinkFile>& file, const LinkRequest& request) {
  return std::make_unique<MqttSource>(host, url, file, request);
}

}  // namespace q42::link::mqtt
