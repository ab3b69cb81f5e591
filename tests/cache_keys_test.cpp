// The renderer and the host keep what they drew and resolved, by keys. Many
// pictures in one process (a plant overview) must never get another one's
// tile, picture or path: two pictures that differ in one input of a key are
// drawn as each would be drawn alone.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "control/MainPicture.h"
#include "host/Host.h"
#include "host/Models.h"
#include "tests/BundledProject.h"
#include "view/Renderer.h"

namespace q42 {
namespace {

namespace fs = std::filesystem;
using host::Host;
using view::Renderer;

using testing::BundledProject;

// A picture of its own: a scratch copy of the bundled project, its host and renderer.
struct Picture {
  testing::BundledCopy copy{"q42keys"};
  const fs::path& dir = copy.dir();
  std::unique_ptr<Host> host;
  std::unique_ptr<Renderer> renderer;

  Picture() { Settle(); }
  // Folders left alone for a while, as a deployed project's are: only then do
  // the host's answers about paths outlive a call.
  void Settle() {
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(dir, past);
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_directory()) fs::last_write_time(e.path(), past);
  }
  ~Picture() {
    renderer.reset();
    host.reset();
  }
  void Start(const std::function<void(Host&)>& beforeCreate) {
    host::HostOptions o;
    o.project = dir;
    host = std::make_unique<Host>(o);
    beforeCreate(*host);
    host->Create();
    host->Show();
    renderer = std::make_unique<Renderer>(*host);
  }
  MainPicture& control() { return *host->Control(); }
  host::FooterModel& footer() { return *host->Site()->footer(); }
};

// The picture as drawn from nothing: a new renderer on a thread of its own,
// whose caches are empty.
QImage DrawnAlone(Host& h, int pressedKey) {
  QImage image;
  std::thread([&] {
    Renderer fresh(h);
    fresh.SetPressedKey(pressedKey);
    image = fresh.RenderFull().copy();
  }).join();
  return image;
}

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// The same picture file with a block of other colour: same size, other pixels.
void RepaintPicture(const fs::path& file) {
  QImage image(QString::fromStdString(file.string()));
  ASSERT_FALSE(image.isNull()) << file;
  image = image.convertToFormat(QImage::Format_RGB32);
  QPainter(&image).fillRect(0, 0, image.width() / 2, image.height() / 2, QColor(0, 200, 255));
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "BMP")) << file;
}

// Every occurrence of `from` in the control's footer INI becomes `to`.
void ReplaceInIni(const fs::path& project, const std::string& from, const std::string& to) {
  const fs::path ini = project / "Q42_MainPicture" / "Q42_MainPicture.ini";
  std::ifstream in(ini, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  WriteFile(ini, text);
}

class CacheKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { view::EnsureGuiApplication(); }
  static void TearDownTestSuite() { view::ReleaseGuiApplication(); }
};

TEST_F(CacheKeysTest, TwoPicturesThatDifferInOneInputAreEachDrawnAsAlone) {
  if (!fs::is_directory(BundledProject() / "standard")) GTEST_SKIP() << "pictures not generated";
  struct Case {
    const char* input;
    // Changes the second picture's project before it starts.
    std::function<void(const fs::path&)> project;
    // Changes the second picture after it is shown.
    std::function<void(Picture&)> picture;
    // Changes both pictures alike: their projects, their hosts before the
    // control is made, and the pictures once shown.
    std::function<void(const fs::path&)> bothProjects = [](const fs::path&) {};
    std::function<void(Picture&)> both = [](Picture&) {};
    std::function<void(Host&)> beforeCreate = [](Host&) {};
    std::function<void(Host&)> firstBeforeCreate = [](Host&) {};
  };
  const auto none = [](const fs::path&) {};
  const auto shown = [](Picture&) {};
  // Keys without pictures look alike across pictures but for their own state.
  const auto noKeyPictures = [](const fs::path& d) { ReplaceInIni(d, "=Footer\\", "=Footer\\none_"); };
  const auto noBackground = [](const fs::path& d) {
    fs::remove(d / "Q42_MainPicture" / "Q42_MainPicture.bmp");
  };
  const auto title = [](Picture& p) -> VWSIndex& { return *p.control().Überschrift; };
  const auto bothPlain = [=](const fs::path& d) {
    noKeyPictures(d);
    noBackground(d);
  };
  const auto detailed = [](Host& h) {
    h.SetVariable("Ch-1.param_client<.hinter_detail>", Variant::Bool(true));
  };
  const Case cases[] = {
      // Every tile and the backdrop have the panel's size in their key.
      // (The first one smaller and grey: a larger backdrop of one colour, or a
      // black one on a black image, would hide the fault.)
      {"panel size", none, shown, bothPlain, [](Picture&) {}, detailed,
       [=](Host& h) {
         detailed(h);
         h.SetVariable("parameter<.aufloesung>", Variant::Int(1024));
       }},
      // A text element's tile: everything its look depends on.
      {"text alignment", none, [&](Picture& p) { title(p).SetAlignment(3); }},
      {"text key", none, [&](Picture& p) { title(p).SetTextKey("@Warnings.Q42.81"); }},
      {"text background", none, [&](Picture& p) { title(p).SetTextBackColor(0x00FFFF); }},
      {"font class", none, [&](Picture& p) { title(p).SetFontClass("LSU12"); }},
      {"font size", none, [&](Picture& p) { title(p).SetFontSize(30); }, none,
       [&](Picture& p) { title(p).SetFontClass(""); }},
      {"text mode", none, [&](Picture& p) { title(p).SetTextMode(3); }},
      {"text size", none, [&](Picture& p) { title(p).SetWidth(title(p).Width() / 2); }, none,
       [&](Picture& p) { title(p).SetAlignment(2); }},
      // A footer key's tile.
      {"key availability", none, [](Picture& p) { p.footer().SetKeyActive(3, false); }, noKeyPictures},
      {"key colour", none, [](Picture& p) { p.footer().SetKeyColor(5, 0x00FFFF); }, noKeyPictures},
      {"key pressed", none, [](Picture& p) { p.renderer->SetPressedKey(7); }, noKeyPictures},
      // The first available key is drawn first: there key 3, here key 1.
      {"key number", none, [](Picture& p) { p.footer().SetKeyActive(1, true); }, noKeyPictures},
      {"key picture", [](const fs::path& d) { ReplaceInIni(d, "Key05_Settings", "Key09_Diagnosis"); }, shown},
      // The backdrop: the control's colour and picture, and the path behind the picture.
      {"background picture",
       [](const fs::path& d) { RepaintPicture(d / "Q42_MainPicture" / "Q42_MainPicture.bmp"); }, shown},
      {"background colour", none, shown, noBackground, [](Picture&) {}, detailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Picture a, b;
    c.bothProjects(a.dir);
    c.bothProjects(b.dir);
    c.project(b.dir);
    a.Settle();
    b.Settle();
    a.Start(c.firstBeforeCreate);
    b.Start(c.beforeCreate);
    c.both(a);
    c.both(b);
    c.picture(b);
    // The first picture fills the caches; the second is drawn after it.
    const QImage first = a.renderer->RenderFull().copy();
    const QImage second = b.renderer->RenderFull().copy();
    const QImage alone = DrawnAlone(*b.host, b.renderer->pressedKey());
    ASSERT_FALSE(alone.isNull());
    EXPECT_NE(first, alone) << "the input changes nothing drawn: the case shows nothing";
    EXPECT_EQ(second, alone) << "drawn with the other picture's cached look";
  }
}

}  // namespace
}  // namespace q42
