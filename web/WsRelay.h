// A WebSocket's connection, relayed so that the client's bytes are looked at before Qt's
// WebSocket reads them (it reads its socket in a slot of its own, ahead of any of ours):
// Qt gets one end of a socket pair, the client's bytes reach it through a FrameGate, and
// its bytes go back to the client as they are. An unmasked frame from the client closes
// the connection with 1002.
#pragma once

#include <QObject>
#include <QTcpSocket>
#include <string>

#include "web/FrameGate.h"

namespace q42::web {

class WsRelay final : public QObject {
 public:
  // Takes `client` over, whose first `headBytes` are its opening request: returns the
  // socket for the WebSocket server (a child of `endParent`, answering for the client's
  // address and port), or null when none could be made (the client is closed and goes then).
  // `bound`: bytes the relay holds each way before it waits for the other side.
  static QTcpSocket* Start(QTcpSocket* client, qint64 headBytes, qint64 bound, QObject* endParent);
  // True for a socket Start made: the client's frames are looked at.
  static bool Relayed(const QTcpSocket* socket);
  // The WebSocket server closed its end.
  void ServerClosed();

 private:
  WsRelay(QTcpSocket* client, qint64 bound);
  void ToServer();
  void ToClient();
  void Refuse();
  void ServerGone();
  qint64 ClientQueued() const;

  QTcpSocket* client_;
  QTcpSocket* ours_;  // our end of the pair
  const qint64 bound_;
  FrameGate gate_;
  std::string passed_;
  bool closing_ = false;
  bool closeTimer_ = false;
};

}  // namespace q42::web
