/*
 * Runs one broker connection on a thread of its own: ApplySettings completes and checks the
 * options, the constructor builds the library handle, and Start launches Loop, which connects,
 * turns mosquitto_loop and pauses between attempts. The library's callbacks arrive inside those
 * turns, so the session flag, the time of the last answer and the unacknowledged ids need no lock.
 * Writes from Send cross from other threads through a locked queue that HandWrites empties. After
 * a loss, Loop reports the reason, and ForgetUnsent wipes the handle if writes were still
 * unacknowledged. Stop asks for a clean end first and forces it afterwards.
 */
#include "link/mqtt/MqttClient.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "host/BoundedRead.h"
#include "host/WallClock.h"
#include "link/Backoff.h"
#include "link/LinkReview.h"
#include "platform/Fault.h"

namespace q42::link::mqtt {

namespace {

constexpr size_t kMaxSecretBytes = 4096;

// The library wants its global setup before any other call, and just once however many clients are
// made, even from several threads.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// Unset and empty give the same result, so an empty variable does not override a value from
// Link.json.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Line breaks at the end are cut, as editors add them: "pw\r\n" becomes "pw". Spaces stay, since
// they may belong to the password.
std::string ReadSecret(const std::filesystem::path& file, const std::string& what) {
  std::error_code ec;
  // The error_code form keeps a file system error from leaving as another exception type; callers
  // see LinkError either way.
  if (!std::filesystem::is_regular_file(file, ec)) throw LinkError(what + ": cannot read " + file.string());
  // An unreadable file is said so, never sent as an empty password.
  std::string text, error;
  if (!host::ReadBounded(file, kMaxSecretBytes, text, error)) throw LinkError(what + ": " + error);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string InProject(const std::filesystem::path& project, const std::string& name,
                      const std::string& what) {
  return ProjectFile(project, name, what);
}

// Every address `host` resolves to, as text; empty (with the reason) when it does not resolve.
std::vector<std::string> Resolve(const std::string& host, std::string& why) {
  // The zeroed family asks for IPv4 and IPv6 alike, which the loopback check needs to judge every
  // address. The socket type keeps one address from being listed once per protocol.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    why = ::gai_strerror(rc);
    return {};
  }
  std::vector<std::string> addresses;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    } else if (a->ai_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    addresses.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return addresses;
}

bool LoopbackAddress(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// Plain TCP only to this machine: decided on the addresses the name resolves
// to, never on how it is spelled (127.attacker.example is anywhere).
void RequireLoopback(ClientOptions& o) {
  std::string why;
  const std::vector<std::string> addresses = Resolve(o.address.host, why);
  // Always throws, so the lines after a call to it run only when the check passed; front() below
  // relies on the list not being empty.
  const auto refuse = [&](const std::string& what) {
    throw LinkError(o.url + ": plain TCP goes to this machine's own broker only; " + what +
                    "; use mqtts:// for " + o.address.host +
                    " (or set Q42_MQTT_ALLOW_PLAIN=1 on a network you trust)");
  };
  if (addresses.empty()) refuse(o.address.host + " does not resolve (" + why + ")");
  // One address outside loopback is enough to refuse the name, even when the others are local.
  for (const std::string& a : addresses) {
    if (!LoopbackAddress(a)) refuse(o.address.host + " resolves to " + a + ", not a loopback address");
  }
  o.connectHost = addresses.front();
}

}  // namespace

// The caller sets url and address beforehand. Sources are applied from weakest to strongest:
// Link.json, then the environment, where Q42_MQTT_PASSWORD beats Q42_MQTT_PASSWORD_FILE. A
// password file that is named must be readable even if a later source replaces its content. The
// checks come last because they judge the merged result.
void ApplySettings(ClientOptions& o, const MqttSettings* s, const std::filesystem::path& project) {
  if (s) {
    o.username = s->username;
    if (!s->passwordFile.empty())
      o.password =
          ReadSecret(InProject(project, s->passwordFile, "password_file"), "Link.json: password_file");
    if (!s->caFile.empty()) o.caFile = InProject(project, s->caFile, "ca_file");
    if (!s->certFile.empty()) o.certFile = InProject(project, s->certFile, "cert_file");
    if (!s->keyFile.empty()) o.keyFile = InProject(project, s->keyFile, "key_file");
  }
  if (const std::string user = Env("Q42_MQTT_USERNAME"); !user.empty()) o.username = user;
  if (const std::string file = Env("Q42_MQTT_PASSWORD_FILE"); !file.empty())
    o.password = ReadSecret(file, "Q42_MQTT_PASSWORD_FILE");
  if (const std::string password = Env("Q42_MQTT_PASSWORD"); !password.empty()) o.password = password;
  // MQTT 3.1.1 does not allow a password without a user name. Checked after merging, so a name
  // from Link.json can go with a password from the environment.
  if (!o.password.empty() && o.username.empty())
    throw LinkError(o.url +
                    ": a password without a user name (give username in Link.json or Q42_MQTT_USERNAME)");
  if (o.certFile.empty() != o.keyFile.empty())
    throw LinkError("Link.json: cert_file and key_file go together");
  // Only the exact value 1 lifts the loopback rule; connectHost then stays empty and Loop connects
  // to the host name itself.
  if (!o.address.tls && Env("Q42_MQTT_ALLOW_PLAIN") != "1") RequireLoopback(o);
  if (!o.address.tls && !o.caFile.empty())
    throw LinkError(o.url + ": a CA file is given but the address is plain mqtt://; use mqtts://");
}

Client::Client(ClientOptions options, Callbacks callbacks)
    : options_(std::move(options)), callbacks_(std::move(callbacks)) {
  InitLibrary();
  // A null id makes the library invent one, which it permits only with a clean session (the true
  // here). The last argument comes back as `self` in the static callbacks, so the object must stay
  // at its address.
  handle_ = mosquitto_new(options_.clientId.empty() ? nullptr : options_.clientId.c_str(), true, this);
  if (!handle_) throw LinkError(options_.url + ": cannot make an MQTT client");
  Configure();
}

// Runs from the constructor and again after ForgetUnsent, because a reinitialised handle has lost
// all of this. It must come before connecting: credentials, TLS and will take effect when a
// connection is made.
void Client::Configure() {
  mosquitto_int_option(handle_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // Small messages that matter as they come: none is held back waiting for the last one's
  // acknowledgement (Nagle's algorithm), which on its own can cost more than a frame.
  mosquitto_int_option(handle_, MOSQ_OPT_TCP_NODELAY, 1);
  // Tells the library that other threads call into the handle while Loop turns it, as the
  // library's own thread is not used.
  mosquitto_threaded_set(handle_, true);
  mosquitto_connect_callback_set(handle_, &Client::OnConnect);
  mosquitto_disconnect_callback_set(handle_, &Client::OnDisconnect);
  mosquitto_message_callback_set(handle_, &Client::OnMessage);
  mosquitto_publish_callback_set(handle_, &Client::OnPublish);
  mosquitto_log_callback_set(handle_, &Client::OnLog);
  mosquitto_subscribe_callback_set(handle_, &Client::OnSubscribe);
  // A constructor that throws gets no destructor call, so the handle is freed here; the null
  // pointer keeps it from being freed twice.
  const auto fail = [&](const std::string& what, int rc) {
    mosquitto_destroy(handle_);
    handle_ = nullptr;
    throw LinkError(options_.url + ": " + what + ": " + mosquitto_strerror(rc));
  };
  if (!options_.username.empty()) {
    if (int rc = mosquitto_username_pw_set(handle_, options_.username.c_str(),
                                           options_.password.empty() ? nullptr : options_.password.c_str());
        rc != MOSQ_ERR_SUCCESS)
      fail("user name", rc);
  }
  if (options_.address.tls) {
    // Exactly one of CA file and CA directory is given: without a file of its own, the client
    // trusts the system's certificates.
    const char* ca = options_.caFile.empty() ? nullptr : options_.caFile.c_str();
    if (int rc = mosquitto_tls_set(handle_, ca, ca ? nullptr : "/etc/ssl/certs",
                                   options_.certFile.empty() ? nullptr : options_.certFile.c_str(),
                                   options_.keyFile.empty() ? nullptr : options_.keyFile.c_str(), nullptr);
        rc != MOSQ_ERR_SUCCESS)
      fail("TLS files", rc);
  }
  if (!options_.willTopic.empty()) {
    if (int rc = mosquitto_will_set(handle_, options_.willTopic.c_str(),
                                    static_cast<int>(options_.willPayload.size()),
                                    options_.willPayload.data(), 1, true);
        rc != MOSQ_ERR_SUCCESS)
      fail("last will", rc);
  }
}

// Stop joins the network thread first, so no callback can run on a destroyed handle.
Client::~Client() {
  Stop();
  if (handle_) mosquitto_destroy(handle_);
}

// Does nothing while already started. The flags are reset before the thread exists, so a client
// can be started again after Stop.
void Client::Start() {
  if (started_) return;
  started_ = true;
  stop_ = false;
  stopping_ = false;
  done_ = false;
  thread_ = std::thread([this] {
    Loop();
    done_ = true;
  });
}

void Client::Loop() {
  Backoff backoff(options_.reconnectMaxMs);
  bool first = true;
  bool up = false;
  // Sleeps in steps of at most 10 ms so that stop_ cuts it short: 25 ms is slept as 10, 10 and 5.
  const auto pause = [&] {
    const int64_t ms = backoff.Next();
    for (int64_t waited = 0; waited < ms && !stop_; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(10, ms - waited)));
  };
  while (!stop_) {
    if (!up) {
      if (stopping_) break;
      const std::string& host = options_.connectHost.empty() ? options_.address.host : options_.connectHost;
      // Reconnecting reuses the host and port of an earlier connect, so `first` is cleared only
      // once a connect has succeeded.
      const int rc =
          first ? mosquitto_connect(handle_, host.c_str(), options_.address.port, options_.keepAliveSeconds)
                : mosquitto_reconnect(handle_);
      if (rc != MOSQ_ERR_SUCCESS) {
        std::string reason =
            rc == MOSQ_ERR_ERRNO ? std::system_category().message(errno) : mosquitto_strerror(rc);
        if (const std::string detail = TakeLastError(); !detail.empty()) reason += " (" + detail + ")";
        if (callbacks_.disconnected) {
          lostSinceMs_ = host::SystemMs();
          callbacks_.disconnected("cannot connect: " + reason);
        }
        pause();
        continue;
      }
      first = false;
      up = true;
      // An open TCP connection is not yet a session: until OnConnect reports success, no write is
      // handed over and no probe is sent.
      session_ = false;
      Heard();  // the connection's own start: silence counts from here until the broker answers
    }
    const int rc = FellSilent() ? MOSQ_ERR_CONN_LOST : mosquitto_loop(handle_, 100, 1);
    // Reset by an accepted login, not by a mere TCP connection; a broker that keeps refusing the
    // login does not bring the short pauses back.
    if (connackSeen_.exchange(false)) backoff.Reset();
    AckAtOnce();
    if (callbacks_.turned) callbacks_.turned();
    if (rc == MOSQ_ERR_SUCCESS) HandWrites();
    if (rc != MOSQ_ERR_SUCCESS) {
      up = false;
      // An end that was asked for leaves here, before the loss is reported to the callback.
      if (stop_ || stopping_) break;
      // The wiped handle no longer knows its host, so the next attempt must be a full connect.
      if (ForgetUnsent()) first = true;
      int64_t sinceMs = host::SystemMs();
      std::string reason = refused_.empty() ? std::string(mosquitto_strerror(rc)) : refused_;
      if (!silent_.empty()) {
        reason = std::exchange(silent_, {});
        // Carries the steady-clock silence over to the system clock: after 2000 ms without an
        // answer, the loss is dated 2000 ms back.
        sinceMs -= SteadyMs() - heardMs_;
      }
      refused_.clear();
      if (const std::string detail = TakeLastError(); !detail.empty()) reason += " (" + detail + ")";
      lostSinceMs_ = sinceMs;
      if (callbacks_.disconnected) callbacks_.disconnected(reason);
      pause();
    }
  }
}

// Callable from any thread. With 1000 writes waiting, the oldest gives way to the new one.
// dropped_ runs with writesMutex_ held here, so its handler must not call Send.
void Client::Send(const std::string& topic, std::string payload) {
  std::lock_guard lock(writesMutex_);
  if (writes_.size() >= kMaxWaitingWrites) {
    if (dropped_) dropped_(writes_.front().topic, "too many writes waiting for the broker");
    writes_.pop_front();
  }
  writes_.push_back({topic, std::move(payload), host::SystemMs()});
}

void Client::HandWrites() {
  // Only to a broker that took this connection and answered lately: what goes
  // to the socket now reaches it now, or is lost with the connection.
  if (!session_ || SteadyMs() - heardMs_ > std::max<int64_t>(options_.silenceMs / 4, 50)) return;
  std::deque<WaitingWrite> now;
  {
    std::lock_guard lock(writesMutex_);
    // Taking the whole queue at once keeps the lock short, so Send does not wait while messages
    // are published.
    now.swap(writes_);
  }
  for (WaitingWrite& w : now) {
    const int64_t age = host::SystemMs() - w.madeMs;
    // A write exactly at the limit still goes: with 500 ms allowed, 500 passes and 501 is dropped.
    if (options_.writeMaxAgeMs > 0 && age > options_.writeMaxAgeMs) {
      if (dropped_) dropped_(w.topic, "made " + std::to_string(age) + " ms ago, while the link was down");
      continue;
    }
    int id = 0;
    if (mosquitto_publish(handle_, &id, w.topic.c_str(), static_cast<int>(w.payload.size()), w.payload.data(),
                          1, false) == MOSQ_ERR_SUCCESS)
      unacked_[id] = w.topic;
  }
}

// False leaves the handle as it was, ready for a reconnect. The lock keeps Stop off the handle
// while it is wiped and configured again.
bool Client::ForgetUnsent() {
  // libmosquitto sends an unacknowledged QoS 1 message again after reconnecting,
  // however late: a write is forgotten with the connection it went out on.
  if (unacked_.empty()) return false;
  for (const auto& [id, topic] : unacked_) {
    if (dropped_) dropped_(topic, "the connection was lost before the broker took it; it is not sent again");
  }
  unacked_.clear();
  std::lock_guard lock(handleMutex_);
  mosquitto_reinitialise(handle_, options_.clientId.empty() ? nullptr : options_.clientId.c_str(), true,
                         this);
  Configure();
  return true;
}

int64_t Client::SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Asked before each turn of the loop. With silenceMs at 2000, probes go out after about 500, 1000
// and 1500 ms of quiet, and the connection is dropped at 2000. Quiet counts from the TCP connect,
// so a broker that never answers the login is dropped too.
bool Client::FellSilent() {
  if (options_.silenceMs <= 0) return false;
  const int64_t now = SteadyMs();
  const int64_t quiet = now - heardMs_;
  if (quiet >= options_.silenceMs) {
    // The kernel would hold the connection for minutes; it is dropped and made anew.
    silent_ = "the broker has not answered for " + std::to_string(quiet) + " ms";
    mosquitto_disconnect(handle_);
    mosquitto_loop(handle_, 0, 1);
    return true;
  }
  // Any answer will do: one asked for when the line has been quiet, no more often than that.
  const int64_t every = std::max<int64_t>(options_.silenceMs / 4, 50);
  // The second time check spaces the probes; without it each turn of the loop would send another
  // one while the quiet lasts.
  if (session_ && quiet >= every && now - probedMs_ >= every) {
    probedMs_ = now;
    mosquitto_subscribe(handle_, nullptr, options_.probeTopic.c_str(), 0);
  }
  return false;
}

void Client::AckAtOnce() {
  // What was just read is acknowledged now, not up to 40 ms later: a broker that
  // keeps Nagle's algorithm on holds its next message until the acknowledgement
  // of the last one, and after every keepalive answer the panel's delayed one
  // cost that much. The kernel leaves quick mode on its own, so it is asked anew
  // after every read.
  const int fd = mosquitto_socket(handle_);
  if (fd < 0) return;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// To be called on every connect: sessions are clean, so the broker keeps no subscriptions from the
// last one.
void Client::Subscribe(const std::vector<std::string>& topics) {
  for (const std::string& t : topics) mosquitto_subscribe(handle_, nullptr, t.c_str(), 1);
}

// Goes straight to the library, without the queue, age limit and loss reports that Send's writes
// have.
bool Client::Publish(const std::string& topic, std::string_view payload, int qos, bool retain, int* id) {
  return mosquitto_publish(handle_, id, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                           retain) == MOSQ_ERR_SUCCESS;
}

// Waits up to 200 ms for outgoing data, then up to 500 ms for the thread to end by itself, before
// stop_ forces it and the join follows. stopping_ is set first so that Loop takes the disconnect
// as the end and not as a loss. Must not be called from a callback: the network thread cannot join
// itself.
void Client::Stop() {
  if (!started_) return;
  // What is queued goes out first: a clean end leaves the broker the last word of this client.
  stopping_ = true;
  {
    std::lock_guard lock(handleMutex_);
    for (int i = 0; i < 20 && mosquitto_want_write(handle_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mosquitto_disconnect(handle_);
  }
  // The network thread sends the goodbye and ends; it is not waited for long.
  for (int i = 0; i < 50 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  started_ = false;
}

// A refusal is only noted here; Loop reports it when the turn returns its error. On success the
// state is set before `connected` runs, so the handler already sees everConnected() as true.
void Client::OnConnect(mosquitto*, void* self, int rc) {
  auto* c = static_cast<Client*>(self);
  if (rc != 0) {
    c->refused_ = std::string("the broker refused the connection: ") + mosquitto_connack_string(rc);
    return;
  }
  c->Heard();
  c->session_ = true;
  c->connackSeen_ = true;
  c->everConnected_ = true;
  if (c->callbacks_.connected) c->callbacks_.connected();
}

// The answer to a probe arrives here, and so does that to an ordinary subscription; both show that
// the broker is alive.
void Client::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
  static_cast<Client*>(self)->Heard();
}

// Gets the ids of Send and Publish alike. Erasing one that Send did not make changes nothing, and
// the callback's owner has to pick out its own.
void Client::OnPublish(mosquitto*, void* self, int id) {
  auto* c = static_cast<Client*>(self);
  c->Heard();
  c->unacked_.erase(id);
  if (c->callbacks_.published) c->callbacks_.published(id);
}

void Client::OnDisconnect(mosquitto*, void*, int) {
  // The loop reports the loss with its reason.
}

// The library frees the message after this call, so a handler must copy what it keeps. A message
// without payload arrives as an empty view.
void Client::OnMessage(mosquitto*, void* self, const mosquitto_message* m) {
  auto* c = static_cast<Client*>(self);
  c->Heard();
  if (!m || !m->topic || !c->callbacks_.message) return;
  c->callbacks_.message(m->topic, std::string_view(static_cast<const char*>(m->payload),
                                                   m->payload ? static_cast<size_t>(m->payloadlen) : 0));
}

// Keeps only the latest error line. Locked because the library can also log from a thread that
// calls Publish or Stop.
void Client::OnLog(mosquitto*, void* self, int level, const char* text) {
  if (!(level & MOSQ_LOG_ERR) || !text) return;
  auto* c = static_cast<Client*>(self);
  std::lock_guard lock(c->errorMutex_);
  c->lastError_ = text;
}

// Empties the line as it is read, so an old error is not attached to a later loss.
std::string Client::TakeLastError() {
  std::lock_guard lock(errorMutex_);
  return std::exchange(lastError_, {});
}

}  // namespace q42::link::mqtt
