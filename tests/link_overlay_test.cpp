// The lost link drawn over the picture: the header's text in the operator's
// language, the values dimmed and hatched, and gone again on recovery.
#include <gtest/gtest.h>

#include <QDateTime>

#include "app/ScratchFolder.h"
#include "host/Host.h"
#include "link/Source.h"
#include "view/LinkOverlay.h"
#include "view/Renderer.h"

namespace q42::view {
namespace {

class FakeSource final : public link::Source {
 public:
  void Pump(host::Host&, int64_t) override {}
  void Written(const std::string&, const Variant&) override {}
  link::LinkStatus Status() const override { return status; }
  std::optional<bool> Current(const std::string&) const override {
    return status.state != link::LinkState::Lost;
  }
  bool RealTime() const override { return true; }
  link::LinkStatus status;
};

struct Panel {
  explicit Panel(const std::string& language) {
    view::EnsureGuiApplication();
    host::HostOptions o;
    o.project = Q42_BUILD_PROJECT_DIR;
    o.language = language;
    host = std::make_unique<host::Host>(std::move(o));
    host->Create();
    host->Show();
    renderer = std::make_unique<view::Renderer>(*host);
    overlay = std::make_unique<view::LinkOverlay>(*host, source);
    renderer->SetOverlay(overlay.get());
  }
  ~Panel() { renderer->SetOverlay(nullptr); }
  FakeSource source;
  std::unique_ptr<host::Host> host;
  std::unique_ptr<view::Renderer> renderer;
  std::unique_ptr<view::LinkOverlay> overlay;
};

// Qt goes before the process ends (its fonts would be reported as leaks otherwise).
class LinkOverlayTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { view::ReleaseGuiApplication(); }
};

TEST_F(LinkOverlayTest, TheHeaderSaysSoInTheOperatorsLanguage) {
  const struct {
    const char* language;
    const char* text;
  } cases[] = {
      {"de", "Verbindung zur Maschine unterbrochen seit "},
      {"en", "Link to the machine lost since "},
      {"ar", "انقطع الاتصال بالآلة منذ "},
  };
  const int64_t since = QDateTime::currentMSecsSinceEpoch() - 5000;
  const std::string clock = QDateTime::fromMSecsSinceEpoch(since).toString("HH:mm:ss").toStdString();
  for (const auto& c : cases) {
    Panel panel(c.language);
    const std::string text = LinkLostText(*panel.host, since);
    EXPECT_EQ(text, c.text + clock) << c.language;
  }
}

TEST_F(LinkOverlayTest, ValuesAreDimmedWhileLostAndPartialPaintsKeepIt) {
  Panel panel("de");
  panel.source.status.state = link::LinkState::Connected;
  const QImage live = panel.renderer->Render().copy();
  panel.source.status.state = link::LinkState::Lost;
  panel.source.status.sinceMs = QDateTime::currentMSecsSinceEpoch();
  const QImage lost = panel.renderer->Render().copy();
  // The header has its band; the values' area is dimmed and hatched.
  EXPECT_NE(lost.pixel(lost.width() / 2, 30), live.pixel(live.width() / 2, 30));
  int differing = 0;
  for (int y = 120; y < lost.height() - 120; y += 7)
    for (int x = 0; x < lost.width(); x += 7) differing += lost.pixel(x, y) != live.pixel(x, y);
  EXPECT_GT(differing, 1000) << "the values' area is not drawn as stale";

  // A value changes while lost: its partial repaint is hatched like the rest.
  panel.host->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", Variant::Int(250));
  const QImage partial = panel.renderer->Render().copy();
  EXPECT_EQ(partial, panel.renderer->RenderFull());

  panel.source.status.state = link::LinkState::Connected;
  panel.host->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", Variant::Int(0));
  EXPECT_EQ(panel.renderer->Render(), live) << "recovered, the picture is live again";
}

// Until the link first connects, what the picture shows are the project's
// defaults: drawn as not current, and live as soon as the link is up.
TEST_F(LinkOverlayTest, ValuesAreDimmedBeforeTheFirstConnection) {
  Panel panel("en");
  ASSERT_EQ(panel.source.status.state, link::LinkState::None);
  const QImage waiting = panel.renderer->Render().copy();
  panel.host->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", Variant::Int(250));
  EXPECT_EQ(panel.renderer->Render(), panel.renderer->RenderFull()) << "a partial paint lost the hatching";
  panel.host->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", Variant::Int(0));
  panel.renderer->Render();

  panel.source.status.state = link::LinkState::Connected;
  panel.source.status.sinceMs = QDateTime::currentMSecsSinceEpoch();
  const QImage live = panel.renderer->Render().copy();
  int differing = 0;
  for (int y = 120; y < live.height() - 120; y += 7)
    for (int x = 0; x < live.width(); x += 7) differing += waiting.pixel(x, y) != live.pixel(x, y);
  EXPECT_GT(differing, 1000) << "the defaults were drawn as live values";
  EXPECT_EQ(live, panel.renderer->RenderFull()) << "connected, the hatching is gone everywhere";
}

}  // namespace
}  // namespace q42::view

namespace q42::view {
namespace {

// Each state of the link has its own band: connecting (never connected, with
// the link's address), lost (red, with the time), being refreshed, or none.
TEST_F(LinkOverlayTest, EachStateOfTheLinkHasItsOwnBand) {
  Panel panel("de");
  panel.source.status.url = "mqtt://127.0.0.1:1883/q42";
  const QRgb none = [&] {
    panel.source.status.state = link::LinkState::Connected;
    const QImage& image = panel.renderer->Render();
    return image.pixel(image.width() / 2, 30);
  }();
  const struct {
    link::LinkState state;
    bool refreshing;
    std::string text;  // empty: no band
  } cases[] = {
      {link::LinkState::None, false, "Verbindung zur Maschine wird aufgebaut: mqtt://127.0.0.1:1883/q42"},
      {link::LinkState::Lost, false, "Verbindung zur Maschine unterbrochen seit "},
      {link::LinkState::Connected, true, "Verbindung zur Maschine wieder da, Werte werden aktualisiert"},
      {link::LinkState::Connected, false, ""},
  };
  std::vector<QRgb> bands;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    panel.source.status.state = c.state;
    panel.source.status.refreshing = c.refreshing;
    panel.source.status.sinceMs = QDateTime::currentMSecsSinceEpoch();
    const std::string text = LinkBandText(*panel.host, panel.source.status);
    if (c.text.empty()) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    }
    const QImage& image = panel.renderer->Render();
    bands.push_back(image.pixel(image.width() / 2 - image.width() / 4, 30));
    EXPECT_EQ(panel.renderer->Render(), panel.renderer->RenderFull());
  }
  // Three bands of three colours; none once the values are all back.
  EXPECT_NE(bands[0], bands[1]);
  EXPECT_NE(bands[0], bands[2]);
  EXPECT_NE(bands[1], bands[2]);
  EXPECT_EQ(panel.renderer->Render().pixel(panel.renderer->image().width() / 2, 30), none);
}

}  // namespace
}  // namespace q42::view
