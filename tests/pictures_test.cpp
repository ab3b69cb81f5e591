// Picture loading by project-relative name, and the control's own name.
#include "services/Pictures.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "tests/TestProject.h"

namespace q42 {
namespace {

namespace fs = std::filesystem;
using testing::CountLog;
using testing::TestProject;

// Each test fills a TestProject folder, makes a host over it and asks HoleBild or HoleOCXNamen
// through that host's module. A picture call is judged twice: by the returned reference, which is
// null on failure, and by the entries CountLog finds in the host's log. The name test needs no
// picture files; it sets the library file name in the host's options before each call.
void WriteImage(const fs::path& path, const char* format) {
  fs::create_directories(path.parent_path());
  // Width and height differ, so a swap of the two would show in the size checks.
  QImage image(12, 8, QImage::Format_RGB32);
  image.fill(QColor(200, 30, 40));
  // ASSERT_TRUE leaves only this helper when saving fails; the calling test carries on and then
  // fails at its own checks.
  ASSERT_TRUE(image.save(QString::fromStdString(path.string()), format));
}

// The log is searched for this exact text, so any change to the wording of the message must be
// repeated here.
std::string Message(const std::string& fullPath) {
  return "Picture '" + fullPath + "' can not be loaded !";
}

TEST(PicturesTest, BitmapsAndGifsLoadByProjectRelativeName) {
  TestProject project;
  WriteImage(project.dir() / "standard" / "warn_02_1280.bmp", "BMP");
  auto host = project.MakeHost();
  Module& m = host->module();
  PictureRef bmp = HoleBild(m, "Standard\\WARN_02_1280.bmp");  // letter case does not matter
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(bmp->Width(), 12);
  EXPECT_EQ(bmp->Height(), 8);
  // Qt cannot write GIF: this one is the smallest valid GIF89a, 1 x 1 pixel.
  const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1,    0,    1,    0, 0x80, 0,
                               0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0x2C, 0,    0, 0,    0,
                               1,    0,    1,    0,    0,    0x02, 0x02, 0x44, 0x01, 0, 0x3B};
  // The length is passed because the data holds zero bytes, at which a plain C string would end.
  // The host already exists, so a file added later must be found too.
  project.File("standard/empty.gif", std::string(reinterpret_cast<const char*>(gif), sizeof gif));
  PictureRef g = HoleBild(m, "standard\\empty.gif");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Width(), 1);
  EXPECT_EQ(CountLog(*host, "message"), 0);
  EXPECT_EQ(CountLog(*host, "report"), 0);  // HoleBild reports nothing: it tells the operator
}

TEST(PicturesTest, MissingCorruptAndUnresolvableGiveTheMessageAndNoPicture) {
  TestProject project;
  // This name resolves and the file opens; only decoding fails, so the message still carries the
  // full path.
  project.File("standard/corrupt.bmp", "BM this is no bitmap at all");
  auto host = project.MakeHost();
  Module& m = host->module();
  const std::string folder = (project.dir() / "standard").string();

  EXPECT_EQ(HoleBild(m, "standard\\missing.bmp"), nullptr);
  EXPECT_EQ(HoleBild(m, "standard\\missing.bmp"), nullptr);  // nothing remembered: told again
  // The backslash name appears in the message as a full path with forward slashes.
  EXPECT_EQ(CountLog(*host, "message", {{"text", Message(folder + "/missing.bmp")}}), 2);

  EXPECT_EQ(HoleBild(m, "standard\\corrupt.bmp"), nullptr);
  EXPECT_EQ(CountLog(*host, "message", {{"text", Message(folder + "/corrupt.bmp")}}), 1);

  // A name that cannot be resolved at all: the message shows an empty path.
  EXPECT_EQ(HoleBild(m, "..\\standard\\missing.bmp"), nullptr);
  EXPECT_EQ(CountLog(*host, "message", {{"text", Message("")}}), 1);
  EXPECT_EQ(CountLog(*host, "report"), 0);
}

TEST(PicturesTest, NamesLeavingTheProjectNeverReachAFile) {
  TestProject project;
  TestProject outside;  // a sibling folder with a real picture in it
  WriteImage(outside.dir() / "secret.bmp", "BMP");
  // create_symlink makes no parent folders, so "standard" has to exist first.
  fs::create_directories(project.dir() / "standard");
  fs::create_symlink(outside.dir(), project.dir() / "standard" / "link");
  auto host = project.MakeHost();
  Module& m = host->module();
  const std::string sibling = outside.dir().filename().string();
  // The ways out tried are parent steps, an absolute path, a drive letter, a network share and a
  // link inside the project. The picture outside does exist, so a null result for the sibling,
  // absolute and link names is a refusal and not a missing file.
  const std::string names[] = {
      "..\\" + sibling + "\\secret.bmp",
      "standard\\..\\..\\" + sibling + "\\secret.bmp",
      (outside.dir() / "secret.bmp").string(),
      "C:\\" + sibling + "\\secret.bmp",
      "\\\\srv\\share\\secret.bmp",
      "standard\\link\\secret.bmp",
  };
  for (const std::string& name : names) {
    EXPECT_EQ(HoleBild(m, name), nullptr) << name;
  }
  // One message for each name: a refusal is told to the operator just like a missing file.
  EXPECT_EQ(CountLog(*host, "message"), std::size(names));
  for (const auto& e : host->Log()) {
    if (e.kind == "picture") {
      EXPECT_FALSE(CBool(*e.Find("loaded"))) << CStr(*e.Find("path"));
    }
  }
}

// The folder ends at the last slash of either kind and only the last extension is dropped:
// "/a.b/Q42_MainPicture.so.1" gives "Q42_MainPicture.so", and the dot in "a.b" plays no part.
TEST(PicturesTest, ControlNameIsTheLibraryFileWithoutFolderAndExtension) {
  struct Case {
    const char* file;
    const char* name;
  } cases[] = {
      {"/opt/q42/lib/Q42_MainPicture.so", "Q42_MainPicture"},
      {"C:\\HMI\\Q42_MainPicture.ocx", "Q42_MainPicture"},
      {"Q42_MainPicture", "Q42_MainPicture"},
      {"/a.b/Q42_MainPicture.so.1", "Q42_MainPicture.so"},
  };
  for (const Case& c : cases) {
    TestProject project;
    auto host = project.MakeHost();
    host->options().libraryFileName = c.file;
    EXPECT_EQ(HoleOCXNamen(host->module()), c.name) << c.file;
  }
  // Without an override, the real library file: this build's Q42_MainPicture.so.
  TestProject project;
  auto host = project.MakeHost();
  host->options().libraryFileName.reset();
  EXPECT_EQ(HoleOCXNamen(host->module()), "Q42_MainPicture");
}

}  // namespace
}  // namespace q42
