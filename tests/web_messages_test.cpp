// The remote view's update messages: what a page reads back from them is the
// frame's own pixels, rectangle by rectangle, and a page that lags behind gets
// all it missed in one update.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QWebSocket>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/Host.h"
#include "view/Renderer.h"
#include "web/WebView.h"

namespace q42::web {
namespace {

struct Decoded {
  uint32_t magic = 0, flags = 0, width = 0, height = 0;
  double seq = 0, setMs = 0;
  std::vector<std::pair<QRect, QImage>> tiles;
};

uint32_t U32(const QByteArray& b, qsizetype at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

double F64(const QByteArray& b, qsizetype at) {
  const uint64_t bits = U32(b, at) | (static_cast<uint64_t>(U32(b, at + 4)) << 32);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// As the page reads a message.
Decoded Decode(const QByteArray& m) {
  Decoded d;
  d.magic = U32(m, 0);
  d.flags = U32(m, 4);
  d.width = U32(m, 8);
  d.height = U32(m, 12);
  d.seq = F64(m, 16);
  d.setMs = F64(m, 24);
  qsizetype at = 36;
  for (uint32_t i = 0, n = U32(m, 32); i < n; ++i) {
    const QRect r(static_cast<int>(U32(m, at)), static_cast<int>(U32(m, at + 4)),
                  static_cast<int>(U32(m, at + 8)), static_cast<int>(U32(m, at + 12)));
    const uint32_t length = U32(m, at + 16);
    d.tiles.emplace_back(r, QImage::fromData(m.mid(at + 20, length), "PNG"));
    at += 20 + length;
  }
  EXPECT_EQ(at, m.size()) << "nothing after the last tile";
  return d;
}

QImage Frame() {
  QImage frame(200, 120, QImage::Format_RGB32);
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) frame.setPixel(x, y, qRgb(x, y * 2, (x * y) & 0xff));
  }
  return frame;
}

TEST(WebMessages, TilesCarryTheFramesPixels) {
  view::EnsureGuiApplication();
  const QImage frame = Frame();
  QRegion many;
  for (int i = 0; i < 30; ++i) many += QRect(i * 6, (i % 5) * 20, 3, 3);
  struct Case {
    const char* what;
    QRegion region;
    bool full;
    size_t tiles;
    QRect first;
  } cases[] = {
      {"a whole frame", {}, true, 1, QRect(0, 0, 200, 120)},
      {"one rectangle", QRegion(10, 20, 30, 8), false, 1, QRect(10, 20, 30, 8)},
      {"two apart", QRegion(0, 0, 5, 5) + QRegion(150, 100, 20, 10), false, 2, QRect(0, 0, 5, 5)},
      {"many pieces go as their bounds", many, false, 1, many.boundingRect()},
      {"clipped to the frame", QRegion(190, 110, 50, 50), false, 1, QRect(190, 110, 10, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = Decode(EncodeUpdate(frame, c.region, c.full, 7, 1234567890123));
    EXPECT_EQ(d.magic, 0x46323451u);
    EXPECT_EQ(d.flags, c.full ? 1u : 0u);
    EXPECT_EQ(d.width, 200u);
    EXPECT_EQ(d.height, 120u);
    EXPECT_EQ(d.seq, 7);
    EXPECT_EQ(d.setMs, 1234567890123.0);
    ASSERT_EQ(d.tiles.size(), c.tiles);
    EXPECT_EQ(d.tiles.front().first, c.first);
    for (const auto& [rect, tile] : d.tiles) {
      ASSERT_EQ(tile.size(), rect.size());
      EXPECT_EQ(tile.convertToFormat(QImage::Format_RGB32), frame.copy(rect))
          << "tile at " << rect.x() << "," << rect.y();
    }
  }
}

// What goes out of a repaint is where its pixels changed, each painted rectangle cut to them.
TEST(WebMessages, ARepaintGoesOutOnlyWhereItsPixelsChanged) {
  const QImage before = Frame();
  const auto with = [&](std::vector<QPoint> points) {
    QImage now = before.copy();
    for (QPoint p : points) now.setPixel(p, qRgb(1, 2, 3));
    return now;
  };
  const QRegion header(10, 10, 150, 30);
  struct Case {
    const char* what;
    QImage now;
    QRegion painted;
    QRegion expected;
  } cases[] = {
      {"repainted, nothing changed", before.copy(), header, {}},
      {"one pixel of a wide repaint", with({{40, 15}}), header, QRegion(40, 15, 1, 1)},
      {"two changes go as their bounds", with({{12, 11}, {150, 30}}), header,
       QRegion(QRect(QPoint(12, 11), QPoint(150, 30)))},
      {"the painted rectangle's corners", with({{10, 10}, {159, 39}}), header, header},
      {"a change outside the repaint is not looked at", with({{190, 100}}), header, {}},
      {"each rectangle cut on its own", with({{5, 5}, {120, 60}, {121, 61}}),
       QRegion(0, 0, 20, 20) + QRegion(100, 50, 40, 40), QRegion(5, 5, 1, 1) + QRegion(120, 60, 2, 2)},
      {"another size: as painted", QImage(100, 60, QImage::Format_RGB32), header, header},
      {"another format: as painted", before.convertToFormat(QImage::Format_RGB888), header, header},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ChangedPixels(c.now, before, c.painted), c.expected);
  }
}

// Turns the event loop until `done`; false after `limit`.
bool Spin(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// A page on the picture's WebSocket: draws each update onto its canvas and
// acknowledges it, when the test lets it.
class Page {
 public:
  explicit Page(uint16_t port) : socket_(QString("http://127.0.0.1:%1").arg(port)) {
    QObject::connect(&socket_, &QWebSocket::binaryMessageReceived,
                     [this](const QByteArray& m) { arrived_.push_back(m); });
    socket_.open(QUrl(QString("ws://127.0.0.1:%1/ws").arg(port)));
  }
  size_t Arrived() const { return arrived_.size(); }
  void DrawAndAcknowledge() {
    for (const QByteArray& m : arrived_) {
      const Decoded d = Decode(m);
      if (d.flags & 1)
        canvas = QImage(static_cast<int>(d.width), static_cast<int>(d.height), QImage::Format_RGB32);
      QPainter p(&canvas);
      for (const auto& [rect, tile] : d.tiles) p.drawImage(rect.topLeft(), tile);
      p.end();
      socket_.sendTextMessage("ack");
    }
    arrived_.clear();
  }
  QImage canvas;

 private:
  QWebSocket socket_;
  std::vector<QByteArray> arrived_;
};

// The bundled picture served on a free port.
struct Served {
  Served() {
    host::HostOptions o;
    o.project = Q42_BUILD_PROJECT_DIR;
    host = std::make_unique<host::Host>(std::move(o));
    host->Create();
    host->Show();
    renderer = std::make_unique<view::Renderer>(*host);
    view = std::make_unique<web::WebView>(WebOptions{});
    view->Add({"Q42", host.get(), renderer.get(), nullptr, nullptr, nullptr, nullptr, {}});
    listening = view->Listen(error);
  }
  std::unique_ptr<host::Host> host;
  std::unique_ptr<view::Renderer> renderer;
  std::unique_ptr<web::WebView> view;  // goes first: it unhooks itself from the renderer and host
  std::string error;
  bool listening = false;
};

// Each test its own served picture.
class WebViewers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { view::EnsureGuiApplication(); }
  // Qt goes before the process ends (its fonts would be reported as leaks otherwise).
  static void TearDownTestSuite() { view::ReleaseGuiApplication(); }
  void SetUp() override { ASSERT_TRUE(served.listening) << served.error; }

  Served served;
  host::Host& host = *served.host;
  view::Renderer& renderer = *served.renderer;
  web::WebView& view = *served.view;
};

// Two viewers, one of them slow to draw: once it catches up, its canvas is the
// frame as it is now, not the latest step's changes on top of old pixels.
TEST_F(WebViewers, AViewerThatLagsBehindCatchesUpWithEverythingItMissed) {
  view.Publish(0);
  Page quick(view.port()), slow(view.port());
  ASSERT_TRUE(Spin([&] { return quick.Arrived() > 0 && slow.Arrived() > 0; })) << "no first frame";
  quick.DrawAndAcknowledge();
  slow.DrawAndAcknowledge();

  // Each step changes another part of the picture; the slow page draws nothing meanwhile.
  // More steps than a viewer may have unacknowledged, so the slow one must fall behind.
  struct Step {
    const char* variable;
    Variant value;
  };
  std::vector<Step> steps;
  for (int i = 0; i < 16; ++i) {
    steps.push_back({"Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", Variant::Int(static_cast<int16_t>(100 + i))});
    steps.push_back({"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", Variant::Long(4711 + i)});
    steps.push_back({"Ch1.Q42_T_zyk_allge<.mQ42_p_sch>", Variant::Long(42 + i)});
  }
  for (const auto& step : steps) {
    SCOPED_TRACE(step.variable);
    host.SetVariable(step.variable, step.value);
    view.Publish(0);
    ASSERT_TRUE(Spin([&] { return quick.Arrived() > 0; })) << "the step changed nothing";
    quick.DrawAndAcknowledge();
  }
  EXPECT_EQ(quick.canvas, renderer.image());

  ASSERT_TRUE(Spin([&] { return slow.Arrived() > 0; }));
  size_t drawn = 0;
  do {
    drawn += slow.Arrived();
    slow.DrawAndAcknowledge();
  } while (Spin([&] { return slow.Arrived() > 0; }, std::chrono::milliseconds(300)));
  EXPECT_LT(drawn, steps.size()) << "the slow page got a queue, not what it missed at once";
  EXPECT_EQ(slow.canvas, renderer.image()) << "parts of the slow page's picture stayed stale";
}

// The loop paints for viewers only while one can take an update: the view says
// whether one can, and tells when a viewer opens or acknowledges its way back to room.
TEST_F(WebViewers, AViewerWithRoomCanBeSentToAndSaysSoWhenItAcknowledges) {
  int told = 0;
  view.OnCanSend([&] { ++told; });
  EXPECT_FALSE(view.CanSend()) << "nobody watches";

  Page page(view.port());
  ASSERT_TRUE(Spin([&] { return page.Arrived() > 0; })) << "no first frame";
  EXPECT_EQ(told, 1) << "a viewer opened and the loop was not told";
  EXPECT_TRUE(view.CanSend());
  // The first frame and the updates after it, none acknowledged: the viewer fills up.
  size_t sent = page.Arrived();
  for (int16_t speed = 100; view.CanSend() && speed < 200; ++speed) {
    host.SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", Variant::Int(speed));
    view.Publish(0);
    ASSERT_TRUE(Spin([&] { return page.Arrived() > sent; })) << "the step changed nothing";
    sent = page.Arrived();
  }
  EXPECT_FALSE(view.CanSend()) << "a viewer with every update unacknowledged was taken as having room";
  EXPECT_LT(sent, 100u);
  EXPECT_EQ(told, 1);
  page.DrawAndAcknowledge();
  ASSERT_TRUE(Spin([&] { return told > 1; })) << "acknowledged, and the loop was not told";
  EXPECT_TRUE(view.CanSend());
  view.OnCanSend(nullptr);
}

// A picture painted anew whole changes no pixel: nothing goes out; a value's change goes as
// the pixels it changed, and the page's picture stays the panel's.
TEST_F(WebViewers, ARepaintThatChangesNoPixelSendsNothing) {
  view.Publish(0);
  Page page(view.port());
  ASSERT_TRUE(Spin([&] { return page.Arrived() > 0; })) << "no first frame";
  page.DrawAndAcknowledge();

  renderer.RenderFull();
  view.Publish(0);
  EXPECT_FALSE(Spin([&] { return page.Arrived() > 0; }, std::chrono::milliseconds(300)))
      << "a whole repaint of the same pixels was sent";

  host.SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", Variant::Long(123456));
  renderer.RenderFull();
  view.Publish(0);
  ASSERT_TRUE(Spin([&] { return page.Arrived() > 0; })) << "the change was not sent";
  page.DrawAndAcknowledge();
  EXPECT_EQ(page.canvas, renderer.image());
  const ViewStats stats = view.Stats(0);
  EXPECT_EQ(stats.messages, 2u) << "the first frame and one update";
  EXPECT_LT(stats.bytes - stats.fullBytes, stats.fullBytes / 10)
      << "the update is the changed digits, not the frame";

  // And back: the earlier pixels differ from what the page shows now.
  for (int64_t value : {654321, 123456}) {
    host.SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", Variant::Long(value));
    view.Publish(0);
    ASSERT_TRUE(Spin([&] { return page.Arrived() > 0; })) << value << " was not sent";
    page.DrawAndAcknowledge();
    EXPECT_EQ(page.canvas, renderer.image()) << value;
  }
}

}  // namespace
}  // namespace q42::web
