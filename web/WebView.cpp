#include "web/WebView.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QPainter>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegion>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "host/BoundedRead.h"
#include "host/Host.h"
#include "host/TextTables.h"
#include "host/WallClock.h"
#include "view/AlarmScreens.h"
#include "view/Panel.h"
#include "view/Png.h"
#include "view/Renderer.h"
#include "view/StateDocument.h"
#include "web/AlarmPages.h"
#include "web/Assets.h"
#include "web/FrameGate.h"
#include "web/Login.h"
#include "web/PlantOverview.h"
#include "web/WsRelay.h"

namespace q42::web {

namespace {

constexpr quint32 kMagic = 0x46323451;  // "Q42F" read little-endian
// Update messages a viewer may have unacknowledged: enough that a page drawing at its own
// pace is never waited for at a thousand updates a second, few enough that a viewer that
// stops reading holds a few frames, not a queue (what it misses is folded into one update).
constexpr int kInFlight = 8;
constexpr int kMaxRects = 24;  // more pieces than this go as their bounding rectangle
const QByteArray kTokenHeader = "x-q42-token";

void PutU32(QByteArray& out, quint32 v) {
  char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  out.append(b, 4);
}

void PutF64(QByteArray& out, double v) {
  quint64 bits;
  std::memcpy(&bits, &v, sizeof bits);
  PutU32(out, static_cast<quint32>(bits));
  PutU32(out, static_cast<quint32>(bits >> 32));
}

QByteArray Png(const QImage& image) {
  std::string png, error;
  if (!view::EncodePng(image, png, error)) return {};
  return QByteArray(png.data(), static_cast<qsizetype>(png.size()));
}

}  // namespace

namespace {

// The message of `pieces` (rectangles and their PNG) on a frame of `size`.
QByteArray Update(QSize size, bool full, uint64_t seq, int64_t setMs,
                  const std::vector<std::pair<QRect, QByteArray>>& pieces) {
  QByteArray out;
  PutU32(out, kMagic);
  PutU32(out, full ? 1 : 0);
  PutU32(out, static_cast<quint32>(size.width()));
  PutU32(out, static_cast<quint32>(size.height()));
  PutF64(out, static_cast<double>(seq));
  PutF64(out, static_cast<double>(setMs));
  PutU32(out, static_cast<quint32>(pieces.size()));
  for (const auto& [r, png] : pieces) {
    for (int v : {r.x(), r.y(), r.width(), r.height()}) PutU32(out, static_cast<quint32>(v));
    PutU32(out, static_cast<quint32>(png.size()));
    out.append(png);
  }
  return out;
}

}  // namespace

QByteArray EncodeUpdate(const QImage& frame, const QRegion& region, bool full, uint64_t seq, int64_t setMs) {
  std::vector<QRect> rects;
  if (full) {
    rects.push_back(frame.rect());
  } else {
    const QRegion clipped = region & QRegion(frame.rect());
    if (clipped.rectCount() > kMaxRects) {
      rects.push_back(clipped.boundingRect());
    } else {
      rects.assign(clipped.begin(), clipped.end());
    }
  }
  std::vector<std::pair<QRect, QByteArray>> pieces;
  for (const QRect& r : rects) pieces.emplace_back(r, Png(frame.copy(r)));
  return Update(frame.size(), full, seq, setMs, pieces);
}

namespace {

// The first and last column (inclusive) in [x0, x1) where rows `a` and `b` differ; false when equal.
bool RowDiffers(const uint32_t* a, const uint32_t* b, int x0, int x1, int& first, int& last) {
  int l = x0;
  while (l < x1 && a[l] == b[l]) ++l;
  if (l == x1) return false;
  int r = x1 - 1;
  while (a[r] == b[r]) --r;
  first = l;
  last = r;
  return true;
}

}  // namespace

QRegion ChangedPixels(const QImage& now, const QImage& before, const QRegion& painted) {
  if (now.size() != before.size() || now.format() != before.format() || now.depth() != 32) return painted;
  QRegion out;
  for (const QRect& r : painted& QRegion(now.rect())) {
    int top = INT32_MAX, bottom = -1, left = INT32_MAX, right = -1;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      const auto* a = reinterpret_cast<const uint32_t*>(now.constScanLine(y));
      const auto* b = reinterpret_cast<const uint32_t*>(before.constScanLine(y));
      int first = 0, last = 0;
      if (!RowDiffers(a, b, r.left(), r.right() + 1, first, last)) continue;
      top = std::min(top, y);
      bottom = y;
      left = std::min(left, first);
      right = std::max(right, last);
    }
    if (bottom >= 0) out += QRect(QPoint(left, top), QPoint(right, bottom));
  }
  return out;
}

namespace {

struct Viewer {
  std::unique_ptr<QWebSocket> socket;
  int picture = 0;
  QRegion pending;             // repainted since the last message this viewer got
  int64_t pendingSinceMs = 0;  // when the oldest of those values was set
  bool needFull = true;
  QSize shownSize;
  int inFlight = 0;
  int64_t lastAckMs = 0;
  bool closing = false;
  std::string session;  // the login it was opened under; empty: none (the token mode)
};

// One served picture: the renderer's image, or the plain screen while another
// HMI screen is up, and what changed on it since the last publish.
struct Picture {
  PictureInfo info;
  QRegion changed;
  int screen = 0;       // the screen this view follows when there is no window
  int shownScreen = 0;  // the screen the frame shows
  QImage screenImage;
  uint64_t seq = 0;
  int64_t setMs = 0;  // of the latest change
  // The latest step's message, shared by every viewer that was up to date.
  uint64_t sharedSeq = 0;
  QRegion sharedRegion;
  QByteArray shared;
  uint64_t fullSeq = UINT64_MAX;
  QByteArray full;
  // The PNG of frame `snapshotSeq` on screen `snapshotScreen`: /snapshot.png and a new viewer's whole frame.
  uint64_t snapshotSeq = UINT64_MAX;
  int snapshotScreen = 0;
  QByteArray snapshot;
  // The whole frame's PNG from an encoder that keeps the bands no change touched.
  view::PngEncoder encoder;
  QRegion unencoded;  // changed since the encoder's last frame
  ViewStats stats;
  std::function<void(int32_t)> previousScreenHook;
  // The frame as the viewers were last told of it, kept while anyone watches: what was
  // repainted goes out only where its pixels changed.
  QImage published;
  view::AlarmScreenState alarmState;  // where this view stands on the alarm list, without a window
  std::string alarmShown;             // the alarm screen's signature as last drawn

