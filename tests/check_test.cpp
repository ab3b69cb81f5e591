// `mainpicture check` on damaged copies of the bundled project: each kind of
// problem is found, with its exact message, and nothing else is reported.
#include "check/Check.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "app/InitCommand.h"
#include "app/ScratchFolder.h"
#include "check/Reference.h"
#include "host/Host.h"
#include "host/ProjectPaths.h"
#include "link/Factory.h"
#include "link/LinkFile.h"
#include "platform/Fault.h"
#include "tests/TestProject.h"
#include "view/Renderer.h"

namespace {

namespace fs = std::filesystem;
using q42::check::CheckOptions;
using q42::check::Finding;

// Runs the project check on whole project folders and compares its formatted findings word for
// word with the lines expected. The clean cases use the bundled project or one made by
// InitProject; the table of cases damages a fresh copy through Damaged, and Lines checks it, sorts
// and formats. The link file's rows of that table serve a second time against MakeSource, so a run
// and the check must agree on their messages. The last tests call the machines-file check and the
// JSON formatter directly and need no project.
fs::path BundledProject() {
  return q42::testing::BundledProjectDir();
}

// A copy of the bundled project to damage.
class Damaged {
 public:
  // A failed copy is thrown, because the ASSERT macros return from the function they stand in and
  // cannot be used in a constructor. The exception then fails the test that wanted the copy.
  Damaged() : scratch_("q42-check") {
    std::string error;
    if (!scratch_.CopyProject(BundledProject(), root_, error)) throw std::runtime_error(error);
  }
  const fs::path& root() const { return root_; }
  // Names are given in the project's own spelling, with backslashes. The methods below turn them
  // into real paths here, so a case never joins paths itself.
  fs::path Path(const std::string& name) const { return q42::host::ResolveInProject(root_, name); }

  // Binary mode keeps the line endings as they are, which matters because cases search for text
  // that spans lines. A file that cannot be opened reads as an empty string, so a Replace on it
  // fails at its search.
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Replaces the whole file, or creates it when it is not there yet. The temporary stream closes
  // at the end of the statement, so the text is on disk before the check reads it.
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << text;
  }
  // Replaces the one occurrence of `from`; a damage that misses its target fails the test.
  void Replace(const std::string& name, const std::string& from, const std::string& to) const {
    std::string text = Read(name);
    // The search stops at the first hit. Text that occurs in several sections, such as the F1 to
    // F3 settings of [Machine0] and [Machine1], therefore has to be given with its section header
    // to hit the right one.
    const size_t at = text.find(from);
    // A failed ASSERT leaves only this function. The calling test goes on with the file unaltered,
    // but is already marked as failed.
    ASSERT_NE(at, std::string::npos) << from << " is not in " << name;
    Write(name, text.replace(at, from.size(), to));
  }
  // Takes single files and whole folders alike, such as Languages. A name that does not exist is
  // no error here; it shows only when the expected finding fails to appear.
  void Remove(const std::string& name) const { fs::remove_all(Path(name)); }
  // Writes a picture that decodes, so that its size is the only thing wrong with it. The format is
  // BMP whatever the name says, which is why the PNG case makes its own image.
  void Picture(const std::string& name, int width, int height) const {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::gray);
    ASSERT_TRUE(image.save(QString::fromStdString(Path(name).string()), "BMP"));
  }

 private:
  q42::app::ScratchFolder scratch_;
  fs::path root_;
};

// An empty result means a clean project. Notes are listed along with problems, and the order is
// that of Sorted, so expected lines have to be written in that order too.
std::vector<std::string> Lines(const fs::path& project) {
  CheckOptions options;
  options.project = project;
  std::vector<std::string> out;
  for (const Finding& f : q42::check::CheckProject(options).Sorted())
    out.push_back(q42::check::FormatText(f));
  return out;
}

class CheckTest : public ::testing::Test {
 protected:
  // One application object serves the whole suite, since Qt allows only one at a time. It is
  // released after the suite's last test.
  static void SetUpTestSuite() { q42::view::EnsureGuiApplication(); }
  static void TearDownTestSuite() { q42::view::ReleaseGuiApplication(); }
  void SetUp() override {
    // A fatal failure in SetUp skips the test's body, so a project that was not built gives this
    // hint instead of a long list of differences.
    ASSERT_TRUE(fs::is_directory(BundledProject())) << "build the bundled_project target";
  }
};

TEST_F(CheckTest, TheBundledProjectIsClean) {
  // Compared with an empty list, so even a note about the bundled project fails the test.
  EXPECT_EQ(Lines(BundledProject()), std::vector<std::string>{});
}

