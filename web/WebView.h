// The remote view: serves live pictures to browsers over HTTP and WebSockets
// on the host's own event loop. A viewer gets the whole frame first, then only
// the rectangles the renderer repainted; a viewer that reads slowly gets the
// latest pixels of everything it missed, never a queue of old frames.
// Footer keys from the browser need the operator token; without it a view is
// read only. One WebView serves one picture (`run --http`) or a plant of them
// (`serve`), each under /m/<index>/ with an overview page at /.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QImage>
#include <QRegion>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace q42::alarms {
class AlarmSystem;
}
namespace q42::journal {
class Store;
}
namespace q42::host {
class Host;
}
namespace q42::view {
class Renderer;
class PanelWindow;
class AlarmScreens;
}  // namespace q42::view
namespace q42::link {
class Source;
}
namespace q42::alarms {
class AlarmSystem;
}

class QSslConfiguration;

namespace q42::web {

class Login;

struct WebOptions {
  QHostAddress address = QHostAddress::LocalHost;
  uint16_t port = 0;                    // 0: any free port
  std::string token;                    // the operator token; empty: every view is read only
  int maxViewers = 32;                  // open views per picture; the next one is refused
  int64_t idleMs = 60'000;              // a connection silent this long is closed
  int64_t maxRequestBytes = 16 * 1024;  // headers and body of one request
  int maxConnections = 256;             // open TCP connections of every kind
  int maxConnectionsPerClient = 64;     // of them from one client address
  int64_t headerDeadlineMs = 10'000;    // a request is complete within this from its first byte
  double snapshotsPerSecond = 4;        // /snapshot.png per client address (twice that at once); more: 429
  int64_t maxQueuedBytes = 4 * 1024 * 1024;  // waiting to go out to one client; past it the client is closed
  int64_t readBufferBytes = 64 * 1024;       // read from one client ahead of handling it
  bool overview = false;                     // / is the plant overview (serve), not the first picture (run)
  // Host names answered besides the address listened on (and localhost on loopback).
  std::vector<std::string> hostNames;
  // Machines the overview lists as not started (name, why: "plant.txt:3: ..."), after the pictures.
  std::vector<std::pair<std::string, std::string>> notStarted;
  // A reading store of the journal, for /alarms; empty: the pages show no journal.
  std::function<std::unique_ptr<journal::Store>()> journal;
  // Users log in (a users file): every page needs a session and the role decides
  // what it may do; null: the operator token as above.
  std::shared_ptr<Login> login;
  // HTTPS with this certificate and key; null: plain HTTP.
  std::shared_ptr<const QSslConfiguration> tls;
};

struct PictureInfo {
  std::string name;  // shown on the overview and in the page title
  host::Host* host = nullptr;
  view::Renderer* renderer = nullptr;
  view::PanelWindow* panel = nullptr;    // the window, when the picture has one: clicks go there
  const link::Source* source = nullptr;  // where the values come from, for the state document; null: none
  // The alarm list and help screens (1102, 1101), clicked with the operator token; null: plain screens.
  view::AlarmScreens* alarmScreens = nullptr;
  alarms::AlarmSystem* alarms =
      nullptr;              // for the state document and /alarms (acknowledged there); null: none
  std::string journalName;  // the name its journal entries carry
};

// Counters of one picture's viewers, for progress lines and benchmarks.
struct ViewStats {
  int viewers = 0;
  uint64_t refused = 0;     // viewers turned away at the limit
  uint64_t messages = 0;    // update messages sent
  uint64_t bytes = 0;       // their bytes
  uint64_t fullFrames = 0;  // whole frames among them
  uint64_t fullBytes = 0;
  uint64_t coalesced = 0;         // updates folded into a later one for a slow viewer
  uint64_t snapshotsEncoded = 0;  // /snapshot.png encoded (once per frame shown)
};

class WebView {
 public:
  explicit WebView(WebOptions options);
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;
  ~WebView();

  // Adds a picture before Listen; returns its index.
  int Add(PictureInfo picture);
  // Starts listening; false with the reason in `error`.
  bool Listen(std::string& error);
  uint16_t port() const;
  // http://ADDR:PORT/ (the read-only view).
  std::string Url() const;

  // After the pictures' hosts moved on: renders what changed and sends it to
  // the viewers. `setMs` is the wall clock (ms since the epoch) at which the
  // values shown were set; pages measure their latency against it.
  void Publish(int64_t setMs);

  ViewStats Stats(int picture) const;

  // Whether an update painted now would go out at once: a picture has a window,
  // or a viewer is open that has room for another unacknowledged update. While
  // it is false, painting only adds to what the viewers get once they catch up.
  bool CanSend() const;
  // Called (on the loop's thread) when a viewer has room again after an
  // acknowledgement, and when a viewer opens; null: nothing.
  void OnCanSend(std::function<void()> hook);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One update message: a 36-byte header (magic "Q42F", flags with 1 for a whole
// frame, width, height, sequence number, the wall-clock ms its values were set,
// the count of rectangles), then per rectangle x, y, width, height, length and
// its PNG; little-endian. Many small pieces go as their bounding rectangle.
QByteArray EncodeUpdate(const QImage& frame, const QRegion& region, bool full, uint64_t seq, int64_t setMs);

// Of the `painted` region of `now`, the rectangles whose pixels differ from `before` (each
// painted rectangle cut to the bounds of its changed pixels): a repainted header whose clock
// moved goes as its digits, not as the header. `painted` as it is where the two images differ
// in size or format.
QRegion ChangedPixels(const QImage& now, const QImage& before, const QRegion& painted);

// A fresh operator token: 32 random bytes from the system's generator, hex.
std::string MakeToken();
// The token in the first line of `file` (blanks trimmed); false with the reason
// in `error` (missing, unreadable, shorter than 16 characters).
bool ReadTokenFile(const std::string& file, std::string& token, std::string& error);
// Compares in time that depends only on the lengths, never on where they differ.
bool SameToken(const std::string& given, const std::string& expected);
// "[ADDR:]PORT" (loopback when no address is given); false with the reason.
bool ParseListen(const std::string& text, QHostAddress& address, uint16_t& port, std::string& error);

}  // namespace q42::web
