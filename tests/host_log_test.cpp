// The host's log: each thing done for the control, with its fields, in order.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "control/MainPicture.h"
#include "host/EventLog.h"
#include "host/Host.h"
#include "host/TextTables.h"
#include "services/MGlobal.h"
#include "tests/HostCore.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using namespace host_test;
using testing::TestProject;

// Each case starts with an empty log and must leave exactly the entries listed, joined by "|". The
// table runs a second time with logging off, so every operation in it has to be repeatable.
TEST(HostLogTest, EntriesCarryTheirFields) {
  TestProject project;
  // QImage::save creates no folders. Writing an empty file first provides Standard, and the bitmap
  // then replaces that file.
  project.File("Standard/Pic.bmp", "");
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString((project.dir() / "Standard" / "Pic.bmp").string()), "BMP"));
  project.File("Standard/Broken.bmp", "BMnot a bitmap");
  auto host = project.MakeHost();
  // Sets the counts for screen 1102 in mode 0 alone, so that asking for screen 0 in mode 1 below
  // meets a pair without a value.
  host->SetCounts(1102, 0, true, 4, 5);
  Module& m = host->module();
  // LoadPicture is given just the path, yet its log entry also shows the project name as it was
  // asked for here, small letters included. The names must therefore be resolved through the host
  // before the pictures are loaded.
  const std::string pic = m.Screens().ResolveProjectPath("standard\\pic.bmp");
  const std::string broken = m.Screens().ResolveProjectPath("Standard\\Broken.bmp");
  auto reporter = m.toolkit.CreateErrorReporter();
  // The callback notes how long the log is when the box appears. "after 1 entry" proves that the
  // message is logged before it is shown, so it is on record even while a box is waiting.
  std::vector<std::string> shown;  // what a panel would put on screen, after the log
  host->options().messageBox = [&](const std::string& text) {
    shown.push_back(text + " after " + std::to_string(host->Log().size()) + " entry");
  };
  host->options().screenShown = [&](int32_t screen) { shown.push_back(std::to_string(screen)); };
  host->ClearLog();

  struct Case {
    std::function<void()> op;
    std::string entry;
  } cases[] = {
      {[&] {
         Variant v;
         m.Runtime().ReadVariable("parameter<.drehfak_1>", v);
       },
       "read name=parameter<.drehfak_1>"},
      {[&] {
         int32_t out;
         m.Runtime().WriteVariable("Ch-1.intern<.ocxname>", Variant::Text("Q"), out);
       },
       "write name=Ch-1.intern<.ocxname> value=Q"},
      {[&] { m.Screens().ShowScreen(1101); }, "screen number=1101"},
      {[&] {
         int32_t a = 0, b = 0;
         EXPECT_TRUE(m.Screens().GetScreenCounts(1102, 0, a, b));
         EXPECT_EQ(a * 10 + b, 45);
         EXPECT_FALSE(m.Screens().GetScreenCounts(0, 1, a, b));  // unset: False, 0, 0
         EXPECT_EQ(a + b, 0);
       },
       "counts screen=1102 mode=0|counts screen=0 mode=1"},
      {[&] { m.toolkit.MessageBox("Picture 'x' can not be loaded !"); },
       "message text=Picture 'x' can not be loaded !"},
      {[&] {
         double n = 13;
         std::string d = "Type mismatch", s = "Q42_MainPicture", p = "Timer_Timer";
         reporter->ErrMessage(n, d, s, p, true);
       },
       "report number=13 description=Type mismatch source=Q42_MainPicture procedure=Timer_Timer first=true"},
      {[&] { reporter->CloseMe(); }, "closeme"},
      {[&] { EXPECT_EQ(m.toolkit.LoadPicture(pic)->Width(), 4); },
       "picture name=standard\\pic.bmp path=" + pic + " loaded=true"},
      {[&] { EXPECT_EQ(Caught([&] { m.toolkit.LoadPicture(broken); }).number, kInvalidPicture); },
       "picture name=Standard\\Broken.bmp path=" + broken + " loaded=false"},
  };
  // The fields are compared as text, so a missing, extra or reordered one fails the case, and so
  // does a second entry.
  for (const Case& c : cases) {
    host->ClearLog();
    c.op();
    std::string got;
    for (const LogEntry& e : host->Log()) got += (got.empty() ? "" : "|") + Show(e);
    EXPECT_EQ(got, c.entry);
  }
  EXPECT_EQ(host->LastScreen(), 1101);
  // Order of the cases: the screen change came first, then the message box. Checked before the
  // second pass, which calls the same callbacks again.
  EXPECT_EQ(shown, (std::vector<std::string>{"1101", "Picture 'x' can not be loaded ! after 1 entry"}));

  // Off: the same operations leave nothing, and the tallies a long run's summary reads still count:
  // two picture loads (one of them failing) and one message box.
  host->ClearLog();
  host->SetLogging(false);
  // The first pass has already been counted, so the second is measured as a difference from here.
  const uint64_t pictures = host->PictureLoads(), boxes = host->MessageBoxes();
  for (const Case& c : cases) c.op();
  EXPECT_TRUE(host->Log().empty());
  EXPECT_EQ(host->PictureLoads() - pictures, 2u);
  EXPECT_EQ(host->MessageBoxes() - boxes, 1u);
}