// The reference in docs/ is the bundled project's: a change to the project that is not in it fails here.
TEST_F(CheckTest, TheReferenceOfTheBundledProjectIsTheOneCheckedIn) {
  // ReadProject reports what it finds here, but this test is about the reference text alone; the
  // findings of the bundled project are covered by the test above.
  q42::check::Findings ignored;
  CheckOptions options;
  options.project = BundledProject();
  const std::string made = q42::check::Reference(q42::check::ReadProject(options, ignored));
  std::ifstream in(fs::path(Q42_SOURCE_DIR) / "docs" / "variables.md", std::ios::binary);
  const std::string checkedIn{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Compares byte by byte, line endings included. Testing the comparison's result, and not the two
  // strings, keeps both whole texts out of the failure message and leaves only the instruction. A
  // missing document reads as empty text.
  EXPECT_TRUE(made == checkedIn)
      << "docs/variables.md is not the bundled project's reference; make it again with "
         "build/mainpicture check --reference docs/variables.md";
}

TEST_F(CheckTest, AProjectMadeByInitIsClean) {
  q42::app::ScratchFolder scratch("q42-init");
  // A subfolder that does not exist yet, so InitProject has to make the project folder itself.
  const fs::path made = scratch.root() / "hmi";
  q42::app::InitProject(BundledProject(), made);
  EXPECT_EQ(Lines(made), std::vector<std::string>{});
}

struct Case {
  // Printed through SCOPED_TRACE when a row fails, and the only thing that tells the rows apart in
  // the output.
  const char* kind;
  // Takes the copy as const: the methods of Damaged change files on disk and leave the object
  // itself alone.
  std::function<void(const Damaged&)> damage;
  // The first line of the sorted output. An empty string means the damage must go unreported, as
  // with another program's settings.
  std::string expected;
  std::vector<std::string> more = {};  // further lines the one damage is found at
};

// An MQTT member for channel Ch1 of the bundled Link.json, on line 5.
void AddMqtt(const Damaged& d, const std::string& members) {
  d.Replace("Link.json", "\"Ch1\": {\n      \"modbus\": {",
            "\"Ch1\": {\n      \"mqtt\": {\"url\": \"mqtt://127.0.0.1:1883/q42\"" + members +
                "},\n      \"modbus\": {");
}

// What the link's own URL parser makes of an IPv6 loopback address with a port
// decides whether the check must object: the host it leaves is a host name or not.
std::string Ipv6WithPort() {
  const std::string host = q42::link::ParseMqttUrl("mqtt://[::1]:1883/q42").host;
  // A parser that keeps the address whole, with or without brackets, leaves nothing to object to,
  // and the empty string then makes the case expect no finding. Otherwise the expected line quotes
  // the host the parser left.
  if (host == "::1" || host == "[::1]") return "";
  return "Link.json:5: channels.Ch1.mqtt.url: \"mqtt://[::1]:1883/q42\": the broker host \"" + host +
         "\" is not a host name";
}

// Has to stand before kCases. Both are built at program start in the order of their definitions,
// and the table joins this name into its expected lines.
const std::string kIni = "Q42_MainPicture\\Q42_MainPicture.ini";

// Each row is one damage and the complete output it must cause. The line numbers are those of the
// file after the damage, so a change to the bundled files may move them. Rows whose lines all come
// from Link.json are used by the run test as well, apart from those about values the link does not
// feed.
const Case kCases[] = {
    // Parameter\Program.ini
    {"setting out of range",
     [](const Damaged& d) {
       // One above the upper limit. A value outside the range is not cut to the nearest limit: 501
       // gives 48, not 500.
       d.Replace("Parameter\\Program.ini", "NumberOfRejects=48", "NumberOfRejects=501");
     },
     "Parameter\\Program.ini:8: NumberOfRejects=501 is out of 48..500; the control uses 48"},
    {"setting that is no number",
     [](const Damaged& d) {
       // Reading stops at the first character that is no digit, so 6x4 gives 6. That is below 48,
       // and the control falls back to 48; the message names both steps.
       d.Replace("Parameter\\Program.ini", "NumberOfRejects=48", "NumberOfRejects=6x4");
     },
     "Parameter\\Program.ini:8: NumberOfRejects=6x4 is not a whole number; the control reads 6 and uses 48"},
    {"setting beyond 16 bits",
     [](const Damaged& d) {
       // Only the low 16 bits survive: 65584 - 65536 = 48. The result happens to lie in range, so
       // the finding is about the lost bits and not about the range.
       d.Replace("Parameter\\Program.ini", "NumberOfRejects=48", "NumberOfRejects=65584");
     },
     "Parameter\\Program.ini:8: NumberOfRejects=65584 does not fit 16 bits; the control reads 48"},
    {"setting with leading zeros beyond 16 bits",
     [](const Damaged& d) {
       // The same number as in the row above. Leading zeros do not change what is reported, and
       // the message keeps the spelling of the file.
       d.Replace("Parameter\\Program.ini", "NumberOfRejects=48", "NumberOfRejects=00000000065584");
     },
     "Parameter\\Program.ini:8: NumberOfRejects=00000000065584 does not fit 16 bits; the control reads 48"},
    {"setting with leading zeros",
     [](const Damaged& d) {
       // Twelve digits, but the value is 501 and fits 16 bits. The finding must therefore be the
       // one about the range, which a test on the number of digits would miss.
       d.Replace("Parameter\\Program.ini", "NumberOfRejects=48", "NumberOfRejects=000000000501");
     },
     "Parameter\\Program.ini:8: NumberOfRejects=000000000501 is out of 48..500; the control uses 48"},
    {"setting defaulted",
     [](const Damaged& d) { d.Replace("Parameter\\Program.ini", "NumberOfRejects=48\n", ""); },
     "Parameter\\Program.ini:7: note: [Project] NumberOfRejects is missing; the control uses 48"},
    {"ejection positions that are no whole words",
     [](const Damaged& d) {
       // Inside 48..500 but not made of whole words: 50 / 16 gives 3 words with 2 positions left
       // over, and 3 x 16 = 48 positions are read.
       d.Replace("Parameter\\Program.ini", "NumberOfRejects=48", "NumberOfRejects=50");
     },
     "Parameter\\Program.ini:8: NumberOfRejects=50 is no multiple of 16; the control reads 3 ejection words "
     "(48 positions)"},
    {"negative layout word",
     [](const Damaged& d) {
       // A negative word counts as 0 as a whole; its bits are not looked at one by one.
       d.Replace("Parameter\\Program.ini", "MainPictureStatus=1", "MainPictureStatus=-5");
     },
     "Parameter\\Program.ini:11: MainPictureStatus=-5 is negative; the control uses 0 (layout L2)"},
    {"layout word with unknown bits",
     [](const Damaged& d) {
       // 33 is 32 + 1. The unknown bit 32 is dropped and reported, and the 1 that remains selects
       // the layout.
       d.Replace("Parameter\\Program.ini", "MainPictureStatus=1", "MainPictureStatus=33");
     },
     "Parameter\\Program.ini:11: MainPictureStatus=33 sets bits that mean nothing (32); the control takes 1 "
     "(layout L2)"},
    {"layout word with bits that override each other",
     [](const Damaged& d) {
       // 10 is 8 + 2. Both bits are known, so none is called meaningless; the finding is that bit
       // 2 takes precedence and bit 8 is lost.
       d.Replace("Parameter\\Program.ini", "MainPictureStatus=1", "MainPictureStatus=10");
     },
     "Parameter\\Program.ini:11: MainPictureStatus=10: layout L1 (bit 2) wins, bit 8 has no effect"},
    {"entry spelt twice in different case",
     [](const Damaged& d) {
       // 96 is a valid value of its own, being in range and a multiple of 16. That leaves the
       // repeated name as the only thing to report, at the line of the second entry.
       d.Replace("Parameter\\Program.ini", "NumberOfRejects=48\n",
                 "NumberOfRejects=48\nnumberofrejects=96\n");
     },
     "Parameter\\Program.ini:9: [Project] numberofrejects repeats NumberOfRejects of line 8, spelt in "
     "another case; "
     "the control reads only the first"},
    {"section spelt twice in different case",
     [](const Damaged& d) {
       d.Write("Parameter\\Program.ini",
               d.Read("Parameter\\Program.ini") + "[MACHINE1]\nMainPictureStatus=2\n");
     },
     "Parameter\\Program.ini:12: [MACHINE1] repeats [Machine1] of line 10, spelt in another case; the "
     "control "
     "reads only the first"},
    {"section header without its bracket",
     [](const Damaged& d) { d.Replace("Parameter\\Program.ini", "\n[Machine1]\n", "\n[Machine1\n"); },
     "Parameter\\Program.ini: note: [Machine1] MainPictureStatus is missing; the control uses 0 (layout L2)",
     {"Parameter\\Program.ini:10: \"[Machine1\" is no section header (its ] is missing): the lines after it "
      "are read in [Project]",
      "Parameter\\Program.ini:11: [Project] MainPictureStatus is read in [Machine1], not here"}},
    {"setting without its =",
     [](const Damaged& d) {
       d.Replace("Parameter\\Program.ini", "NumberOfRejects=48", "NumberOfRejects 48");
     },
     "Parameter\\Program.ini:7: note: [Project] NumberOfRejects is missing; the control uses 48",
     {"Parameter\\Program.ini:8: \"NumberOfRejects 48\" in [Project] is neither [SECTION] nor NAME=VALUE; "
      "the control never reads it"}},
    {"settings file missing", [](const Damaged& d) { d.Remove("Parameter\\Program.ini"); },
     "Parameter\\Program.ini: note: missing; the control uses NumberOfRejects 48 and MainPictureStatus 0 "
     "(layout "
     "L2)"},
    // The control's INI file
    {"key setting neither TRUE nor FALSE",
     [](const Damaged& d) {
       d.Replace(kIni, "[Machine1]\nF1=TRUE\nF2=TRUE\nF3=TRUE", "[Machine1]\nF1=TRUE\nF2=TRUE\nF3=yes");
     },
     kIni + ":23: [Machine1] F3=yes is neither TRUE nor FALSE; the control takes FALSE"},
    {"key enabled without a picture",
     [](const Damaged& d) {
       // Switches key 5 off for [Machine0] first, so that the footer entry dropped next is missed
       // by [Machine1], the section the expected line names. TRUE becomes FALSE on the same line,
       // which leaves the line numbers alone.
       d.Replace(kIni, "[Machine0]\nF1=TRUE\nF2=TRUE\nF3=TRUE\nF4=TRUE\nF5=TRUE",
                 "[Machine0]\nF1=TRUE\nF2=TRUE\nF3=TRUE\nF4=TRUE\nF5=FALSE");
       d.Replace(kIni, "F5=Footer\\Key05_Settings.gif\n", "");
     },
     kIni + ":25: [Machine1] F5=TRUE makes key 5 available, but [Footer] F5 names no picture for it"},
    {"key defaulted",
     [](const Damaged& d) { d.Replace(kIni, "F10=TRUE\nF11=FALSE\n\n[Footer]", "F10=TRUE\n\n[Footer]"); },
     kIni + ":20: note: [Machine1] F11 is missing; key 11 is not made available for machine 1"},
    {"control INI file missing", [](const Damaged& d) { d.Remove(kIni); },
     kIni + ": missing; no footer key is made available and none gets a picture"},
    // Pictures
    {"key picture missing", [](const Damaged& d) { d.Remove("Footer\\Key03_Brand.gif"); },
     kIni + ":36: Footer\\Key03_Brand.gif: missing; the picture of key 3 is not shown"},
    {"symbol missing", [](const Damaged& d) { d.Remove("standard\\warn_07_1024.bmp"); },
     "standard\\warn_07_1024.bmp: missing; the symbol of warning 7 is not shown"},
    {"symbol of the wrong size", [](const Damaged& d) { d.Picture("standard\\warn_20_1280.bmp", 84, 60); },
     "standard\\warn_20_1280.bmp: is 84 x 60 pixels; at 1280 the symbol of warning 20 needs 84 x 64"},
    {"dedicated symbol of the slot's size",
     [](const Damaged& d) { d.Picture("standard\\warn_01_800.bmp", 52, 37); },
     "standard\\warn_01_800.bmp: is 52 x 37 pixels; at 800 the symbol of warning 1 needs 72 x 37"},
    {"symbol that does not decode",
     [](const Damaged& d) { d.Write("standard\\warn_07_Q42_800.bmp", "BM not really"); },
     "standard\\warn_07_Q42_800.bmp: does not decode as a BMP or GIF picture; the symbol of warning 55 is "
     "not "
     "shown"},
    {"empty slot picture missing", [](const Damaged& d) { d.Remove("standard\\warn_00_1280.bmp"); },
     "standard\\warn_00_1280.bmp: missing; the empty slot is not shown"},
    {"empty picture missing", [](const Damaged& d) { d.Remove("standard\\empty.gif"); },
     "standard\\empty.gif: missing; the picture of a dark or empty symbol is not shown"},
    {"background too small",
     [](const Damaged& d) { d.Picture("Q42_MainPicture\\Q42_MainPicture.bmp", 1280, 800); },
     "Q42_MainPicture\\Q42_MainPicture.bmp: is 1280 x 800 pixels; at 1280 the background needs at least 1280 "
     "x "
     "1024"},
    {"background drawing of the wrong size",
     [](const Damaged& d) {
       // Made here and not with Picture, which writes BMP data. The file has to be a PNG that
       // decodes, so that only its size is wrong.
       QImage image(640, 480, QImage::Format_RGB32);
       image.fill(Qt::gray);
       ASSERT_TRUE(image.save(
           QString::fromStdString(d.Path("Q42_MainPicture\\Backgrounds\\L2_plain_800.png").string()), "PNG"));
     },
     "Q42_MainPicture\\Backgrounds\\L2_plain_800.png: is 640 x 480 pixels; at 800 the background drawing "
     "needs 800 x 600"},
    {"background drawing that does not decode",
     [](const Damaged& d) {
       // The hex escape ends at the P, which is no hex digit. The file starts like a PNG and then
       // breaks off, so it is present but cannot be decoded, which is a different finding from a
       // missing one.
       d.Write("Q42_MainPicture\\Backgrounds\\L2_plain_1024.png", "\x89PNG but no more");
     },
     "Q42_MainPicture\\Backgrounds\\L2_plain_1024.png: does not decode as a PNG picture; the background "
     "drawing is "
     "not shown"},
    {"reject key picture missing", [](const Damaged& d) { d.Remove("standard\\F_Reject_1024.gif"); },
     "Standard\\F_Reject_1024.gif: missing; the picture of key 4 is not shown"},
    {"navigator picture missing", [](const Damaged& d) { d.Remove("Navigator\\Navigator_800.gif"); },
     "Navigator\\Navigator_800.gif: missing; the navigator's key picture is not shown"},
    {"line display picture missing",
     [](const Damaged& d) {
       // Turns the line display on before its picture is removed, so that the control has a use
       // for the missing file.
       d.Replace("Project.json", R"("parameter<.liniendisplay>", "type": "Boolean", "value": false)",
                 R"("parameter<.liniendisplay>", "type": "Boolean", "value": true)");
       d.Remove("standard\\LineDisplayNotOk_800.gif");
     },
     "Standard\\LineDisplayNotOk_800.gif: missing; the line display's key picture when the line is not OK is "
     "not "
     "shown"},
    // Texts
    {"text key missing",
     [](const Damaged& d) { d.Replace("Languages\\de.txt", "@Warnings.Q42.96\t", "@Warnings.Q42.X96\t"); },
     "Languages\\de.txt: no text for \"@Warnings.Q42.96\"; the picture shows the key itself"},
    {"text too wide",
     [](const Damaged& d) {
       // The new text is just 2 pixels too wide, 603 against 601, and only at 1280. Both figures
       // are measured in LSU26 and would change with that font.
       d.Replace("Languages\\en.txt", "@Warnings.Q42.90\tGuard door open",
                 "@Warnings.Q42.90\tSeal temperature out of range");
     },
     "Languages\\en.txt:14: \"@Warnings.Q42.90\" does not fit WarnungTextQ42(1) and WarnungTextQ42(2) at "
     "1280: the "
     "text is 603 pixels wide in LSU26, the element has 601"},
    {"language files missing", [](const Damaged& d) { d.Remove("Languages"); },
     "Languages: no language file; every text of the picture shows its key"},
    // Project.json
    {"variable not declared",
     [](const Damaged& d) {
       // The search text takes in the comma after the entry, so the list stays valid JSON and the
       // missing variable is the only damage.
       d.Replace("Project.json", R"({"name": "parameter<.drehfak_1>", "type": "Integer", "value": 1},)", "");
     },
     "Project.json: \"parameter<.drehfak_1>\" is not declared; the control fails to reach the speed factor"},
    {"variable declared in another case",
     [](const Damaged& d) {
       // Variable names are compared with their case, so this one counts as not declared. The
       // similar spelling is only mentioned in the message as a help.
       d.Replace("Project.json", R"("parameter<.mit_navi>")", R"("parameter<.Mit_Navi>")");
     },
     "Project.json: \"parameter<.mit_navi>\" is not declared (\"parameter<.Mit_Navi>\" is, spelt in another "
     "case); "
     "the control fails to reach whether a navigator is present"},
    {"variable of a type that does not fit",
     [](const Damaged& d) {
       // Type and value are changed together, so the declaration agrees with itself and only the
       // type is at odds with what the control writes.
       d.Replace("Project.json", R"("Ch-1.intern<.ocxname>", "type": "String", "value": "")",
                 R"("Ch-1.intern<.ocxname>", "type": "Integer", "value": 0)");
     },
     "Project.json: \"Ch-1.intern<.ocxname>\" is declared Integer (0); the control takes the control's name "
     "it "
     "writes as a String"},
    {"variable whose value does not fit",
     [](const Damaged& d) {
       // Integer as such is accepted here, as the bundled project declares it with the value 1. It
       // is 300 that fails, since a Byte ends at 255.
       d.Replace("Project.json", R"("Ch-1.intern<.aktuelle_maschine>", "type": "Integer", "value": 1)",
                 R"("Ch-1.intern<.aktuelle_maschine>", "type": "Integer", "value": 300)");
     },
     "Project.json: \"Ch-1.intern<.aktuelle_maschine>\" is declared Integer (300); the control takes the "
     "machine "
     "selected at start-up as a Byte"},
    {"project file that does not parse",
     [](const Damaged& d) { d.Replace("Project.json", "\"variables\"", "variables"); },
     "Project.json:3: parse error at line 3, column 3: syntax error while parsing object key - invalid "
     "literal; "
     "last read: '\"de\",<U+000A>  v'; expected string literal; the panel does not start"},
    // Alarms.json
    {"alarm entry out of range",
     [](const Damaged& d) {
       // The index in the message counts from 0, so alarms[1] is the second entry of the list.
       d.Replace("Alarms.json", R"({"number": 16, "priority": 2})", R"({"number": 16, "priority": 7})");
     },
     "Alarms.json: alarms[1] (warning 16): priority 7 is out of 1 to 4"},
    {"alarm given twice",
     [](const Damaged& d) {
       // Renumbers the entry for warning 91 to 1, which alarms[0] already has. The later entry is
       // the one reported, and it points back to the first.
       d.Replace("Alarms.json", R"({"number": 91, "priority": 4})", R"({"number": 1, "priority": 4})");
     },
     "Alarms.json: alarms[5] (warning 1): warning 1 is given twice, first in alarms[0]"},
    {"alarm file that does not parse",
     [](const Damaged& d) {
       d.Replace("Alarms.json", R"("default_priority": 3,)", R"("default_priority": 3,,)");
     },
     "Alarms.json:2: parse error at line 2, column 25: syntax error while parsing object key - unexpected "
     "','; "
     "expected string literal"},
    // Link.json
    {"link file that does not parse",
     [](const Damaged& d) { d.Replace("Link.json", R"("poll_ms": 100,)", R"("poll_ms": 100,,)"); },
     "Link.json:7: not valid JSON at line 7, column 24: syntax error while parsing object key - unexpected "
     "','; "
     "expected string literal"},
    {"link entry that does not parse",
     [](const Damaged& d) {
       // The type is checked against a fixed list, which the message quotes in full.
       d.Replace("Link.json", R"("address": 0, "type": "int16")", R"("address": 0, "type": "int8")");
     },
     "Link.json:10: channels.Ch1.modbus.registers.\"Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>\": unknown type "
     "\"int8\" "
     "(int16, uint16, int32, uint32, float32, bool, bit)"},
    {"registers that overlap",
     [](const Damaged& d) {
       d.Replace("Link.json", R"("address": 3, "type": "int32")", R"("address": 2, "type": "int32")");
     },
     "Link.json:12: channels.Ch1.modbus.registers.\"Ch1.Q42_T_zyk_allge<.mQ42_p_sch>\": overlaps "
     "\"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>\" (int32 at holding 1) as int32 at 2"},
    {"register of a variable the project does not declare",
     [](const Damaged& d) {
       d.Replace(
           "Link.json", "\"Ch1.Q42_T_zyk_mw_wr<.mQ42_host_bm_sv>\"",
           "\"Ch1.Q42_T_zyk_mw_wr<.mQ42_host_bm_sw>\": {\"table\": \"holding\", \"address\": 102, \"type\": "
           "\"int16\"},\n          \"Ch1.Q42_T_zyk_mw_wr<.mQ42_host_bm_sv>\"");
     },
     "Link.json:51: channels.Ch1.modbus.registers.\"Ch1.Q42_T_zyk_mw_wr<.mQ42_host_bm_sw>\": "
     "\"Ch1.Q42_T_zyk_mw_wr<.mQ42_host_bm_sw>\" is not declared in Project.json; the link has nowhere to put "
     "it"},
    {"two variables on one topic",
     [](const Damaged& d) {
       // Only mQ42_p_gut is given a topic. That of mQ42_drehzahl is derived from the prefix q42
       // and the two parts of its name, and the clash is with this derived topic.
       d.Replace("Link.json", "\"Ch1\": {\n      \"modbus\": {",
                 "\"Ch1\": {\n      \"mqtt\": {\"url\": \"mqtt://127.0.0.1:1883/q42\", \"topics\": "
                 "{\"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>\": \"q42/Q42_T_zyk_allge/mQ42_drehzahl\"}},\n      "
                 "\"modbus\": {");
     },
     "Link.json:5: channels.Ch1.mqtt.topics.\"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>\": "
     "\"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>\" "
     "and \"Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>\" are both on topic \"q42/Q42_T_zyk_allge/mQ42_drehzahl\"; "
     "each "
     "would take the other's values"},
    {"section misspelt",
     [](const Damaged& d) { d.Replace(kIni, "[Machine1]\nF1=TRUE", "[Machnie1]\nF1=TRUE"); },
     kIni + ":20: [Machnie1] is no section the control reads; did you mean [Machine1]? Without it, no footer "
            "key is "
            "made available for machine 1."},
    {"section the control does not read",
     [](const Damaged& d) { d.Write(kIni, d.Read(kIni) + "\n[Colours]\nF1=TRUE\n"); },
     kIni + ":46: [Colours] is no section the control reads"},
    {"entry misspelt",
     [](const Damaged& d) {
       // The suggestion and the default that takes effect share one line. No separate note says
       // that MainPictureStatus is missing.
       d.Replace("Parameter\\Program.ini", "MainPictureStatus=1", "MainPictureStaus=1");
     },
     "Parameter\\Program.ini:11: [Machine1] MainPictureStaus is no entry the control reads; did you mean "
     "MainPictureStatus? Without it, the control uses 0 (layout L2)."},
    {"entry in the wrong section",
     [](const Damaged& d) {
       d.Replace("Parameter\\Program.ini", "[Machine1]\nMainPictureStatus=1",
                 "MainPictureStatus=1\n[Machine1]");
     },
     "Parameter\\Program.ini:10: [Project] MainPictureStatus is read in [Machine1], not here. Without it, "
     "the control "
     "uses 0 (layout L2)."},
    {"key entry the control does not read",
     [](const Damaged& d) {
       // The line ends with the suggestion: the real F1 is still there, so no default takes effect
       // that would have to be named.
       d.Replace(kIni, "F11=Footer\\Key11_Line.gif\n", "F11=Footer\\Key11_Line.gif\nF12=Footer\\x.gif\n");
     },
     kIni + ":45: [Footer] F12 is no entry the control reads; did you mean F1?"},
    {"another program's settings are left alone",
     [](const Damaged& d) {
       // Unknown sections in this file may belong to others and are passed over, whereas the
       // [Colours] section in the control's own INI file is reported.
       d.Write("Parameter\\Program.ini",
               d.Read("Parameter\\Program.ini") + "[Printer]\nPort=3\n[Machine2]\nSpeed=4\n");
     },
     ""},
    {"speed declared as a Boolean",
     [](const Damaged& d) {
       // The value becomes false along with the type, so the declaration is valid in itself and
       // only its use for a speed is wrong.
       d.Replace("Project.json", R"("Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", "type": "Integer", "value": 0)",
                 R"("Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", "type": "Boolean", "value": false)");
     },
     "Project.json: \"Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>\" is declared Boolean, which holds only True and "
     "False; the "
     "control takes the speed as a Long"},
    {"count declared as a Byte",
     [](const Damaged& d) {
       // The value 0 fits both types. What is reported is the range of a Byte, which a count can
       // outgrow while the panel runs.
       d.Replace("Project.json", R"("Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", "type": "Long", "value": 0)",
                 R"("Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", "type": "Byte", "value": 0)");
     },
     "Project.json: \"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>\" is declared Byte, which holds only 0 to 255; the "
     "control "
     "takes the good-pack count as a number"},
    {"variable the control reads left out of the register map",
     [](const Damaged& d) {
       d.Replace("Link.json",
                 "\"Ch1.Q42_T_warnung<.mQ42_warn_02>\": {\"table\": \"holding\", \"address\": 11, \"type\": "
                 "\"int16\"},\n",
                 "");
     },
     "Link.json:9: channels.Ch1.modbus.registers: \"Ch1.Q42_T_warnung<.mQ42_warn_02>\" (warning word 2) has "
     "no "
     "register; over Modbus the picture never shows the machine's value"},
    // A channel the file does not list is not fed: the control's values there stay at their defaults.
    {"machine channel the link file does not list, over MQTT",
     [](const Damaged& d) {
       // The whole file is replaced by a single line. The 14 variables concerned are summed up in
       // one finding that names the first of them, and not listed one by one.
       d.Write("Link.json", R"({"channels": {"Ch2": {"mqtt": {"url": "mqtt://127.0.0.1:1883/q42"}}}})");
     },
     "Link.json:1: channels: no \"Ch1\", where the control uses 14 variables "
     "(\"Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>\", the speed, ...); the file links Ch2, so the picture never "
     "shows the machine's values there"},
    {"machine channel the link file does not list, over Modbus (MQTT takes Ch1 by default)",
     [](const Damaged& d) {
       // The empty register map is not reported itself: Ch2 carries none of the variables the
       // control uses, and the finding is about Ch1. The wording differs from the row above by
       // "over Modbus".
       d.Write("Link.json",
               "{\"channels\": {\n  \"Ch2\": {\"modbus\": {\"url\": \"modbus://127.0.0.1:1502/1\", "
               "\"registers\": {}}}}}");
     },
     "Link.json:1: channels: no \"Ch1\", where the control uses 14 variables "
     "(\"Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>\", the speed, ...); the file links Ch2, so over Modbus the "
     "picture never shows the machine's values there"},
    {"every error of the register map at once",
     [](const Damaged& d) {
       // Three damages in one file, to show that reading goes on after an error. This is the one
       // row about the link file with three expected lines, which the run test below relies on.
       d.Replace("Link.json", R"("table": "holding", "address": 0, "type": "int16")",
                 R"("table": "holdin", "address": 0, "type": "int16")");
       // Addresses end at 65535, so 70000 is refused before any overlap could be looked for.
       d.Replace("Link.json", R"("address": 1, "type": "int32")", R"("address": 70000, "type": "int32")");
       // The int32 at address 60 covers 60 and 61, so this entry meets its second register.
       d.Replace("Link.json", R"("address": 3, "type": "int32")", R"("address": 61, "type": "int32")");
     },
     "Link.json:10: channels.Ch1.modbus.registers.\"Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>\": unknown table "
     "\"holdin\" (holding, input, coil, discrete)",
     {"Link.json:11: channels.Ch1.modbus.registers.\"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>\".address: 70000 is "
      "out of "
      "0-65535",
      "Link.json:12: channels.Ch1.modbus.registers.\"Ch1.Q42_T_zyk_allge<.mQ42_p_sch>\": overlaps "
      "\"Ch1.Q42_T_zyk_mw_rd<.mQ42_plc_bm_pp>\" (int32 at holding 60) as int32 at 61"}},
    {"poll cycle longer than the link may be away",
     [](const Damaged& d) { d.Replace("Link.json", R"("poll_ms": 100,)", R"("poll_ms": 60000,)"); },
     "Link.json:7: channels.Ch1.modbus.poll_ms: 60000 is not shorter than stale_after_ms (2000); the link "
     "would show "
     "as lost between two polls"},
    {"password file in the parent folder",
     [](const Damaged& d) { AddMqtt(d, R"(, "username": "panel", "password_file": "../x")"); },
     "Link.json:5: channels.Ch1.mqtt.password_file: Path/File access error: '../x' (parent folder)"},
    {"password file given as an absolute path",
     [](const Damaged& d) { AddMqtt(d, R"(, "username": "panel", "password_file": "/etc/hostname")"); },
     "Link.json:5: channels.Ch1.mqtt.password_file: Path/File access error: '/etc/hostname' (absolute name)"},
    {"password file that is a link leading outside",
     [](const Damaged& d) {
       // The name itself stays inside the project; only following the link shows that it leads
       // out. A test on the spelling, enough for the two rows above, would not find it.
       fs::create_symlink("/etc/hostname", d.root() / "secret.txt");
       AddMqtt(d, R"(, "username": "panel", "password_file": "secret.txt")");
     },
     "Link.json:5: channels.Ch1.mqtt.password_file: Path/File access error: 'secret.txt' (leads outside the "
     "project)"},
    {"password file that is a folder",
     [](const Damaged& d) { AddMqtt(d, R"(, "username": "panel", "password_file": "Parameter")"); },
     "Link.json:5: channels.Ch1.mqtt.password_file: \"Parameter\" is a folder, not a file"},
    {"certificate without its key",
     [](const Damaged& d) {
       // The file exists so that no missing file is reported. Its content is no certificate, yet
       // the only finding is the missing partner, key_file.
       d.Write("panel.crt", "certificate");
       d.Replace(
           "Link.json", "\"Ch1\": {\n      \"modbus\": {",
           "\"Ch1\": {\n      \"mqtt\": {\"url\": \"mqtts://127.0.0.1/q42\", \"cert_file\": \"panel.crt\"},\n"
           "      \"modbus\": {");
     },
     "Link.json:5: channels.Ch1.mqtt.cert_file: cert_file and key_file go together"},
    {"IPv6 loopback broker with a port",
     [](const Damaged& d) {
       // Comes first, because the address replaced next is the one this call has just put in.
       AddMqtt(d, "");
       d.Replace("Link.json", "127.0.0.1:1883", "[::1]:1883");
     },
     Ipv6WithPort()},
    {"topic on the machine's $state",
     [](const Damaged& d) {
       // The topic is the prefix of the URL, q42, followed by the reserved name $state.
       AddMqtt(d, R"(, "topics": {"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>": "q42/$state"})");
     },
     "Link.json:5: channels.Ch1.mqtt.topics.\"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>\": topic \"q42/$state\" is "
     "where a "
     "machine announces itself (online, offline), not a value"},
    {"topic on the machine's heartbeat",
     [](const Damaged& d) {
       AddMqtt(d, R"(, "topics": {"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>": "q42/$heartbeat"})");
     },
     "Link.json:5: channels.Ch1.mqtt.topics.\"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>\": topic \"q42/$heartbeat\" "
     "is "
     "where the machine says it is alive (heartbeat_topic), not a value"},
    {"max_age_ms on a Modbus channel",
     [](const Damaged& d) { d.Replace("Link.json", "\"modbus\": {", "\"max_age_ms\": 3000, \"modbus\": {"); },
     "Link.json:5: channels.Ch1.max_age_ms: is for a channel fed over MQTT (a Modbus channel reads every "
     "value "
     "anew)"},
    {"topic on another variable's writes",
     [](const Damaged& d) {
       // The panel writes a variable to its topic with /set added. The speed's topic is
       // q42/Q42_T_zyk_allge/mQ42_drehzahl, so this one is exactly where its writes go.
       AddMqtt(
           d, R"(, "topics": {"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>": "q42/Q42_T_zyk_allge/mQ42_drehzahl/set"})");
     },
     "Link.json:5: channels.Ch1.mqtt.topics.\"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>\": topic "
     "\"q42/Q42_T_zyk_allge/mQ42_drehzahl/set\" is where the panel writes "
     "\"Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>\"; its "
     "writes would come back as values of \"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>\""},
    {"topic with a control character",
     [](const Damaged& d) {
       // In a raw string the escape stays six characters of text, and the JSON parser turns it
       // into the control character. The message spells it as an escape again, so the output stays
       // readable.
       AddMqtt(d, R"(, "topics": {"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>": "q42/good\u0007"})");
     },
     "Link.json:5: channels.Ch1.mqtt.topics.\"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>\": topic \"q42/good\\u0007\" "
     "has the "
     "control character U+0007"},
    {"topic of a variable the project does not declare",
     [](const Damaged& d) { AddMqtt(d, R"(, "topics": {"Ch1.Q42_T_zyk_allge<.mQ42_speed>": "q42/speed"})"); },
     "Link.json:5: channels.Ch1.mqtt.topics.\"Ch1.Q42_T_zyk_allge<.mQ42_speed>\": "
     "\"Ch1.Q42_T_zyk_allge<.mQ42_speed>\" is not declared in Project.json; the link has nowhere to put it"},
    {"lost link without a text",
     [](const Damaged& d) { d.Replace("Languages\\ar.txt", "@Link.lost\t", "@Link.X\t"); },
     "Languages\\ar.txt: note: no text for \"@Link.lost\"; a lost link is told in English"},
};

TEST_F(CheckTest, EachKindOfProblemIsFoundExactlyAndAlone) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.kind);
    // A new copy for each row, so that damages cannot pile up from one row to the next.
    Damaged project;
    c.damage(project);
    std::vector<std::string> expected = c.more;
    // An empty expected line is left out and not compared as an empty string, so such a row
    // demands no output at all.
    if (!c.expected.empty()) expected.insert(expected.begin(), c.expected);
    // The whole list is compared, so an additional, missing or misplaced line fails the row.
    // EXPECT lets the remaining rows run.
    EXPECT_EQ(Lines(project.root()), expected);
  }
}

