#include "web/WsRelay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>
#include <QSslSocket>
#include <QTimer>

namespace q42::web {

namespace {

constexpr int kCloseMs = 5000;  // a close the client does not take in this long is cut

}  // namespace

// The WebSocket server's end: it answers for the client it stands for, and tells the relay
// when it is closed (its signals are the server's: the HTTP server drops every connection
// to them at the upgrade).
class RelayedSocket final : public QTcpSocket {
 public:
  RelayedSocket(QObject* parent, WsRelay* relay) : QTcpSocket(parent), relay_(relay) {}
  ~RelayedSocket() override { Closed(); }
  void close() override {
    QTcpSocket::close();
    Closed();
  }
  bool Open(int fd, const QTcpSocket& client) {
    if (!setSocketDescriptor(fd)) return false;
    setPeerAddress(client.peerAddress());
    setPeerPort(client.peerPort());
    setLocalAddress(client.localAddress());
    setLocalPort(client.localPort());
    return true;
  }

 private:
  void Closed() {
    if (relay_) relay_->ServerClosed();
    relay_ = nullptr;
  }
  QPointer<WsRelay> relay_;
};

bool WsRelay::Relayed(const QTcpSocket* socket) {
  return dynamic_cast<const RelayedSocket*>(socket) != nullptr;
}

WsRelay::WsRelay(QTcpSocket* client, qint64 bound)
    : QObject(client), client_(client), ours_(new QTcpSocket(this)), bound_(bound) {}

QTcpSocket* WsRelay::Start(QTcpSocket* client, qint64 headBytes, qint64 bound, QObject* endParent) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    client->abort();
    client->deleteLater();
    return nullptr;
  }
  // Small kernel buffers between the two: what waits for a slow client waits in Qt's
  // socket, where the viewer's pacing sees it.
  const int size = static_cast<int>(bound);
  for (int fd : fds) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  auto* relay = new WsRelay(client, bound);
  auto* end = new RelayedSocket(endParent, relay);
  const bool endOpen = end->Open(fds[0], *client);
  if (!endOpen || !relay->ours_->setSocketDescriptor(fds[1])) {
    if (!endOpen) ::close(fds[0]);
    ::close(fds[1]);
    delete end;
    delete relay;
    client->abort();
    client->deleteLater();
    return nullptr;
  }
  relay->ours_->setReadBufferSize(bound);
  relay->ours_->write(client->read(headBytes));
  connect(client, &QIODevice::readyRead, relay, &WsRelay::ToServer);
  connect(relay->ours_, &QIODevice::bytesWritten, relay, &WsRelay::ToServer);
  connect(relay->ours_, &QIODevice::readyRead, relay, &WsRelay::ToClient);
  connect(client, &QIODevice::bytesWritten, relay, &WsRelay::ToClient);
  if (auto* tls = qobject_cast<QSslSocket*>(client))
    connect(tls, &QSslSocket::encryptedBytesWritten, relay, &WsRelay::ToClient);
  connect(relay->ours_, &QAbstractSocket::disconnected, relay, &WsRelay::ServerGone);
  connect(client, &QAbstractSocket::disconnected, relay, [relay] {
    QObject::disconnect(relay->ours_, nullptr, relay, nullptr);
    relay->ours_->abort();  // the WebSocket sees its connection end
    relay->client_->deleteLater();
  });
  relay->ToServer();  // what came after the opening request
  return end;
}

qint64 WsRelay::ClientQueued() const {
  const auto* tls = qobject_cast<const QSslSocket*>(client_);
  return client_->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

void WsRelay::ToServer() {
  while (ours_->bytesToWrite() < bound_ && client_->bytesAvailable() > 0) {
    const QByteArray chunk = client_->read(bound_);
    passed_.clear();
    const bool good = gate_.Feed({chunk.constData(), static_cast<size_t>(chunk.size())}, passed_);
    if (!passed_.empty()) ours_->write(passed_.data(), static_cast<qint64>(passed_.size()));
    if (!good && !closing_) Refuse();
  }
}

void WsRelay::ToClient() {
  while (ClientQueued() < bound_ && ours_->bytesAvailable() > 0)
    client_->write(ours_->read(bound_ - ClientQueued()));
}

void WsRelay::Refuse() {
  // The server closes as if the client had asked for it with 1002: its close frame then goes
  // out after the frames it has written whole, and its viewer ends as any other.
  closing_ = true;
  const std::string close = ClientCloseFrame(1002);
  ours_->write(close.data(), static_cast<qint64>(close.size()));
  QTimer::singleShot(kCloseMs, client_, &QAbstractSocket::abort);
}

void WsRelay::ServerClosed() {
  // What it wrote last may wait behind a client that reads nothing (and so never lets the
  // pair's end be seen): such a client is cut in a while, as a close it does not take.
  if (closeTimer_) return;
  closeTimer_ = true;
  QTimer::singleShot(kCloseMs, client_, &QAbstractSocket::abort);
}

void WsRelay::ServerGone() {
  // What the server wrote last (its close frame) goes out before the client is closed.
  if (client_->state() != QAbstractSocket::ConnectedState) return;
  client_->write(ours_->readAll());
  client_->disconnectFromHost();
  QTimer::singleShot(kCloseMs, client_, &QAbstractSocket::abort);
}

}  // namespace q42::web