  // The PNG of the frame shown now (/snapshot.png, a viewer's whole frame), encoded once a
  // frame whoever asks; true when it was encoded just now.
  bool FramePng() {
    if (snapshotSeq == seq && snapshotScreen == shownScreen && !snapshot.isEmpty()) return false;
    std::string png, error;
    // `changed`: repainted since the last publish (a window's own refresh), in the image already.
    snapshot = encoder.Encode(Frame(), unencoded + changed, png, error)
                   ? QByteArray(png.data(), static_cast<qsizetype>(png.size()))
                   : QByteArray();
    unencoded = QRegion();
    snapshotSeq = seq;
    snapshotScreen = shownScreen;
    return true;
  }
  const QImage& Frame() const { return shownScreen == 0 ? info.renderer->image() : screenImage; }
  int Screen() const { return info.panel ? info.panel->screen() : screen; }
};

// Cuts what was repainted on `picture` to the pixels that changed since its last publish and
// keeps the copy in step; false when nothing visible changed. Without viewers, no copy is held.
bool KeepOnlyChanges(Picture& picture) {
  const QImage& frame = picture.Frame();
  // What the snapshot's encoder must look at again, whatever the viewers are told.
  picture.unencoded += picture.changed;
  if (picture.stats.viewers == 0) {
    picture.published = QImage();
    return true;
  }
  if (picture.published.size() != frame.size() || picture.published.format() != frame.format()) {
    picture.published = frame.copy();
    return true;
  }
  picture.changed = ChangedPixels(frame, picture.published, picture.changed);
  QPainter p(&picture.published);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  for (const QRect& r : picture.changed) p.drawImage(r.topLeft(), frame, r);
  return !picture.changed.isEmpty();
}

// Watches one HTTP connection: bounds the bytes of a request, gives each
// request a deadline from its first byte (a client that dribbles a byte at a
// time gains nothing by it), and closes a connection that rests too long
// between requests. A WebSocket's connection leaves the guard (its relay
// releases it), and its own rules hold.
class ConnectionGuard final : public QObject {
 public:
  ConnectionGuard(QTcpSocket* socket, const WebOptions& options, std::function<void()> gone)
      : QObject(socket), socket_(socket), maxBytes_(options.maxRequestBytes), gone_(std::move(gone)) {
    readConnection_ = connect(socket, &QIODevice::readyRead, this, [this] { Read(); });
    writeConnection_ = connect(socket, &QIODevice::bytesWritten, this, [this] {
      received_ = 0;  // a response went out: the next request has its own budget and deadline
      deadline_.stop();
      idle_.start();
    });
    for (auto [timer, ms] :
         {std::pair{&idle_, options.idleMs}, std::pair{&deadline_, options.headerDeadlineMs}}) {
      timer->setSingleShot(true);
      timer->setInterval(static_cast<int>(std::min<int64_t>(ms, INT32_MAX)));
      connect(timer, &QTimer::timeout, this, [this] { Close(); });
    }
    idle_.start();
  }
  ~ConnectionGuard() override { gone_(); }
  // The connection is a relayed WebSocket's now: the relay's rules hold (the count stays).
  void Release() {
    QObject::disconnect(readConnection_);
    QObject::disconnect(writeConnection_);
    idle_.stop();
    deadline_.stop();
  }
  // Tells the HTTP server, given the connection late, of the request already read (counted once).
  void Replay() {
    replaying_ = true;
    emit socket_->readyRead();
    replaying_ = false;
  }

 private:
  void Read() {
    if (replaying_) return;
    if (!deadline_.isActive()) deadline_.start();  // the first byte of a request
    idle_.stop();
    received_ += socket_->bytesAvailable();
    if (received_ > maxBytes_) {
      socket_->write("HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      socket_->flush();
      socket_->abort();
    }
  }
  void Close() {
    // Still ours (not a WebSocket now): silent too long, or a request not done in time.
    if (QObject::disconnect(readConnection_)) {
      QObject::disconnect(writeConnection_);
      socket_->abort();
    }
  }

  QTcpSocket* socket_;
  const int64_t maxBytes_;
  std::function<void()> gone_;
  int64_t received_ = 0;
  QTimer idle_;
  QTimer deadline_;
  QMetaObject::Connection readConnection_;
  QMetaObject::Connection writeConnection_;
  bool replaying_ = false;
};

// Bytes a WebSocket's relay holds each way before it waits for the other side.
constexpr qint64 kRelayBytes = 64 * 1024;

class GuardedTcpServer final : public QTcpServer {
 public:
  GuardedTcpServer(const WebOptions& options, QObject* parent) : QTcpServer(parent), options_(options) {}

 protected:
  void incomingConnection(qintptr descriptor) override {
    const QString client = PeerOf(descriptor);
    if (counts_->open >= options_.maxConnections ||
        counts_->perClient.value(client) >= options_.maxConnectionsPerClient) {
      static const char busy[] =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::send(static_cast<int>(descriptor), busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(static_cast<int>(descriptor));
      return;
    }
    auto* socket = options_.tls ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    // A client that sends faster than it is served waits in its own kernel buffers, not in ours.
    socket->setReadBufferSize(options_.readBufferBytes);
    ++counts_->open;
    ++counts_->perClient[client];
    // The counts outlive this server: a WebSocket may take its connection along and go later.
    auto* guard = new ConnectionGuard(socket, options_, [counts = counts_, client] {
      --counts->open;
      if (--counts->perClient[client] <= 0) counts->perClient.remove(client);
    });
    const QString key = Key(socket->peerAddress(), socket->peerPort());
    sockets_[key] = socket;
    connect(socket, &QObject::destroyed, this, [this, key] { sockets_.remove(key); });
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) return Encrypt(tls, guard);
    Route(socket, guard);
  }

  // The first request decides a connection's way: a WebSocket's goes through a relay that
  // looks at the client's frames before Qt's WebSocket takes them, any other straight to
  // the HTTP server. The guard's bounds and deadline hold while the request comes.
  void Route(QTcpSocket* socket, ConnectionGuard* guard) {
    const auto gone = connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    auto decide = std::make_shared<QMetaObject::Connection>();
    const auto look = [this, socket, guard, gone, decide] {
      const qint64 most = std::min(options_.maxRequestBytes, options_.readBufferBytes);
      const QByteArray seen = socket->peek(most);
      const size_t head = RequestHeadLength({seen.constData(), static_cast<size_t>(seen.size())});
      if ((head == 0 && seen.size() < most) || !*decide) return;
      disconnect(*decide);
      *decide = {};
      disconnect(gone);
      if (head > 0 && AsksForWebSocket({seen.constData(), head})) {
        guard->Release();
        QTcpSocket* end = WsRelay::Start(socket, static_cast<qint64>(head), kRelayBytes, this);
        if (end) end->setReadBufferSize(options_.readBufferBytes);
        return end ? addPendingConnection(end) : void();
      }
      addPendingConnection(socket);
      QTimer::singleShot(0, guard, [guard] { guard->Replay(); });
    };
    *decide = connect(socket, &QIODevice::readyRead, this, look);
    if (socket->bytesAvailable() > 0) QTimer::singleShot(0, socket, look);
  }

