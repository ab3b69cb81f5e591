// The plant overview's server side: a card's state from its link, speed and
// alarms; the viewer's language from Accept-Language; /plant.json with its tag
// (304 while nothing changed); and a picture nobody watches left unpainted.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "host/Host.h"
#include "link/Source.h"
#include "tests/HttpTurning.h"
#include "tests/TestProject.h"
#include "view/Renderer.h"
#include "web/PlantOverview.h"
#include "web/WebView.h"

namespace q42 {
namespace {

using web::CardState;

// The rows set the inputs against each other to fix their order: a lost link wins over speed 120,
// speed 120 wins over an alarm, and at speed 0 the alarm decides between Fault and Stopped. kNone
// means Connecting only for a linked machine; without a link, speed 1 is already Running.
TEST(PlantCardTest, TheStateFollowsTheLinkThenTheSpeedThenTheAlarms) {
  constexpr int kNone = static_cast<int>(link::LinkState::None);
  constexpr int kConnected = static_cast<int>(link::LinkState::Connected);
  constexpr int kLost = static_cast<int>(link::LinkState::Lost);
  struct Case {
    bool linked;
    int link;
    int64_t speed;
    bool alarm;
    CardState expected;
  };
  // clang-format off
  const Case cases[] = {
      {true,  kLost,      120, false, CardState::Lost},        // the old speed is no news
      {true,  kLost,      0,   true,  CardState::Lost},
      {true,  kNone,      0,   false, CardState::Connecting},
      {true,  kConnected, 120, true,  CardState::Running},     // an alarm that does not stop it
      {true,  kConnected, 0,   true,  CardState::Fault},
      {true,  kConnected, 0,   false, CardState::Stopped},
      {false, kNone,      1,   false, CardState::Running},     // the simulator has no link to lose
      {false, kNone,      0,   true,  CardState::Fault},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(web::StateOf(c.linked, c.link, c.speed, c.alarm), c.expected)
        << c.linked << " " << c.link << " " << c.speed << " " << c.alarm;
  }
}

// In the second case French is not on offer, so de at 0.5 wins over en at 0.4. A weight of 0 rules
// a language out, and an entry whose weight can't be read is passed over, which leaves ar at 0.2.
// With no match the answer is en. In the last check, reading the header to its end would give ar.
TEST(PlantCardTest, TheLanguageIsTheFirstOfTheBrowsersThatTheOverviewSpeaks) {
  const std::pair<const char*, const char*> cases[] = {
      {"ar-EG,ar;q=0.9,en;q=0.8", "ar"},
      {"fr-FR,fr;q=0.9,de;q=0.5,en;q=0.4", "de"},
      {"en;q=0,de;q=0.1", "de"},
      {"", "en"},
      {"fr, it", "en"},
      {"de;q=abc, ar;q=0.2", "ar"},
  };
  for (const auto& [header, expected] : cases)
    EXPECT_EQ(web::PlantOverview::FromAcceptLanguage(header), expected) << header;
  // A header of any length is read only so far.
  EXPECT_EQ(web::PlantOverview::FromAcceptLanguage(QByteArray(15000, 'x') + ",ar"), "en");
}

// The application lasts for the whole suite, while the host, renderer and view are locals of a
// test and so are gone before it is released. The project is made anew for each test.
class PlantViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { view::EnsureGuiApplication(); }
  static void TearDownTestSuite() { view::ReleaseGuiApplication(); }

  // The whole reply to GET `path`, the view's event loop turning meanwhile.
  std::string Get(web::WebView& view, const std::string& path, const std::string& headers = "") {
    // `headers` must be whole lines, each ending in \r\n, because the blank line that ends the
    // request follows directly. "Connection: close" lets the end of the stream mark the end of the
    // reply.
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n";
    return testing::ExchangeTurning(view.port(), request);
  }
  // Takes the tag from the JSON body with its quotes on, the form If-None-Match needs. The
  // searched text is 7 characters long, so at + 6 is the opening quote. For "tag":"ab" found at 0,
  // the closing quote is at 9 and the length 9 - 0 - 5 = 4, both quotes included.
  static std::string Tag(const std::string& reply) {
    const size_t at = reply.find("\"tag\":\"");
    return at == std::string::npos ? std::string() : reply.substr(at + 6, reply.find('"', at + 7) - at - 5);
  }

