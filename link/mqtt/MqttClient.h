// One connection to an MQTT broker with libmosquitto: its network thread
// connects, reconnects at once and then with a short backoff (Backoff.h), and
// calls back on that thread.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/LinkFile.h"

struct mosquitto;
struct mosquitto_message;

namespace q42::link::mqtt {

struct ClientOptions {
  std::string url;  // as given, for messages
  MqttUrl address;
  // The address connected to: for plain TCP the loopback address the host
  // name was found to resolve to, so a second lookup cannot lead elsewhere.
  std::string connectHost;
  std::string clientId;  // empty: the library makes one
  std::string username;
  std::string password;  // never logged
  std::string caFile, certFile, keyFile;
  // The last will: published retained by the broker when this client goes away unannounced.
  std::string willTopic, willPayload;
  int keepAliveSeconds = 5;  // libmosquitto takes no less than 5
  // A broker that stops answering (frozen, its kernel still holding the
  // connection) is found by the library's keepalive only after 1.5 keepalives.
  // With `silenceMs` > 0 the client asks the broker for an answer (a SUBSCRIBE
  // to `probeTopic`, which nothing publishes to) whenever it has heard nothing
  // for a quarter of it, and drops the connection once it has heard nothing
  // for `silenceMs`.
  int64_t silenceMs = 0;
  std::string probeTopic;
  // A write (Send) older than this when it could go to the broker is dropped; 0: any age.
  int64_t writeMaxAgeMs = 0;
  int64_t reconnectMaxMs = kDefaultReconnectMaxMs;  // the longest pause between attempts
};

// Fills the credentials and TLS files of `options` from the channel's settings
// (files resolved inside `project`) and the environment: Q42_MQTT_USERNAME,
// Q42_MQTT_PASSWORD, Q42_MQTT_PASSWORD_FILE. Throws LinkError for a file that
// cannot be read, and for plain TCP to a broker that is not on this machine
// (a name is on this machine when every address it resolves to is loopback:
// 127.0.0.0/8 or ::1) unless Q42_MQTT_ALLOW_PLAIN=1.
void ApplySettings(ClientOptions& options, const MqttSettings* settings,
                   const std::filesystem::path& project);

class Client {
 public:
  struct Callbacks {
    std::function<void()> connected;                              // subscribe here
    std::function<void(const std::string& reason)> disconnected;  // the connection is gone or was refused
    std::function<void(const char* topic, std::string_view payload)> message;
    std::function<void(int id)> published;  // the message Publish gave `id` went to the broker
    // After every turn of the network loop (a packet read, or 100 ms without one).
    std::function<void()> turned;
  };

  Client(ClientOptions options, Callbacks callbacks);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();  // stops the network thread

  // Starts connecting in the background; never blocks on the network.
  void Start();
  void Subscribe(const std::vector<std::string>& topics);
  // False when the message could not be queued (no connection, too large).
  // `id` (when given) names the message for the `published` callback.
  bool Publish(const std::string& topic, std::string_view payload, int qos, bool retain, int* id = nullptr);
  // A write for the machine (QoS 1). It waits here, never in libmosquitto,
  // until the broker has taken the connection and answered lately; older than
  // writeMaxAgeMs by then, it is dropped. One the connection took and lost
  // before the broker acknowledged it is dropped too, never sent again later.
  void Send(const std::string& topic, std::string payload);
  // Told of every write of Send that was not sent, and why (network thread, or
  // Send's caller). Set before Start.
  void OnDropped(std::function<void(const std::string& topic, const std::string& why)> dropped) {
    dropped_ = std::move(dropped);
  }
  // Publishes what is queued and disconnects cleanly (no last will).
  void Stop();

  const ClientOptions& options() const { return options_; }
  // Whether the broker ever took the connection.
  bool everConnected() const { return everConnected_; }
  // In `disconnected`: when the connection was last known good (system clock,
  // ms), the last answer of a broker that fell silent; else the loss itself.
  int64_t lostSinceMs() const { return lostSinceMs_; }

 private:
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void OnPublish(mosquitto*, void* self, int id);
  static void OnLog(mosquitto*, void* self, int level, const char* text);
  static void OnSubscribe(mosquitto*, void* self, int id, int count, const int* granted);
  void Heard() { heardMs_ = SteadyMs(); }
  void Configure();  // the handle's options, callbacks, credentials, TLS and will
  void HandWrites();
  bool ForgetUnsent();  // true when the handle was made anew (connect, not reconnect)
  // True (and the connection dropped) when the broker has not answered for silenceMs.
  bool FellSilent();
  static int64_t SteadyMs();
  std::string TakeLastError();
  void AckAtOnce();
  void Loop();

  ClientOptions options_;
  Callbacks callbacks_;
  mosquitto* handle_ = nullptr;
  bool started_ = false;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> stopping_{false};  // a clean end: the loss that follows is no news
  std::atomic<bool> done_{false};
  std::atomic<bool> connackSeen_{false};
  std::atomic<bool> everConnected_{false};
  std::string refused_;  // the broker's answer to a refused login (network thread only)
  // The network thread's view of the broker's answers: steady clock, ms.
  int64_t heardMs_ = 0, probedMs_ = 0;
  std::atomic<int64_t> lostSinceMs_{0};
  struct WaitingWrite {
    std::string topic, payload;
    int64_t madeMs;  // system clock
  };
  static constexpr size_t kMaxWaitingWrites = 1000;
  std::function<void(const std::string& topic, const std::string& why)> dropped_;
  std::mutex writesMutex_;
  std::deque<WaitingWrite> writes_;
  std::map<int, std::string> unacked_;  // writes handed to the connection, by id (network thread only)
  std::mutex handleMutex_;              // a handle made anew is not used by Stop meanwhile
  bool session_ = false;                // the broker took this connection (its CONNACK came)
  std::string silent_;                  // why the client dropped a silent connection (network thread only)
  std::mutex errorMutex_;
  std::string lastError_;  // the library's latest error line (a TLS failure, say)
};

}  // namespace q42::link::mqtt
