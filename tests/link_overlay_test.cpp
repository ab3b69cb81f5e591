// The lost link drawn over the picture: the header's text in the operator's
// language, the values dimmed and hatched, and gone again on recovery.
#include <gtest/gtest.h>

#include <QDateTime>

#include "app/ScratchFolder.h"
#include "host/Host.h"
#include "view/Renderer.h"
#include "link/Source.h"
#include "view/LinkOverlay.h"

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