  // The server sees the connection once its handshake is over; a failed one goes.
  void Encrypt(QSslSocket* socket, ConnectionGuard* guard) {
    socket->setSslConfiguration(*options_.tls);
    const auto failed = connect(socket, &QAbstractSocket::errorOccurred, socket, &QAbstractSocket::abort);
    const auto gone = connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::encrypted, this, [this, socket, guard, failed, gone] {
      disconnect(failed);
      disconnect(gone);
      Route(socket, guard);
    });
    socket->startServerEncryption();
  }

 public:
  // The TCP connection under a WebSocket (which does not give it away).
  QTcpSocket* Find(const QHostAddress& peer, quint16 port) const { return sockets_.value(Key(peer, port)); }

 private:
  static QString Key(const QHostAddress& peer, quint16 port) {
    return peer.toString() + '|' + QString::number(port);
  }
  // The client's address, before a socket is made for it.
  static QString PeerOf(qintptr descriptor) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr*>(&peer), &size) != 0)
      return {};
    QHostAddress address(reinterpret_cast<const sockaddr*>(&peer));
    return address.toString();
  }
  QHash<QString, QTcpSocket*> sockets_;
  struct Counts {
    int open = 0;
    QHash<QString, int> perClient;
  };
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();

 private:
  const WebOptions& options_;
};

struct Response {
  int status = 200;
  QByteArray type = "text/plain; charset=utf-8";
  QByteArray body;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
};

Response Json(int status, const QJsonObject& object) {
  return {status, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact), {}};
}

Response Error(int status, const QString& message) {
  return Json(status, {{"error", message}});
}

// What an acknowledgement did, for the audit trail: which alarm (or all), and how many it took.
std::string AckText(const QByteArray& body, const QByteArray& answer) {
  const QJsonObject o = QJsonDocument::fromJson(body).object();
  std::string what = o.value("all").toBool() ? std::string("all alarms")
                                             : QString("alarm %1.%2")
                                                   .arg(o.value("machine").toInt())
                                                   .arg(o.value("number").toInt())
                                                   .toStdString();
  if (o.value("panel").isString()) what += " of " + o.value("panel").toString().left(64).toStdString();
  const int count = QJsonDocument::fromJson(answer).object().value("acknowledged").toInt();
  return what + ", " + std::to_string(count) + " acknowledged";
}

// The status of a response the handler gives later, through the request's reply.
constexpr int kAnsweredLater = 0;

// Writes the answer to a request; a client gone meanwhile gets nothing.
using Reply = std::function<void(const Response&)>;

// Every request goes to one handler, which answers it whole, at once or
// (returning kAnsweredLater) later through the reply it was given.
class HttpServer final : public QAbstractHttpServer {
 public:
  using Handler = std::function<Response(const QHttpServerRequest&, Reply)>;
  explicit HttpServer(Handler handler) : handler_(std::move(handler)) {}
  // The Cookie header of each WebSocket's opening request, by its client's address and port.
  QHash<QString, QByteArray> upgradeCookies;

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

 private:
  Handler handler_;
};

// The close code of a viewer turned away at the limit (private range: "try again later").
constexpr auto kCloseTryLater = static_cast<QWebSocketProtocol::CloseCode>(4013);

// Closes with a reason the browser shows; the socket goes once the close
// handshake is over (or after a few seconds), so the reason gets there.
void Refuse(std::unique_ptr<QWebSocket> owned, QWebSocketProtocol::CloseCode code, const QString& reason) {
  QWebSocket* socket = owned.release();
  QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
  QTimer::singleShot(5000, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
  socket->close(code, reason);
}

}  // namespace

struct WebView::Impl {
  WebOptions options;
  std::vector<std::unique_ptr<Picture>> pictures;
  std::vector<std::unique_ptr<Viewer>> viewers;
  HttpServer server{
      [this](const QHttpServerRequest& request, Reply later) { return Handle(request, later); }};
  GuardedTcpServer* tcp = nullptr;
  QTimer sweep;
  AlarmPages alarmPages;
  std::unique_ptr<PlantOverview> plant;  // serve's overview: the cards' document

  explicit Impl(WebOptions o) : options(std::move(o)), alarmPages(options.journal) {}

  Response Handle(const QHttpServerRequest& request, const Reply& later);
  Response Page(int picture, const QHttpServerRequest& request, const std::optional<Caller>& caller);
  Response Key(Picture& picture, const QHttpServerRequest& request, const std::optional<Caller>& caller);
  Response Alarms(const QString& rest, int picture, const QHttpServerRequest& request, const Reply& later,
                  const std::optional<Caller>& caller);
  Response LoginPath(const QString& path, const QHttpServerRequest& request);
  // 403 for what the caller's role may not do, noted in the audit trail.
  Response Refusal(const Caller& caller, Action action) {
    options.login->Audit(caller, "refused", ActionText(action), host::SystemMs());
    return Error(403, QString("the role %1 may not %2").arg(RoleName(caller.role), ActionText(action)));
  }
  void Accept();
  void Ack(Viewer* viewer);
  void Flush(Viewer& viewer);
  void Drop(Viewer* viewer);
  // `force`: painted even while nobody watches (a new viewer, a snapshot, a key).
  void Publish(Picture& picture, int64_t setMs, bool force = false);
  Response PlantJson(const QHttpServerRequest& request);
  void Sweep();
  void CheckQueue(QWebSocket* socket);
  bool KnownHost(const QByteArray& host) const;
  bool SnapshotAllowed(const QHostAddress& client);
  // Snapshots each client may still take: a bucket refilled at options.snapshotsPerSecond.
  struct Bucket {
    double tokens = 0;
    int64_t atMs = 0;
  };
  QHash<QString, Bucket> snapshotBuckets;
  std::function<void()> canSend;  // WebView::OnCanSend's hook
  bool HasRoom(const Viewer& v) const {
    return !v.closing && v.inFlight < kInFlight && v.socket->bytesToWrite() <= options.maxQueuedBytes;
  }
  // After `v` was sent what it could take: the hook, when it still has room (a
  // Flush may have dropped it: it is looked for, not trusted).
  void Roomy(const Viewer* v) const {
    if (!canSend) return;
    const auto it = std::find_if(viewers.begin(), viewers.end(), [v](const auto& o) { return o.get() == v; });
    if (it != viewers.end() && HasRoom(**it)) canSend();
  }
  int ViewersOf(int picture) const {
    return static_cast<int>(std::count_if(
        viewers.begin(), viewers.end(), [&](const auto& v) { return v->picture == picture && !v->closing; }));
  }
};