// The link file's errors as a run meets them: the check's lines without their line numbers.
TEST_F(CheckTest, RunRefusesWhatTheCheckCallsAnErrorInTheLinkFileWithTheSameMessages) {
  bool reachedTheRegisterMap = false;  // a filter that let nothing through would prove nothing
  for (const Case& c : kCases) {
    std::vector<std::string> expected = c.more;
    if (!c.expected.empty()) expected.insert(expected.begin(), c.expected);
    // Only the link file's own errors: a variable it does not feed is the control's concern, told by the
    // check.
    const bool linkErrors =
        !expected.empty() && std::all_of(expected.begin(), expected.end(), [](const std::string& l) {
          // Searching backwards from position 0 matches only at the start of the line. The text
          // below stops at "value", so it also sorts out the rows about a channel that is not
          // listed, which speak of "values there".
          return l.rfind("Link.json:", 0) == 0 &&
                 l.find("never shows the machine's value") == std::string::npos;
        });
    // Also passes over rows without expected lines, which would otherwise count as link errors
    // with nothing to compare.
    if (!linkErrors) continue;
    SCOPED_TRACE(c.kind);
    Damaged project;
    c.damage(project);
    std::vector<std::string> refused;
    for (std::string line : expected) {
      // The first colon followed by a blank is the one after the line number: "Link.json:5:
      // channels.Ch1" becomes "Link.json: channels.Ch1". The colon before the 5 does not match.
      const size_t colon = line.find(": ");
      refused.push_back("Link.json: " + line.substr(colon + 2));
    }
    q42::host::HostOptions options;
    options.project = project.root();
    q42::host::Host host(options);
    q42::link::LinkRequest request;
    // Makes the source from the project's own Link.json, where the next test gives a Modbus URL in
    // its place.
    request.url = "project";
    request.project = project.root();
    try {
      q42::link::MakeSource(host, request);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << "the run started on a link file the check calls wrong";
    } catch (const q42::link::LinkError& e) {
      // All messages have to agree, in number and in order, so a run that stopped at the first
      // error would fail the row with three.
      EXPECT_EQ(e.messages(), refused);
    }
    // Three lines are found in one link row only, the one with several errors in its register map.
    // Should that row be dropped or filtered out, the check after the loop fails.
    reachedTheRegisterMap = reachedTheRegisterMap || expected.size() == 3;
  }
  EXPECT_TRUE(reachedTheRegisterMap);
}

