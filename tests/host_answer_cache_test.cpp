// Changes on disk must show through HoleBild at once, whatever the cache keeps.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/ScratchFolder.h"
#include "host/HostToolkit.h"
#include "host/Models.h"
#include "services/MGlobal.h"
#include "services/Pictures.h"
#include "tests/TestProject.h"

namespace fs = std::filesystem;
using q42::testing::TestProject;

namespace {
void Bmp(const fs::path& p, QColor c, int w = 8, int h = 6) {
  fs::create_directories(p.parent_path());
  QImage i(w, h, QImage::Format_RGB32);
  i.fill(c);
  ASSERT_TRUE(i.save(QString::fromStdString(p.string()), "BMP"));
}
QRgb Pixel(q42::Module& m, const std::string& name) {
  q42::PictureRef r = q42::HoleBild(m, name);
  const auto* hp = q42::host::AsHostPicture(r);
  if (!hp || !hp->image()) return 0;
  return hp->image()->pixel(0, 0);
}

// A project with one red picture, already loaded once.
class RedPicture : public ::testing::Test {
 protected:
  static constexpr const char* kName = "standard\\pic.bmp";
  void SetUp() override {
    Bmp(pic, Qt::red);
    host = project.MakeHost();
    ASSERT_EQ(Pixel(m(), kName), qRgb(255, 0, 0));
  }
  q42::Module& m() { return host->module(); }
  TestProject project;
  const fs::path pic = project.dir() / "standard" / "Pic.bmp";
  std::unique_ptr<q42::host::Host> host;
};
}  // namespace

TEST(QuickAnswers, ChangesShowAtOnce) {
  TestProject project;
  const fs::path pic = project.dir() / "standard" / "Pic.bmp";
  Bmp(pic, Qt::red);
  auto host = project.MakeHost();
  host->SetLogging(false);
  q42::Module& m = host->module();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Pixel(m, "standard\\pic.bmp"), qRgb(255, 0, 0));

  // Same size, rewritten at once.
  Bmp(pic, Qt::blue);
  EXPECT_EQ(Pixel(m, "standard\\pic.bmp"), qRgb(0, 0, 255));
  EXPECT_EQ(Pixel(m, "standard\\pic.bmp"), qRgb(0, 0, 255));

  // Written through a hard link elsewhere.
  fs::create_directories(project.dir() / "other");
  fs::create_hard_link(pic, project.dir() / "other" / "same.bmp");
  EXPECT_EQ(Pixel(m, "standard\\pic.bmp"), qRgb(0, 0, 255));
  {
    QImage i(8, 6, QImage::Format_RGB32);
    i.fill(Qt::green);
    QByteArray bytes;
    // write in place, so the inode stays
    i.save(QString::fromStdString((project.dir() / "tmp.bmp").string()), "BMP");
    std::ifstream in(project.dir() / "tmp.bmp", std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), {});
    std::fstream out(project.dir() / "other" / "same.bmp", std::ios::binary | std::ios::in | std::ios::out);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  EXPECT_EQ(Pixel(m, "standard\\pic.bmp"), qRgb(0, 255, 0));

  // A second spelling in the folder: the name is ambiguous from now on.
  EXPECT_EQ(Pixel(m, "standard\\pic.bmp"), qRgb(0, 255, 0));
  Bmp(project.dir() / "standard" / "PIC.bmp", Qt::yellow);
  EXPECT_EQ(Pixel(m, "standard\\pic.bmp"), 0u);
  fs::remove(project.dir() / "standard" / "PIC.bmp");
  EXPECT_EQ(Pixel(m, "standard\\pic.bmp"), qRgb(0, 255, 0));

  // The folder renamed away and a new one put in its place.
  fs::rename(project.dir() / "standard", project.dir() / "old");
  Bmp(project.dir() / "Standard" / "pic.BMP", Qt::cyan);
  EXPECT_EQ(Pixel(m, "standard\\pic.bmp"), qRgb(0, 255, 255));

  // Removed: no picture.
  fs::remove(project.dir() / "Standard" / "pic.BMP");
  EXPECT_EQ(Pixel(m, "standard\\pic.bmp"), 0u);
  Bmp(project.dir() / "Standard" / "pic.BMP", Qt::magenta);
  EXPECT_EQ(Pixel(m, "standard\\pic.bmp"), qRgb(255, 0, 255));

  // Replaced by a link outside: refused.
  fs::create_directories(project.dir().parent_path() / (project.dir().filename().string() + "-outside"));
  const fs::path outside =
      project.dir().parent_path() / (project.dir().filename().string() + "-outside") / "x.bmp";
  Bmp(outside, Qt::white);
  EXPECT_EQ(Pixel(m, "standard\\pic.bmp"), qRgb(255, 0, 255));
  fs::remove(project.dir() / "Standard" / "pic.BMP");
  fs::create_symlink(outside, project.dir() / "Standard" / "pic.BMP");
  EXPECT_EQ(Pixel(m, "standard\\pic.bmp"), 0u);
  fs::remove_all(outside.parent_path());
}

// Within one host step the disk is read as it was when the step began; the next step sees the change.
TEST_F(RedPicture, AChangeShowsFromTheNextStep) {
  {
    q42::host::DiskStep step;
    EXPECT_EQ(Pixel(m(), kName), qRgb(255, 0, 0));
    Bmp(pic, Qt::blue);
    EXPECT_EQ(Pixel(m(), kName), qRgb(255, 0, 0));
    {
      q42::host::DiskStep inner;  // a step within a step is the same step
      EXPECT_EQ(Pixel(m(), kName), qRgb(255, 0, 0));
    }
    EXPECT_EQ(Pixel(m(), kName), qRgb(255, 0, 0));
  }
  EXPECT_EQ(Pixel(m(), kName), qRgb(0, 0, 255));
  q42::host::DiskStep step;
  EXPECT_EQ(Pixel(m(), kName), qRgb(0, 0, 255));
}

TEST(QuickAnswers, AnAncestorReplaced) {
  const q42::app::ScratchFolder scratch("q42-answers");
  const fs::path top = scratch.root();
  Bmp(top / "a" / "proj" / "standard" / "p.bmp", Qt::red);
  q42::host::HostOptions o;
  o.project = top / "a" / "proj";
  q42::host::Host host(o);
  host.SetLogging(false);
  q42::Module& m = host.module();
  EXPECT_EQ(Pixel(m, "standard\\p.bmp"), qRgb(255, 0, 0));
  EXPECT_EQ(Pixel(m, "standard\\p.bmp"), qRgb(255, 0, 0));
  fs::rename(top / "a", top / "b");
  Bmp(top / "a" / "proj" / "standard" / "p.bmp", Qt::blue);
  EXPECT_EQ(Pixel(m, "standard\\p.bmp"), qRgb(0, 0, 255));
}

TEST_F(RedPicture, OtherThreadsChanges) {
  std::thread t([&] { Bmp(pic, Qt::blue, 9, 6); });
  t.join();
  EXPECT_EQ(Pixel(m(), kName), qRgb(0, 0, 255));
}