bool HttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  // Taken without an answer: the server hands the connection on to its
  // WebSocket side, where origin, picture and viewer limit are checked.
  if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
    // A WebSocket only through the relay, which refuses unmasked frames; one asked for later on
    // a connection that began as plain HTTP is not taken, and the server closes that connection.
    if (!WsRelay::Relayed(socket)) return false;
    if (upgradeCookies.size() > 4096) upgradeCookies.clear();  // a bound of its own: each is taken at once
    upgradeCookies[socket->peerAddress().toString() + '|' + QString::number(socket->peerPort())] =
        request.value("cookie");
    return true;
  }
  auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
  const bool head = request.method() == QHttpServerRequest::Method::Head;
  const Reply write = [responder, head, alive = QPointer<QTcpSocket>(socket)](const Response& r) {
    if (!alive || !alive->isOpen()) return;
    responder->writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(r.status));
    responder->writeHeader("Content-Type", r.type);
    responder->writeHeader("Content-Length", QByteArray::number(r.body.size()));
    responder->writeHeader("Cache-Control", "no-store");
    responder->writeHeader("X-Content-Type-Options", "nosniff");
    // The login form sends its Origin (checked), which a page without a referrer sends as "null".
    const bool ownReferrer = std::any_of(r.headers.begin(), r.headers.end(),
                                         [](const auto& h) { return h.first == "Referrer-Policy"; });
    if (!ownReferrer) responder->writeHeader("Referrer-Policy", "no-referrer");
    responder->writeHeader("X-Frame-Options", "DENY");
    for (const auto& [name, value] : r.headers) responder->writeHeader(name, value);
    // A HEAD is answered with the headers of its GET, Content-Length included, and no body.
    if (!head) responder->writeBody(r.body);
  };
  if (const Response r = handler_(request, write); r.status != kAnsweredLater) write(r);
  return true;
}

namespace {

// "http://HOST" (https over TLS) as this request reached us; a browser's Origin must be exactly that.
bool SameOrigin(const QByteArray& origin, const QByteArray& host, bool tls) {
  return !host.isEmpty() && origin == (tls ? "https://" : "http://") + host;
}

// The picture an address names: /m/<index>/rest, or the first picture for the
// plain paths of a single view. -1 for none; `rest` is the part after it.
int PictureOf(const QString& path, int count, QString& rest) {
  if (path.startsWith("/m/")) {
    const int slash = path.indexOf('/', 3);
    bool ok = false;
    const int index = path.mid(3, slash < 0 ? -1 : slash - 3).toInt(&ok);
    if (!ok || index < 0 || index >= count) return -1;
    rest = slash < 0 ? QString() : path.mid(slash);
    return index;
  }
  rest = path;
  return count > 0 ? 0 : -1;
}

}  // namespace

// A page of another site whose name was made to resolve here (DNS
// rebinding) sends its own name: only the names this server was started for
// are answered. An address given as digits is no such name.
bool WebView::Impl::KnownHost(const QByteArray& header) const {
  QString host = QString::fromLatin1(header).trimmed().toLower();
  QString port;
  if (host.startsWith('[')) {
    const qsizetype close = host.indexOf(']');
    if (close < 0) return false;
    port = host.mid(close + 1);
    host = host.mid(1, close - 1);
    if (!port.isEmpty() && !port.startsWith(':')) return false;
    port = port.mid(1);
  } else if (const qsizetype colon = host.lastIndexOf(':'); colon >= 0) {
    port = host.mid(colon + 1);
    host = host.left(colon);
  }
  if (host.isEmpty()) return false;
  if (!port.isEmpty() && port != QString::number(tcp ? tcp->serverPort() : options.port)) return false;
  const QHostAddress& bound = options.address;
  const bool any =
      bound == QHostAddress::Any || bound == QHostAddress::AnyIPv4 || bound == QHostAddress::AnyIPv6;
  if (host == "localhost") return any || bound.isLoopback();
  if (QHostAddress literal; literal.setAddress(host)) {
    if (any) return literal.isLoopback() || QNetworkInterface::allAddresses().contains(literal);
    return literal.isEqual(bound, QHostAddress::ConvertV4MappedToIPv4);
  }
  for (const std::string& name : options.hostNames) {
    if (host == QString::fromStdString(name).toLower()) return true;
  }
  return false;
}