  testing::TestProject project_;
};

TEST_F(PlantViewTest, CardsCarryTheMachinesFiguresAndAnUnchangedPlantIsAnsweredNotModified) {
  auto host = project_.MakeHost();
  host->Create();
  host->Show();
  host->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", Variant::Int(150));
  host->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", Variant::Long(990));
  // 10 rejects out of 990 + 10 pieces give the reject_rate of 0.01 expected below.
  host->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_p_sch>", Variant::Long(10));
  view::Renderer renderer(*host);
  web::WebOptions options;
  options.overview = true;
  // A machine that failed to start still gets a card and counts in the total of 2 machines. The
  // quotes in its error are plain here and must come out escaped in the JSON.
  options.notStarted = {{"Q42-09", "plant.txt:9: unknown word \"sped=3\""}};
  // Declared after the host and the renderer, so it is destroyed before them; it is handed bare
  // pointers to both.
  web::WebView view(options);
  view.Add({"Q42-01", host.get(), &renderer, nullptr, nullptr, nullptr, nullptr, {}});
  std::string error;
  ASSERT_TRUE(view.Listen(error)) << error;
  for (int i = 0; i < 5; ++i) view.Publish(0);
  // Nobody watches it: the picture is not painted for the cards.
  EXPECT_EQ(renderer.fullPaints() + renderer.partialPaints(), 0u);

  const std::string first = Get(view, "/plant.json?lang=en");
  ASSERT_NE(first.find("200 OK"), std::string::npos) << first;
  for (const char* part :
       {R"("name":"Q42-01","path":"/m/0/","state":"running")", R"("speed":150)",
        R"("good":990,"rejects":10,)", R"("reject_rate":0.01,)", R"("alarm":null,"alarms":0)",
        R"({"name":"Q42-09","state":"not_started","error":"plant.txt:9: unknown word \"sped=3\""})",
        R"("totals":{"machines":2,"running":1,"lost":0,"good":990,"rejects":10,"alarms":0})"}) {
    EXPECT_NE(first.find(part), std::string::npos) << part << "\n" << first;
  }
  const std::string tag = Tag(first);
  ASSERT_FALSE(tag.empty()) << first;
  // Waits past the rebuild interval, so the 304 comes from finding the figures unchanged and not
  // merely from a reply still being reused.
  std::this_thread::sleep_for(std::chrono::milliseconds(web::PlantOverview::kRebuildMs + 50));
  const std::string same = Get(view, "/plant.json?lang=en", "If-None-Match: " + tag + "\r\n");
  EXPECT_NE(same.find("304"), std::string::npos) << same;

  // Speed 0 with no alarm makes the card "stopped", which changes the content and so must change
  // the tag.
  host->SetVariable("Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", Variant::Int(0));
  // Without this wait the reply built before the speed changed could still be the one served.
  std::this_thread::sleep_for(std::chrono::milliseconds(web::PlantOverview::kRebuildMs + 50));
  const std::string changed = Get(view, "/plant.json?lang=en", "If-None-Match: " + tag + "\r\n");
  EXPECT_NE(changed.find("200 OK"), std::string::npos) << changed;
  EXPECT_NE(changed.find(R"("state":"stopped")"), std::string::npos) << changed;
  // If the tag stayed the same, a browser sending it back would be told 304 and keep showing the
  // old state.
  EXPECT_NE(Tag(changed), tag);

  // Someone asks for its pixels: painted now, once.
  const std::string png = Get(view, "/m/0/snapshot.png");
  // Only the start of the reply is printed on failure, to keep the PNG's binary data out of the
  // log.
  EXPECT_NE(png.find("200 OK"), std::string::npos) << png.substr(0, 200);
  // The count was 0 before the request, so this one full paint was made for the snapshot; the
  // /plant.json requests in between added none.
  EXPECT_EQ(renderer.fullPaints(), 1u);
}

}  // namespace
}  // namespace q42
