// The alarm screens from a browser: key 2 on the picture opens the alarm list
// in the view's pixels, a click with the operator token acknowledges (recorded
// as by the browser), the state document tells it, and the list's key 11 leads
// back; on a headless picture and on one with a panel window alike.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "alarms/AlarmSystem.h"
#include "host/Host.h"
#include "tests/HttpTurning.h"
#include "view/AlarmScreens.h"
#include "view/Panel.h"
#include "view/Renderer.h"
#include "web/WebView.h"

namespace q42 {
namespace {

const std::string kToken = "0123456789abcdef0123";

class AlarmWebTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { view::EnsureGuiApplication(); }
  static void TearDownTestSuite() { view::ReleaseGuiApplication(); }

  // The reply to `request`, the view's event loop turning meanwhile.
  static std::string Exchange(web::WebView& view, const std::string& request) {
    return testing::ExchangeTurning(view.port(), request);
  }
  static std::string Body(const std::string& reply) {
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
  }
  static std::string Click(web::WebView& view, QPoint at, bool token = true) {
    const std::string body = "{\"x\":" + std::to_string(at.x()) + ",\"y\":" + std::to_string(at.y()) + "}";
    return Exchange(view, "POST /key HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                              (token ? "X-Q42-Token: " + kToken + "\r\n" : std::string()) +
                              "Content-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  static QImage Snapshot(web::WebView& view) {
    const std::string png =
        Body(Exchange(view, "GET /snapshot.png HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    return QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
  }
  static nlohmann::json State(web::WebView& view) {
    return nlohmann::json::parse(
        Body(Exchange(view, "GET /state.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")),
        nullptr, false);
  }
};

TEST_F(AlarmWebTest, TheBrowserOpensTheListAcknowledgesWithTheTokenAndGoesBack) {
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "with a panel window" : "headless");
    // The bundled project: it has the symbol of every warning (a missing one would open a message box).
    host::HostOptions ho;
    ho.project = Q42_BUILD_PROJECT_DIR;
    auto host = std::make_unique<host::Host>(std::move(ho));
    host->Create();
    host->Show();
    alarms::AlarmSystem alarms(*host, {});
    view::AlarmScreens screens(*host, alarms);
    view::Renderer renderer(*host);
    std::unique_ptr<view::PanelWindow> panel;
    if (window) {
      panel = std::make_unique<view::PanelWindow>(*host, renderer);
      panel->SetAlarmScreens(&screens);
      panel->show();
      panel->Refresh();
    }
    web::WebOptions options;
    options.token = kToken;
    web::WebView view(options);
    view.Add({"Q42", host.get(), &renderer, panel.get(), nullptr, &screens, &alarms, {}});
    std::string error;
    ASSERT_TRUE(view.Listen(error)) << error;
    host->SetVariable("Ch1.Q42_T_warnung<.mQ42_warn_02>", Variant::Int(1));  // warning 17
    view.Publish(0);

    const std::string opened = Click(view, renderer.KeyRect(2).center());
    EXPECT_NE(opened.find("\"screen\":1102"), std::string::npos) << opened;
    const QImage list = Snapshot(view);
    ASSERT_FALSE(list.isNull());
    EXPECT_EQ(list.pixel(2, 2), qRgb(34, 44, 58)) << "the list's title bar";
    const QSize size = list.size();
    const QPoint acknowledgeAll = view::AlarmScreens::KeyRect(size, view::kAcknowledgeAll).center();

    // Without the token nothing changes.
    EXPECT_EQ(Click(view, acknowledgeAll, false).rfind("HTTP/1.1 403", 0), 0u);
    EXPECT_EQ(alarms.Find(1, 17)->state, alarms::State::ActiveUnacked);
    Click(view, acknowledgeAll);
    EXPECT_EQ(alarms.Find(1, 17)->state, alarms::State::ActiveAcked);
    EXPECT_EQ(alarms.Find(1, 17)->acked_by, "browser");
    const nlohmann::json state = State(view);
    ASSERT_FALSE(state.is_discarded());
    EXPECT_EQ(state["alarms"]["current"][0]["number"], 17);
    EXPECT_EQ(state["alarms"]["current"][0]["state"], "active_acked");
    EXPECT_EQ(state["alarms"]["current"][0]["by"], "browser");
    // The view's pixels follow: the row is yellow now where it was red.
    const QImage acked = Snapshot(view);
    EXPECT_NE(acked, list);

    const std::string back = Click(view, view::AlarmScreens::KeyRect(size, view::kBackKey).center());
    EXPECT_NE(back.find("\"screen\":0"), std::string::npos) << back;
    EXPECT_NE(Snapshot(view).pixel(2, 2), qRgb(34, 44, 58));
  }
}

}  // namespace
}  // namespace q42