bool WebView::Impl::SnapshotAllowed(const QHostAddress& client) {
  const int64_t now = host::SystemMs();
  const double rate = options.snapshotsPerSecond, burst = std::max(1.0, 2 * rate);
  if (snapshotBuckets.size() > 4096) snapshotBuckets.clear();  // a bound of its own, whoever asks
  auto it = snapshotBuckets.find(client.toString());
  if (it == snapshotBuckets.end()) it = snapshotBuckets.insert(client.toString(), {burst, now});
  Bucket& b = it.value();
  b.tokens = std::min(burst, b.tokens + rate * static_cast<double>(now - b.atMs) / 1000.0);
  b.atMs = now;
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

Response WebView::Impl::Handle(const QHttpServerRequest& request, const Reply& later) {
  if (!KnownHost(request.value("host"))) {
    return Error(421, "this server does not answer to that host name; start it with --http-host NAME for it");
  }
  const QByteArray origin = request.value("origin");
  if (!origin.isEmpty() && !SameOrigin(origin, request.value("host"), options.tls != nullptr)) {
    return Error(403, "requests from another origin are refused");
  }
  if (request.value("sec-fetch-site") == "cross-site" && request.value("sec-fetch-mode") != "navigate") {
    return Error(403, "requests from another origin are refused");
  }
  const QString path = request.url().path();
  const auto method = request.method();
  const bool get = method == QHttpServerRequest::Method::Get || method == QHttpServerRequest::Method::Head;
  const bool plant = options.overview;
  std::optional<Caller> caller;
  if (options.login) {
    if (path == "/login" || path == "/logout") return LoginPath(path, request);
    caller = options.login->Find(request.value("cookie"), RequestOf(request).address, host::SystemMs());
    if (!caller && !Public(path)) {
      if (!get || path.endsWith(".json") || path.endsWith(".png") || path.endsWith(".csv") ||
          path == "/app.js" || path == "/plant.js")
        return Error(401, "log in first: /login");
      const QString next = QUrl::toPercentEncoding(path);
      return {303, "text/plain", {}, {{"Location", "/login?next=" + next.toUtf8()}}};
    }
  }

  if (path == "/app.js" || path == "/style.css" || (plant && path == "/plant.js")) {
    if (!get) return Error(405, "only GET here");
    const Asset* a = FindAsset(path.mid(1).toStdString());
    if (!a) return Error(404, "no such file");
    return {200, a->type, QByteArray(a->text.data(), static_cast<qsizetype>(a->text.size())), {}};
  }
  if (path == "/favicon.ico") return {204, "image/x-icon", {}, {}};
  if (plant && (path == "/" || path == "/index.html")) {
    if (!get) return Error(405, "only GET here");
    return Page(-1, request, caller);
  }
  if (plant && path == "/plant.json") {
    if (!get) return Error(405, "only GET here");
    return PlantJson(request);
  }
  if (plant && path == "/machines.json") {
    QJsonArray list;
    for (size_t i = 0; i < pictures.size(); ++i) {
      list.append(QJsonObject{{"index", static_cast<int>(i)},
                              {"name", QString::fromStdString(pictures[i]->info.name)},
                              {"path", QString("/m/%1/").arg(i)}});
    }
    for (const auto& [name, why] : options.notStarted)
      list.append(
          QJsonObject{{"name", QString::fromStdString(name)}, {"error", QString::fromStdString(why)}});
    return {200, "application/json", QJsonDocument(list).toJson(QJsonDocument::Compact), {}};
  }
  if (AlarmPages::Serves(path)) return Alarms(path, -1, request, later, caller);
  QString rest;
  const int index = PictureOf(path, static_cast<int>(pictures.size()), rest);
  if (index < 0) return Error(404, "no such picture");
  if (AlarmPages::Serves(rest)) return Alarms(rest, index, request, later, caller);
  Picture& picture = *pictures[static_cast<size_t>(index)];
  if (rest.isEmpty() && path.startsWith("/m/")) {
    return {301, "text/plain", {}, {{"Location", QString("/m/%1/").arg(index).toUtf8()}}};
  }
  if (rest == "/" || rest == "/index.html") {
    if (!get) return Error(405, "only GET here");
    return Page(index, request, caller);
  }
  if (rest == "/snapshot.png") {
    if (!get) return Error(405, "only GET here");
    Publish(picture, host::SystemMs(), true);  // nobody may have watched it: painted now
    if (picture.Frame().isNull()) return Error(503, "the picture has not been painted yet");
    if (!SnapshotAllowed(request.remoteAddress())) {
      return {429,
              "application/json",
              R"({"error":"too many snapshots; at most a few a second"})",
              {{"Retry-After", "1"}}};
    }
    // An unchanged frame is the same bytes: encoded once per frame, whoever asks.
    if (picture.FramePng()) ++picture.stats.snapshotsEncoded;
    if (picture.snapshot.isEmpty()) return Error(500, "cannot encode the picture");
    return {200, "image/png", picture.snapshot, {{"X-Q42-Frame", QByteArray::number(picture.seq)}}};
  }
  if (rest == "/state.json") {
    if (!get) return Error(405, "only GET here");
    const std::string state =
        view::StateDocument(*picture.info.host, false, picture.info.source, picture.info.alarms).dump();
    return {200, "application/json", QByteArray::fromStdString(state), {}};
  }
  if (rest == "/key") {
    if (method != QHttpServerRequest::Method::Post) return Error(405, "press a key with POST");
    return Key(picture, request, caller);
  }
  return Error(404, "no such page");
}

Response WebView::Impl::LoginPath(const QString& path, const QHttpServerRequest& request) {
  const LoginRequest r = RequestOf(request);
  const int64_t now = host::SystemMs();
  LoginAnswer a;
  if (path == "/logout") {
    a = r.post ? options.login->LogOut(r, now)
               : LoginAnswer{405, "application/json", R"({"error":"log out with POST"})", {}};
  } else {
    a = r.post ? options.login->LogIn(r, now) : options.login->Page(r);
  }
  return {a.status, a.type, a.body, a.headers};
}

Response WebView::Impl::Page(int picture, const QHttpServerRequest& request,
                             const std::optional<Caller>& caller) {
  const Asset* a = FindAsset(picture < 0 ? "plant.html" : "view.html");
  QByteArray html(a->text.data(), static_cast<qsizetype>(a->text.size()));
  if (picture < 0) {
    // The overview in the browser's language until the viewer picks another on the page.
    const std::string language = PlantOverview::FromAcceptLanguage(request.value("accept-language"));
    html.replace("{{LANG}}", QByteArray::fromStdString(language));
    html.replace("{{DIR}}", PlantOverview::RightToLeft(language) ? "rtl" : "ltr");
  }
  const QString title = picture < 0
                            ? QString("Plant overview")
                            : QString::fromStdString(pictures[static_cast<size_t>(picture)]->info.name);
  html.replace("{{TITLE}}", title.toHtmlEscaped().toUtf8());
  if (caller) ShowCaller(html, *caller);
  return {200,
          "text/html; charset=utf-8",
          html,
          {{"Content-Security-Policy",
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; connect-src "
            "'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"}}};
}

Response WebView::Impl::PlantJson(const QHttpServerRequest& request) {
  const QString asked = QUrlQuery(request.url()).queryItemValue("lang").left(8);
  const std::string language = asked.isEmpty()
                                   ? PlantOverview::FromAcceptLanguage(request.value("accept-language"))
                                   : asked.toStdString();
  const PlantOverview::Document& d = plant->Answer(language, host::SystemMs());
  // Nothing changed on any card: the page keeps what it drew.
  if (request.value("if-none-match") == d.tag) return {304, "application/json", {}, {{"ETag", d.tag}}};
  return {200, "application/json", d.body, {{"ETag", d.tag}}};
}

Response WebView::Impl::Key(Picture& picture, const QHttpServerRequest& request,
                            const std::optional<Caller>& caller) {
  const QByteArray given = request.value(kTokenHeader);
  if (caller && !Permitted(caller->role, Action::Key)) return Refusal(*caller, Action::Key);
  if (!caller && (options.token.empty() || !SameToken(given.toStdString(), options.token))) {
    return Error(403, "the operator token is needed to press a key: open the operator address");
  }
  const QByteArray body = request.body();
  if (body.size() > 1024) return Error(413, "a key press is a small JSON object");
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
  if (!doc.isObject()) return Error(400, "expected {\"x\": X, \"y\": Y} in picture pixels");
  const QJsonObject o = doc.object();
  if (!o.value("x").isDouble() || !o.value("y").isDouble()) {
    return Error(400, "expected {\"x\": X, \"y\": Y} in picture pixels");
  }
  Publish(picture, host::SystemMs(), true);  // the keys where they are drawn now, watched or not
  const QSize size = picture.Frame().size();
  const double x = o.value("x").toDouble(), y = o.value("y").toDouble();
  if (!(x >= 0 && y >= 0 && x < size.width() && y < size.height())) {
    return Error(400, "the position is outside the picture");
  }
  const QPoint at(static_cast<int>(x), static_cast<int>(y));
  const int screenBefore = picture.Screen();
  int pressed = 0;
  if (picture.info.panel) {
    // The window decides, as for a click on it (availability, the back key, an open message box).
    if (picture.info.panel->screen() == 0 && !picture.info.panel->modal())
      pressed = view::AvailableKeyAt(*picture.info.host, *picture.info.renderer, at);
    picture.info.panel->Click(at, "browser");
  } else if (picture.info.alarmScreens && view::AlarmScreens::Shows(picture.screen)) {
    const int32_t next =
        picture.info.alarmScreens->Click(size, picture.screen, at, picture.alarmState, "browser");
    if (next != picture.screen) picture.alarmState = {};
    picture.screen = next;
  } else if (picture.screen != 0) {
    if (view::PlainScreenBackKey(size).contains(at)) picture.screen = 0;
  } else {
    // As the window presses it: a key whose handler shows no screen opens the key's own screen.
    pressed = view::AvailableKeyAt(*picture.info.host, *picture.info.renderer, at);
    if (pressed != 0) picture.info.host->Press(static_cast<int16_t>(pressed));
  }
  Publish(picture, host::SystemMs());
  if (caller && (pressed != 0 || picture.Screen() != screenBefore || screenBefore != 0)) {
    const std::string what = pressed != 0
                                 ? "F" + std::to_string(pressed)
                                 : "click at " + std::to_string(at.x()) + "," + std::to_string(at.y()) +
                                       " on screen " + std::to_string(screenBefore);
    options.login->Audit(*caller, "key", what + " (" + picture.info.name + ")", host::SystemMs());
  }
  return Json(200, {{"key", pressed}, {"screen", picture.Screen()}});
}

Response WebView::Impl::Alarms(const QString& rest, int index, const QHttpServerRequest& request,
                               const Reply& later, const std::optional<Caller>& caller) {
  const auto method = request.method();
  AlarmRequest r;
  r.path = rest;
  r.query = QUrlQuery(request.url());
  r.get = method == QHttpServerRequest::Method::Get || method == QHttpServerRequest::Method::Head;
  if (!r.get && method != QHttpServerRequest::Method::Post) return Error(405, "GET, or POST to acknowledge");
  r.body = request.body();
  const QByteArray given = request.value(kTokenHeader);
  r.operatorToken = !options.token.empty() && SameToken(given.toStdString(), options.token);
  if (caller) {
    r.operatorToken = Permitted(caller->role, Action::Acknowledge);
    if (!r.get && rest == "/alarms/ack" && !r.operatorToken) return Refusal(*caller, Action::Acknowledge);
  }
  r.nowMs = host::SystemMs();
  // /alarms covers every picture; /m/<n>/alarms that one, and its journal entries only.
  std::vector<AlarmPicture> covered;
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (index >= 0 && static_cast<int>(i) != index) continue;
    const PictureInfo& info = pictures[i]->info;
    covered.push_back({info.journalName, info.alarms, info.host});
  }
  const std::string panel =
      index >= 0 ? pictures[static_cast<size_t>(index)]->info.journalName : std::string();
  // The journal's questions are answered later, off this thread: the picture goes on meanwhile.
  const auto toResponse = [rest, caller](const AlarmAnswer& a) {
    Response response{a.status, a.type, a.body, {}};
    if (caller && a.type.startsWith("text/html")) ShowCaller(response.body, *caller);
    if (a.type.startsWith("text/html")) {
      response.headers.push_back(
          {"Content-Security-Policy",
           "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
           "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"});
    }
    if (rest == "/alarms.csv" && a.status == 200)
      response.headers.push_back({"Content-Disposition", "attachment; filename=\"alarms.csv\""});
    if (a.retryAfterS > 0) response.headers.push_back({"Retry-After", QByteArray::number(a.retryAfterS)});
    return response;
  };
  const std::optional<AlarmAnswer> a = alarmPages.Handle(
      r, covered, panel, [later, toResponse](const AlarmAnswer& a) { later(toResponse(a)); });
  if (!a) return {kAnsweredLater, {}, {}, {}};
  if (caller && !r.get && rest == "/alarms/ack" && a->status == 200)
    options.login->Audit(*caller, "acknowledge", AckText(r.body, a->body), host::SystemMs());
  if (a->acknowledged) {
    for (const auto& p : pictures) Publish(*p, host::SystemMs());
  }
  return toResponse(*a);
}