// What the check calls a variable the link does not feed, a run says once at its start.
TEST_F(CheckTest, ARunOverModbusNamesTheDeclaredVariablesWithoutARegister) {
  Damaged project;
  project.Replace("Link.json",
                  "\"Ch1.Q42_T_warnung<.mQ42_warn_02>\": {\"table\": \"holding\", \"address\": 11, \"type\": "
                  "\"int16\"},\n",
                  "");
  q42::host::HostOptions options;
  options.project = project.root();
  q42::host::Host host(options);
  // Declared before the source and so destroyed after it. The report callback holds a reference to
  // this list, which therefore stays valid as long as the source exists.
  std::vector<std::string> reports;
  q42::link::LinkRequest request;
  request.url = "modbus://127.0.0.1:1/1";  // nothing listens: the source is made, never fed
  request.project = project.root();
  // Set before MakeSource is called, because the report is expected while the source is being
  // made.
  request.report = [&](const std::string& text) { reports.push_back(text); };
  auto source = q42::link::MakeSource(host, request);
  // Stops the test here if nothing was reported, since front() on an empty vector is undefined.
  ASSERT_FALSE(reports.empty());
  // Looks at the first report only; later ones, for instance about the connection, are left open.
  EXPECT_EQ(reports.front(),
            "Link.json: channels.Ch1.modbus.registers: no register for \"Ch1.Q42_T_warnung<.mQ42_warn_02>\"; "
            "they keep "
            "their declared values");
}

