// The relay between a WebSocket's client and Qt's WebSocket, on its own: the server's end
// answers for the client, and a client that reads nothing is not held open once the server
// has closed its end, however much was left for it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>
#include <chrono>

#include "tests/WebClient.h"
#include "view/Renderer.h"
#include "web/WsRelay.h"

namespace q42::web {
namespace {

using namespace std::chrono_literals;

template <class Done>
void TurnUntil(Done done, std::chrono::milliseconds limit) {
  for (const auto end = std::chrono::steady_clock::now() + limit;
       !done() && std::chrono::steady_clock::now() < end;)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(WsRelay, TheServersEndAnswersForTheClientAndAClientThatReadsNothingIsCutAfterTheServerCloses) {
  view::EnsureGuiApplication();
  {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    const int fd = testing::ConnectFrom(listener.serverPort(), "127.0.0.3");
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    TurnUntil([&] { return listener.hasPendingConnections(); }, 5s);
    QTcpSocket* client = listener.nextPendingConnection();
    ASSERT_NE(client, nullptr);
    ::setsockopt(static_cast<int>(client->socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    QObject owner;
    QTcpSocket* end = WsRelay::Start(client, 0, 4096, &owner);
    ASSERT_NE(end, nullptr);
    EXPECT_TRUE(WsRelay::Relayed(end));
    EXPECT_FALSE(WsRelay::Relayed(client));
    EXPECT_EQ(end->peerAddress(), QHostAddress("127.0.0.3"));
    EXPECT_EQ(end->peerPort(), client->peerPort());
    // Far more than the kernel and the relay hold: the relay waits, the pair fills, the end queues.
    end->write(QByteArray(8 << 20, 'x'));
    TurnUntil([] { return false; }, 300ms);
    EXPECT_GT(end->bytesToWrite(), 0) << "the relay took more than it holds";
    const QPointer<QTcpSocket> watched(client);
    end->abort();
    TurnUntil([&] { return watched.isNull(); }, 10s);
    EXPECT_TRUE(watched.isNull()) << "a client that reads nothing was held open";
    ::close(fd);
  }
  view::ReleaseGuiApplication();
}

}  // namespace
}  // namespace q42::web