void WebView::Impl::Accept() {
  while (server.hasPendingWebSocketConnections()) {
    std::unique_ptr<QWebSocket> socket = server.nextPendingWebSocketConnection();
    if (!socket) continue;
    socket->setMaxAllowedIncomingFrameSize(256);
    socket->setMaxAllowedIncomingMessageSize(256);
    const QUrl url = socket->requestUrl();
    const QByteArray host = url.authority().toUtf8();
    if (!KnownHost(host)) {
      Refuse(std::move(socket), QWebSocketProtocol::CloseCodePolicyViolated,
             "this server does not answer to that host name");
      continue;
    }
    if (!SameOrigin(socket->origin().toUtf8(), host, options.tls != nullptr)) {
      Refuse(std::move(socket), QWebSocketProtocol::CloseCodePolicyViolated,
             "requests from another origin are refused");
      continue;
    }
    QString rest;
    const int index = PictureOf(url.path(), static_cast<int>(pictures.size()), rest);
    if (index < 0 || rest != "/ws") {
      Refuse(std::move(socket), QWebSocketProtocol::CloseCodePolicyViolated, "no such picture");
      continue;
    }
    std::string session;
    if (options.login) {
      const QString peer = socket->peerAddress().toString() + '|' + QString::number(socket->peerPort());
      const auto caller = options.login->Find(server.upgradeCookies.take(peer), {}, host::SystemMs());
      if (!caller) {
        Refuse(std::move(socket), QWebSocketProtocol::CloseCodePolicyViolated, "log in first: /login");
        continue;
      }
      session = caller->session;
    }
    Picture& picture = *pictures[static_cast<size_t>(index)];
    if (ViewersOf(index) >= options.maxViewers) {
      ++picture.stats.refused;
      Refuse(std::move(socket), kCloseTryLater,
             QString("viewer limit reached: %1 viewers are watching this picture; try again later")
                 .arg(options.maxViewers));
      continue;
    }
    auto viewer = std::make_unique<Viewer>();
    viewer->socket = std::move(socket);
    viewer->picture = index;
    viewer->lastAckMs = host::SystemMs();
    viewer->session = session;
    Viewer* v = viewer.get();
    QObject::connect(
        v->socket.get(), &QWebSocket::textMessageReceived, v->socket.get(), [this, v](const QString& text) {
          if (text == "ack") return Ack(v);
          // The picture's connection only shows; actions go by POST, where the role is checked.
          if (options.login)
            v->socket->sendTextMessage(R"({"error":"refused: this connection takes no actions"})");
        });
    QObject::connect(v->socket.get(), &QWebSocket::disconnected, v->socket.get(), [this, v] { Drop(v); });
    // What the WebSocket answers by itself (pongs) is bounded too: looked at after every read.
    if (QTcpSocket* raw = tcp->Find(v->socket->peerAddress(), v->socket->peerPort())) {
      // An update goes out as it is painted, not held back for the acknowledgement of the one before.
      raw->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      QWebSocket* ws = v->socket.get();
      QObject::connect(raw, &QIODevice::readyRead, ws, [this, ws] { CheckQueue(ws); });
    }
    viewers.push_back(std::move(viewer));
    picture.stats.viewers = ViewersOf(index);
    Publish(picture, host::SystemMs(), true);  // a picture nobody watched is painted from now on
    Flush(*v);
    Roomy(v);
  }
}