TEST(CheckMachines, EveryLineServeWouldNotStartIsFoundAtOnce) {
  q42::app::ScratchFolder scratch("q42-machines");
  const fs::path file = scratch.root() / "plant.txt";
  std::ofstream(file) << "# hall 1\n"
                         "Q42-01 seed=3 language=ar\n"
                         "Q42-02 resolution=640\n"
                         "Q42-01\n"
                         "Q42/03\n"
                         "Q42-04 link=http://broker/q42\n"
                         "Q42-05 link=mqtt://broker:99999/q42\n"
                         "Q42-06 link=modbus://10.0.0.5:502/1 seed=x\n"
                         "Q42-07 link=mqtts://broker.plant/hall1/q42-07\n";
  q42::check::Findings found;
  // The second argument is the name used in the messages, which keeps the changing scratch path
  // out of the expected lines.
  q42::check::CheckMachinesFile(file, "plant.txt", found);
  std::vector<std::string> lines;
  for (const Finding& f : found.Sorted()) lines.push_back(q42::check::FormatText(f));
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "plant.txt:3: expected seed=N (0 to 999999999), language=de|en|ar, resolution=1280|1024|800 or "
          "link=URL, not resolution=640",
          "plant.txt:4: the machine \"Q42-01\" is listed twice",
          "plant.txt:5: a machine's name is 1 to 32 letters, digits, blanks, '_', '-' or '.' (in double "
          "quotes when it has blanks): \"Q42/03\"",
          "plant.txt:6: link=http://broker/q42: expected mqtt://HOST[:PORT]/PREFIX, mqtts://... or "
          "modbus://HOST[:PORT][/UNIT]",
          "plant.txt:7: link=mqtt://broker:99999/q42: \"mqtt://broker:99999/q42\": port \"99999\" is not a "
          "number from 1 to 65535",
          "plant.txt:8: expected seed=N (0 to 999999999), language=de|en|ar, resolution=1280|1024|800 or "
          "link=URL, not seed=x",
      }));
  // The file as a whole: said once, without the reader's naming of the file.
  std::ofstream(file, std::ios::trunc) << "# nothing yet\n";
  // A new collection, since the first one still holds the findings of the earlier content.
  q42::check::Findings empty;
  q42::check::CheckMachinesFile(file, "plant.txt", empty);
  // Has to be fatal, because the next line reads the first element.
  ASSERT_EQ(empty.Sorted().size(), 1u);
  EXPECT_EQ(q42::check::FormatText(empty.Sorted()[0]), "plant.txt: no machines listed");
}

TEST(CheckFormat, JsonCarriesEveryFindingWithItsSeverity) {
  q42::check::Findings f;
  f.Problem("b.ini", 3, "second");
  f.Note("a.ini", 0, "first");
  f.Problem("b.ini", 3, "second");  // found twice, listed once
  const auto doc = nlohmann::json::parse(q42::check::FormatJson(f.Sorted()));
  // Counted after equal findings are merged; Problem was called twice, with the same file, line
  // and text.
  EXPECT_EQ(doc["problems"], 1);
  EXPECT_EQ(doc["notes"], 1);
  ASSERT_EQ(doc["findings"].size(), 2u);
  // The note was added second but comes first, because a.ini sorts before b.ini. Comparing whole
  // objects also rules out additional members.
  EXPECT_EQ(doc["findings"][0],
            nlohmann::json({{"file", "a.ini"}, {"severity", "note"}, {"message", "first"}}));
  EXPECT_EQ(doc["findings"][1],
            nlohmann::json({{"file", "b.ini"}, {"line", 3}, {"severity", "problem"}, {"message", "second"}}));
}

}  // namespace