// Repeats share one record, but the log reads as every entry in order, each with its own values.
TEST(HostLogTest, RepeatedEntriesReadBackInOrder) {
  // Seven different entries are added in three rounds, then one more, 22 in all. Sharing records
  // must not show through the iterators, the index, size() or back().
  EventLog log;
  // Entries made from owned values and from views of them are the same entries.
  bool views = false;
  auto read = [&](const std::string& name) {
    if (views)
      log.Add(std::string_view("read"), {{"name", std::string_view(name)}});
    else
      log.Add("read", {{"name", Variant::Text(name)}});
  };
  auto write = [&](const Variant& v) {
    if (views)
      log.Add(std::string_view("write"), {{"name", std::string_view("a")}, {"value", v}});
    else
      log.Add("write", {{"name", Variant::Text("a")}, {"value", v}});
  };
  for (int i = 0; i < 3; ++i) {
    // The middle round passes names as views, the others as owned text. All three rounds must read
    // back the same.
    views = i == 1;
    read("a");
    read("b");
    write(Variant::Int(5));
    write(Variant::Long(5));  // the same number of another kind is another entry
    // 0.1 + 0.2 is not the double 0.3, though both are shown as "0.3". Treating them as a repeat
    // would lose the difference, which the comparison of the real values further down detects.
    write(Variant::Double(0.1 + 0.2));
    write(Variant::Double(0.3));
    log.Add("closeme", {});
  }
  log.Add("write", {{"value", Variant::Int(5)}, {"name", Variant::Text("a")}});  // fields in another order
  std::vector<std::string> got;
  // Adds the kind of the second field, since Int 5 and Long 5 look alike as text. An entry with
  // fewer than two fields adds nothing after the space.
  for (const LogEntry& e : log.entries())
    got.push_back(Show(e) + " " + (e.fields.size() > 1 ? Variant::KindName(e.fields[1].second.kind()) : ""));
  std::vector<std::string> once = {"read name=a ",
                                   "read name=b ",
                                   "write name=a value=5 Integer",
                                   "write name=a value=5 Long",
                                   "write name=a value=0.3 Double",
                                   "write name=a value=0.3 Double",
                                   "closeme "};
  std::vector<std::string> want;
  for (int i = 0; i < 3; ++i) want.insert(want.end(), once.begin(), once.end());
  // With the fields swapped the second one is the name, hence String here.
  want.push_back("write value=5 name=a String");
  EXPECT_EQ(got, want);
  EXPECT_EQ(log.entries().size(), want.size());
  EXPECT_EQ(log.entries()[4].fields[1].second.real(), 0.1 + 0.2);
  EXPECT_EQ(log.entries()[5].fields[1].second.real(), 0.3);
  EXPECT_EQ(Show(log.entries().back()), "write value=5 name=a");
  EXPECT_EQ(log.entries().end() - log.entries().begin(), static_cast<std::ptrdiff_t>(want.size()));

  // An entry that was seen before the clear must be recorded afresh afterwards. Switching the log
  // off keeps what it holds and just adds nothing more.
  log.Clear();
  EXPECT_TRUE(log.entries().empty());
  read("b");
  EXPECT_EQ(Show(log.entries().front()), "read name=b");
  log.SetOn(false);
  read("b");
  EXPECT_EQ(log.entries().size(), 1u);
}

// A plan may give the name with its folder, in any letter case, or the file name alone. The old
// plans are cleared in each round, so the fault must come from the one just added.
TEST(HostLogTest, PicturePlansMatchTheProjectNameOrTheBareFileName) {
  TestProject project;
  QImage image(2, 2, QImage::Format_RGB32);
  image.fill(Qt::blue);
  std::filesystem::create_directories(project.dir() / "Standard");
  ASSERT_TRUE(image.save(QString::fromStdString((project.dir() / "Standard" / "a.bmp").string()), "BMP"));
  auto host = project.MakeHost();
  Module& m = host->module();
  const std::string path = m.Screens().ResolveProjectPath("Standard\\a.bmp");
  for (const char* planned : {"standard\\A.BMP", "a.bmp"}) {
    host->Faults().Clear();
    host->Faults().Add("picture", {planned}, 1);
    Fault f = Caught([&] { m.toolkit.LoadPicture(path); });
    EXPECT_EQ(f.number, 1003) << planned;
    EXPECT_NE(m.toolkit.LoadPicture(path), nullptr) << planned;  // count 1: passes again
  }
}

}  // namespace
}  // namespace q42