void WebView::Impl::Ack(Viewer* viewer) {
  viewer->inFlight = std::max(0, viewer->inFlight - 1);
  viewer->lastAckMs = host::SystemMs();
  Flush(*viewer);
  Roomy(viewer);
}

void WebView::Impl::CheckQueue(QWebSocket* socket) {
  const auto it =
      std::find_if(viewers.begin(), viewers.end(), [&](const auto& v) { return v->socket.get() == socket; });
  if (it == viewers.end() || (*it)->closing || socket->bytesToWrite() <= options.maxQueuedBytes) return;
  // Not reading what it was sent (pongs, earlier frames): gone, the others go on.
  Viewer* v = it->get();
  v->closing = true;
  v->socket->abort();
  Drop(v);
}

void WebView::Impl::Flush(Viewer& v) {
  if (v.closing || v.inFlight >= kInFlight) return;
  if (v.socket->bytesToWrite() > options.maxQueuedBytes) return CheckQueue(v.socket.get());
  Picture& picture = *pictures[static_cast<size_t>(v.picture)];
  const QImage& frame = picture.Frame();
  if (frame.isNull()) return;
  if (frame.size() != v.shownSize) v.needFull = true;
  const QByteArray* message = nullptr;
  QByteArray own;
  bool full = false;
  if (v.needFull) {
    if (picture.fullSeq != picture.seq) {
      picture.FramePng();
      picture.full = Update(frame.size(), true, picture.seq, 0, {{frame.rect(), picture.snapshot}});
      picture.fullSeq = picture.seq;
    }
    message = &picture.full;
    full = true;
  } else if (v.pending.isEmpty()) {
    return;
  } else if (picture.sharedSeq == picture.seq && v.pending == picture.sharedRegion) {
    message = &picture.shared;
  } else {
    own = EncodeUpdate(frame, v.pending, false, picture.seq, v.pendingSinceMs);
    message = &own;
  }
  v.socket->sendBinaryMessage(*message);
  ++v.inFlight;
  v.needFull = false;
  v.shownSize = frame.size();
  v.pending = QRegion();
  v.pendingSinceMs = 0;
  ++picture.stats.messages;
  picture.stats.bytes += static_cast<uint64_t>(message->size());
  if (full) {
    ++picture.stats.fullFrames;
    picture.stats.fullBytes += static_cast<uint64_t>(message->size());
  }
}

void WebView::Impl::Drop(Viewer* viewer) {
  const auto it =
      std::find_if(viewers.begin(), viewers.end(), [&](const auto& v) { return v.get() == viewer; });
  if (it == viewers.end()) return;
  const int index = viewer->picture;
  viewer->closing = true;
  // Not from within the socket's own signal: it goes once control returns to the loop.
  (*it)->socket.release()->deleteLater();
  viewers.erase(it);
  pictures[static_cast<size_t>(index)]->stats.viewers = ViewersOf(index);
}

void WebView::Impl::Publish(Picture& picture, int64_t setMs, bool force) {
  if (!picture.info.renderer) return;
  // Without a window, a picture nobody watches is not painted (its changes wait in the host).
  if (!force && !picture.info.panel && picture.stats.viewers == 0) return;
  picture.info.renderer->Render();  // the hook gathers what it repainted
  const int screen = picture.Screen();
  const QSize size = picture.info.renderer->image().size();
  view::AlarmScreens* alarmScreens =
      picture.info.alarmScreens && view::AlarmScreens::Shows(screen) ? picture.info.alarmScreens : nullptr;
  // With a window, the view shows where the window's operator stands on the list.
  const view::AlarmScreenState& alarmState =
      picture.info.panel ? picture.info.panel->alarmState() : picture.alarmState;
  const std::string alarmSignature =
      alarmScreens ? alarmScreens->Signature(screen, alarmState) : std::string();
  if (screen != picture.shownScreen || (screen != 0 && picture.screenImage.size() != size) ||
      alarmSignature != picture.alarmShown) {
    picture.shownScreen = screen;
    picture.alarmShown = alarmSignature;
    if (screen != 0) {
      picture.screenImage = QImage(size, QImage::Format_RGB32);
      QPainter p(&picture.screenImage);
      if (alarmScreens)
        alarmScreens->Paint(p, size, screen, alarmState);
      else
        view::PaintPlainScreen(p, size, picture.info.host->Texts().code(), screen, false);
    }
    picture.changed = QRegion(QRect(QPoint(0, 0), size));
  } else if (screen != 0) {
    picture.changed = QRegion();  // the picture moves on under the screen, unseen
  }
  if (picture.changed.isEmpty()) return;
  if (!KeepOnlyChanges(picture)) return;
  ++picture.seq;
  picture.setMs = setMs;
  picture.unencoded += picture.changed;
  const QRegion changed = picture.changed;
  picture.changed = QRegion();
  bool sharedMade = false;
  for (const auto& v : viewers) {
    if (pictures[static_cast<size_t>(v->picture)].get() != &picture || v->closing) continue;
    if (!v->pending.isEmpty() || v->needFull) ++picture.stats.coalesced;
    if (v->pending.isEmpty()) v->pendingSinceMs = setMs;
    v->pending += changed;
    if (!sharedMade && v->pending == changed && !v->needFull && v->inFlight < kInFlight) {
      picture.shared = EncodeUpdate(picture.Frame(), changed, false, picture.seq, setMs);
      picture.sharedSeq = picture.seq;
      picture.sharedRegion = changed;
      sharedMade = true;
    }
    Flush(*v);
  }
}

