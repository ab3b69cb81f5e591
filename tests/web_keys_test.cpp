// A footer key pressed from a browser (POST /key with the operator token), on a
// picture with a panel window and on a headless one: the reply names the key
// only when it was pressed, and an unavailable key does nothing either way.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "host/Host.h"
#include "host/Panel.h"
#include "host/Renderer.h"
#include "tests/TestProject.h"
#include "web/WebView.h"

namespace q42 {
namespace {

const std::string kToken = "0123456789abcdef0123";

// The whole reply to POST /key with the token and {"x":X,"y":Y}; empty on failure.
std::string PressAt(uint16_t port, QPoint at) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  const timeval patience{10, 0};  // a server that stops answering fails the test, not hangs it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string body = "{\"x\":" + std::to_string(at.x()) + ",\"y\":" + std::to_string(at.y()) + "}";
    const std::string request =
        "POST /key HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nX-Q42-Token: " + kToken +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      // Up to the end of the body its Content-Length gives: the server may keep the connection.
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        reply.append(buffer, static_cast<size_t>(n));
        const size_t head = reply.find("\r\n\r\n"), length = reply.find("Content-Length: ");
        if (head != std::string::npos && length != std::string::npos && length < head &&
            reply.size() >= head + 4 + std::stoul(reply.substr(length + 16)))
          break;
      }
    }
  }
  ::close(fd);
  return reply;
}

class WebKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { host::EnsureGuiApplication(); }
  static void TearDownTestSuite() { host::ReleaseGuiApplication(); }

  // The reply to a press at `at`, the view's event loop turning meanwhile.
  std::string Press(web::WebView& view, QPoint at) {
    std::future<std::string> reply = std::async(std::launch::async, [&] { return PressAt(view.port(), at); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents();
    }
    return reply.get();
  }

  testing::TestProject project_;
};

TEST_F(WebKeysTest, OnlyAnAvailableKeyIsPressedAndNamedInTheReply) {
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "with a panel window" : "headless");
    auto host = project_.MakeHost();
    host->Create();
    host->Show();
    host->HeaderPresent();  // keys 1 and 2 become available; key 5 is not
    host::Renderer renderer(*host);
    std::unique_ptr<host::PanelWindow> panel;
    if (window) {
      panel = std::make_unique<host::PanelWindow>(*host, renderer);
      panel->show();
      panel->Refresh();
    }
    web::WebOptions options;
    options.token = kToken;
    web::WebView view(options);
    view.Add({"Q42", host.get(), &renderer, panel.get(), nullptr});
    std::string error;
    ASSERT_TRUE(view.Listen(error)) << error;
    view.Publish(0);

    const std::string refused = Press(view, renderer.KeyRect(5).center());
    EXPECT_NE(refused.find("\"key\":0"), std::string::npos) << refused;
    EXPECT_EQ(host->LastScreen(), std::nullopt);

    const std::string pressed = Press(view, renderer.KeyRect(2).center());
    EXPECT_NE(pressed.find("\"key\":2"), std::string::npos) << pressed;
    EXPECT_EQ(host->LastScreen(), 1102);
  }
}

}  // namespace
}  // namespace q42
