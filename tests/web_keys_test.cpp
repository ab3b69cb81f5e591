// A footer key pressed from a browser (POST /key with the operator token), on a
// picture with a panel window and on a headless one: the reply names the key
// only when it was pressed, and an unavailable key does nothing either way.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "host/Host.h"
#include "tests/BundledProject.h"
#include "tests/HttpTurning.h"
#include "tests/TestProject.h"
#include "view/Panel.h"
#include "view/Renderer.h"
#include "web/WebView.h"

namespace q42 {
namespace {

const std::string kToken = "0123456789abcdef0123";

// The whole reply to POST /key with the token and {"x":X,"y":Y}.
std::string PressAt(uint16_t port, QPoint at) {
  const std::string body = "{\"x\":" + std::to_string(at.x()) + ",\"y\":" + std::to_string(at.y()) + "}";
  return testing::HttpExchange(
      port, "POST /key HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nX-Q42-Token: " + kToken +
                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body);
}

class WebKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { view::EnsureGuiApplication(); }
  static void TearDownTestSuite() { view::ReleaseGuiApplication(); }

  // The reply to a press at `at`, the view's event loop turning meanwhile.
  std::string Press(web::WebView& view, QPoint at) {
    return testing::WhileTurning([&] { return PressAt(view.port(), at); });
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
    view::Renderer renderer(*host);
    std::unique_ptr<view::PanelWindow> panel;
    if (window) {
      panel = std::make_unique<view::PanelWindow>(*host, renderer);
      panel->show();
      panel->Refresh();
    }
    web::WebOptions options;
    options.token = kToken;
    web::WebView view(options);
    view.Add({"Q42", host.get(), &renderer, panel.get(), nullptr, nullptr, nullptr, {}});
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

// Headless, a key does what it does in the window: whether its handler shows a
// screen or not, the view shows the screen the window would, as the plain
// screen; the back key on it brings the picture back.
TEST_F(WebKeysTest, HeadlessKeysOpenTheScreenTheWindowWouldAndTheBackKeyReturns) {
  // The bundled project: keys 1, 2 and 6 have handlers that show a screen, the others only a key screen.
  testing::BundledCopy copy{"q42webkeys"};
  const auto makeHost = [&] {
    host::HostOptions o;
    o.project = copy.dir();
    return std::make_unique<host::Host>(o);
  };
  int opened = 0;
  for (int key = 1; key <= 11; ++key) {
    SCOPED_TRACE("key " + std::to_string(key));
    // The window's answer on a host of its own.
    auto windowHost = makeHost();
    windowHost->Create();
    windowHost->Show();
    windowHost->HeaderPresent();
    view::Renderer windowRenderer(*windowHost);
    view::PanelWindow panel(*windowHost, windowRenderer);
    panel.show();
    panel.Refresh();
    if (view::AvailableKeyAt(*windowHost, windowRenderer, windowRenderer.KeyRect(key).center()) == 0)
      continue;
    panel.Click(windowRenderer.KeyRect(key).center());
    const int32_t expected = panel.screen();

    auto host = makeHost();
    host->Create();
    host->Show();
    host->HeaderPresent();
    view::Renderer renderer(*host);
    web::WebOptions options;
    options.token = kToken;
    web::WebView view(options);
    view.Add({.name = "Q42",
              .host = host.get(),
              .renderer = &renderer,
              .panel = nullptr,
              .source = nullptr,
              .alarmScreens = nullptr,
              .alarms = nullptr,
              .journalName = {}});
    std::string error;
    ASSERT_TRUE(view.Listen(error)) << error;
    view.Publish(0);

    const std::string pressed = Press(view, renderer.KeyRect(key).center());
    const QSize size = renderer.image().size();  // painted for the press: nobody watches it
    EXPECT_NE(pressed.find("\"key\":" + std::to_string(key)), std::string::npos) << pressed;
    EXPECT_NE(pressed.find("\"screen\":" + std::to_string(expected) + "}"), std::string::npos) << pressed;
    if (expected == 0) continue;
    ++opened;
    const std::string back = Press(view, view::PlainScreenBackKey(size).center());
    EXPECT_NE(back.find("\"screen\":0}"), std::string::npos) << back;
  }
  EXPECT_GT(opened, 0) << "no key of the project opens a screen";
}

}  // namespace
}  // namespace q42