void WebView::Impl::Sweep() {
  // A viewer that has not read its updates for the idle time is gone for good.
  const int64_t now = host::SystemMs();
  std::vector<Viewer*> stale;
  for (const auto& v : viewers) {
    if (v->closing) continue;
    if ((v->inFlight > 0 && now - v->lastAckMs > options.idleMs) ||
        v->socket->bytesToWrite() > options.maxQueuedBytes)
      stale.push_back(v.get());
  }
  for (Viewer* v : stale) {
    v->closing = true;
    v->socket->abort();
    Drop(v);
  }
  // A view whose login ended (logged out, idle too long) is closed, saying so.
  for (auto it = viewers.begin(); options.login && it != viewers.end();) {
    if ((*it)->closing || (*it)->session.empty() || options.login->Open((*it)->session, now)) {
      ++it;
      continue;
    }
    std::unique_ptr<QWebSocket> socket = std::move((*it)->socket);
    const int index = (*it)->picture;
    QObject::disconnect(socket.get(), nullptr, nullptr, nullptr);
    it = viewers.erase(it);
    pictures[static_cast<size_t>(index)]->stats.viewers = ViewersOf(index);
    Refuse(std::move(socket), QWebSocketProtocol::CloseCodePolicyViolated, "the login ended: log in again");
  }
}

WebView::WebView(WebOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

WebView::~WebView() {
  for (const auto& p : impl_->pictures) {
    p->info.renderer->SetPaintedHook(nullptr);
    if (!p->info.panel) p->info.host->options().screenShown = p->previousScreenHook;
  }
  for (const auto& v : impl_->viewers) {
    v->closing = true;
    QObject::disconnect(v->socket.get(), nullptr, nullptr, nullptr);
    v->socket->abort();
  }
  impl_->viewers.clear();
}

int WebView::Add(PictureInfo info) {
  auto picture = std::make_unique<Picture>();
  picture->info = std::move(info);
  Picture* p = picture.get();
  p->info.renderer->SetPaintedHook([p](const QRegion& region) { p->changed += region; });
  if (!p->info.panel) {
    // Without a window, this view shows the screens the control switches to.
    host::HostOptions& o = p->info.host->options();
    p->previousScreenHook = o.screenShown;
    o.screenShown = [p](int32_t screen) {
      if (p->previousScreenHook) p->previousScreenHook(screen);
      if (screen != p->screen) p->alarmState = {};
      p->screen = screen;
    };
  }
  impl_->pictures.push_back(std::move(picture));
  return static_cast<int>(impl_->pictures.size()) - 1;
}

bool WebView::Listen(std::string& error) {
  Impl& d = *impl_;
  d.tcp = new GuardedTcpServer(d.options, &d.server);
  if (!d.tcp->listen(d.options.address, d.options.port)) {
    error = "cannot listen on " + d.options.address.toString().toStdString() + ":" +
            std::to_string(d.options.port) + ": " + d.tcp->errorString().toStdString();
    return false;
  }
  d.server.bind(d.tcp);
  QObject::connect(&d.server, &QAbstractHttpServer::newWebSocketConnection, &d.server, [&d] { d.Accept(); });
  d.sweep.setInterval(1000);
  QObject::connect(&d.sweep, &QTimer::timeout, &d.server, [&d] { d.Sweep(); });
  d.sweep.start();
  if (d.options.overview) {
    std::vector<const PictureInfo*> machines;
    for (const auto& p : d.pictures) machines.push_back(&p->info);
    d.plant = std::make_unique<PlantOverview>(std::move(machines), d.options.notStarted);
  }
  return true;
}

uint16_t WebView::port() const {
  return impl_->tcp ? impl_->tcp->serverPort() : 0;
}

std::string WebView::Url() const {
  QString host = impl_->options.address.toString();
  if (impl_->options.address.protocol() == QAbstractSocket::IPv6Protocol) host = "[" + host + "]";
  return QString("%1://%2:%3/").arg(impl_->options.tls ? "https" : "http", host).arg(port()).toStdString();
}

void WebView::Publish(int64_t setMs) {
  if (impl_->plant) impl_->plant->Sample(setMs);
  for (const auto& p : impl_->pictures) impl_->Publish(*p, setMs);
}

bool WebView::CanSend() const {
  const Impl& d = *impl_;
  return std::any_of(d.pictures.begin(), d.pictures.end(), [](const auto& p) { return p->info.panel; }) ||
         std::any_of(d.viewers.begin(), d.viewers.end(), [&d](const auto& v) { return d.HasRoom(*v); });
}

void WebView::OnCanSend(std::function<void()> hook) {
  impl_->canSend = std::move(hook);
}

ViewStats WebView::Stats(int picture) const {
  if (picture < 0 || picture >= static_cast<int>(impl_->pictures.size())) return {};
  return impl_->pictures[static_cast<size_t>(picture)]->stats;
}

std::string MakeToken() {
  quint32 words[8];
  QRandomGenerator::system()->fillRange(words);
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (quint32 w : words) {
    for (int i = 7; i >= 0; --i) token += hex[(w >> (4 * i)) & 0xf];
  }
  return token;
}

bool ReadTokenFile(const std::string& file, std::string& token, std::string& error) {
  std::string text;
  if (!host::ReadBounded(file, 4096, text, error)) {
    error = "the token file: " + error;
    return false;
  }
  std::string line = text.substr(0, text.find('\n'));
  const auto first = line.find_first_not_of(" \t\r");
  const auto last = line.find_last_not_of(" \t\r");
  line = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
  if (line.size() < 16) {
    error = "the token in " + file + " is shorter than 16 characters";
    return false;
  }
  if (line.size() > 256) {
    error = "the token in " + file + " is longer than 256 characters";
    return false;
  }
  token = line;
  return true;
}

bool SameToken(const std::string& given, const std::string& expected) {
  // Every byte is looked at whatever the first difference; only the lengths show.
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  const size_t n = std::min(given.size(), expected.size());
  for (size_t i = 0; i < n; ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return diff == 0 && !expected.empty();
}

bool ParseListen(const std::string& text, QHostAddress& address, uint16_t& port, std::string& error) {
  const auto colon = text.rfind(':');
  std::string host = colon == std::string::npos ? std::string() : text.substr(0, colon);
  const std::string digits = colon == std::string::npos ? text : text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  bool ok =
      !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos;
  const unsigned long value = ok ? std::stoul(digits) : 0;
  if (!ok || value > 65535) {
    error = "--http " + text + ": expected [ADDR:]PORT with a port from 0 to 65535";
    return false;
  }
  QHostAddress a = QHostAddress::LocalHost;
  if (!host.empty()) {
    if (host == "localhost") {
      a = QHostAddress::LocalHost;
    } else if (!a.setAddress(QString::fromStdString(host))) {
      error = "--http " + text + ": " + host + " is not an IP address";
      return false;
    }
  }
  address = a;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace q42::web
