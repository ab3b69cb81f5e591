// The host's element models: design values, checked and logged property
// access, repaint areas, the footer's keys and the control's container.
#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <string>
#include <vector>

#include "control/Design.h"
#include "control/MainPicture.h"
#include "host/EventLog.h"
#include "host/Models.h"
#include "host/TextTables.h"
#include "host/Variables.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using namespace q42::host;

// Null and Boolean are spelled out before CStr sees them, so the tables can expect "null", "true"
// and "false". Everything else becomes plain text and loses its kind: an Int 77 and a Long 77 both
// read "77".
std::string Show(const Variant& v) {
  if (v.IsNull()) return "null";
  if (v.kind() == Variant::Kind::Boolean) return v.whole() ? "true" : "false";
  return CStr(v);
}

// Joins the kind and the fields in stored order, so comparing the text also checks the field
// order: "set element=NotAus property=BackColor value=0". An entry without fields is just its
// kind.
std::string Show(const LogEntry& e) {
  std::string s = e.kind;
  for (const auto& [name, value] : e.fields) s += " " + name + "=" + Show(value);
  return s;
}

// Turns a Fault into its number so that one line can expect either outcome. 0 stands for "went
// through"; an exception of another type is not caught here and fails the test.
int32_t FaultOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Fault& fault) {
    return fault.number;
  }
  return 0;
}

// Every element of the design on a site of its own, as the control would get them.
class ModelsTest : public ::testing::Test {
 public:
  // Creating the elements may already ask for repaints. Taking them here gives the repaint test an
  // empty list to start from.
  ModelsTest() {
    for (const ElementSpec& s : MainPictureDesign()) site.CreateElement(s);
    site.TakeDirty();
  }

  // The cast is to a reference, so a wrong T throws std::bad_cast and fails the test instead of
  // handing out an element of another type.
  template <class T>
  T& El(const std::string& name) {
    Model* m = site.Find(name);
    EXPECT_NE(m, nullptr) << name;
    return dynamic_cast<T&>(m->element());
  }
  std::string Property(const std::string& element, const std::string& property) {
    for (const auto& [name, value] : site.Find(element)->Properties()) {
      if (name == property) return Show(value);
    }
    return "<none>";
  }
  // Looks at the newest entry alone and gives "" for an empty log. A test that must know an entry
  // is new has to clear the log first.
  std::string LastLog() { return log.entries().empty() ? "" : Show(log.entries().back()); }

  // The site below holds pointers to these five members. Members are built in the order of
  // declaration and destroyed in reverse, so they must stay above it to outlive it. Plans and
  // variables a test adds later reach the elements through the same pointers.
  FaultPlan faults;
  EventLog log;
  VariableStore store;
  TextTable texts;
  int64_t now = 0;
  SiteModel site{{&faults, &log, &texts, &now, &store}, kDesignWidth, kDesignHeight};
};

// Reads each value back as text from the property list, before anything has written to the
// elements. The rows mix the element types, so a default that is wrong for one type shows up under
// its own element and property name.
TEST_F(ModelsTest, StartWithTheirDesignValues) {
  struct Case {
    const char* element;
    const char* property;
    const char* value;
  } cases[] = {
      {"NotAus", "Left", "8820"},
      {"NotAus", "BackColor", "0"},
      {"NotAus", "Picture", "null"},
      {"WarnungQ42(6)", "Left", "10380"},
      {"Drehzahl_Q42", "Caption", "000"},
      {"Drehzahl_Q42", "ForeColor", "16777215"},
      {"Drehzahl_Q42", "Alignment", "1"},
      {"Drehzahl_Q42", "FontSize", "60"},
      {"P_Gut_Q42", "FontSize", "32.25"},
      {"Countdown(1)", "Visible", "false"},
      {"CountdownSymbol(1)", "Picture", "CountdownSymbol"},
      {"Überschrift", "TextKey", "@Q42_MainPicture.0"},
      {"Überschrift", "Text", "@Q42_MainPicture.0"},  // no table: the key itself
      {"Überschrift", "Alignment", "0"},
      {"Überschrift", "TextMode", "0"},
      {"Überschrift", "FontClass", ""},
      {"Überschrift", "TextBackColor", "0"},
      {"Überschrift", "FontSize", "26.25"},
      {"WarnungTextQ42(2)", "Visible", "false"},
      {"Faden", "FillColor", "0"},
      {"Faden", "ShapeSettingA", "0"},
      {"FolieLi", "Visible", "false"},
      {"Timer", "Enabled", "true"},
      {"Timer", "Interval", "1000"},
      {"Fußzeile", "Top", "13740"},
      {"Fußzeile", "Width", "19200"},
      {"Header", "Height", "1560"},
      {"ImmerAn", "Visible", "true"},
      {"ImmerAn", "Caption", "<none>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Property(c.element, c.property), c.value) << c.element << " " << c.property;
  }
  // One model for each row of the design: a row dropped or created twice would change the count.
  EXPECT_EQ(site.models().size(), MainPictureDesign().size());
  EXPECT_EQ(El<Element>("Fußzeile").TypeName(), "Fußzeile");
  EXPECT_EQ(El<Element>("Überschrift").TypeName(), "VWSIndex");
}

// One checked write. The text in value is expected twice, in the log entry and from the property
// afterwards, so both must show the value in the same form.
struct Write {
  const char* element;
  const char* property;
  std::function<void(ModelsTest&)> write;
  const char* value;  // as logged
};

// Each row writes twice. The first attempt meets a planned failure and must change nothing; the
// second goes through and must be both logged and stored.
TEST_F(ModelsTest, WritesAreCheckedLoggedAndStored) {
  // The picture has a project name and a file path. The log and the Picture property are expected
  // to show the name, with its backslash, and not the path.
  auto picture = std::make_shared<HostPicture>(std::make_shared<QImage>(2, 2, QImage::Format_RGB32),
                                               "Standard\\W17_1280.gif", "/p/Standard/W17_1280.gif");
  // The lambdas take the fixture as auto&, which makes t a dependent type; without the word
  // template the compiler would read the < after El as a comparison.
  const std::vector<Write> writes = {
      {"NotAus", "Left", [](auto& t) { t.template El<PictureBox>("NotAus").SetLeft(100); }, "100"},
      {"NotAus", "Visible", [](auto& t) { t.template El<PictureBox>("NotAus").SetVisible(false); }, "false"},
      {"NotAus", "BackColor", [](auto& t) { t.template El<PictureBox>("NotAus").SetBackColor(255); }, "255"},
      {"WarnungQ42(1)", "Picture",
       [&](auto& t) { t.template El<PictureBox>("WarnungQ42(1)").SetPicture(picture); },
       "Standard\\W17_1280.gif"},
      {"P_Gut_Q42", "Caption", [](auto& t) { t.template El<Label>("P_Gut_Q42").SetCaption("12"); }, "12"},
      {"P_Gut_Q42", "FontSize", [](auto& t) { t.template El<Label>("P_Gut_Q42").SetFontSize(20); }, "20"},
      {"Countdown(1)", "Alignment", [](auto& t) { t.template El<Label>("Countdown(1)").SetAlignment(0); },
       "0"},
      {"CountdownSymbol(1)", "Picture",
       [](auto& t) { t.template El<Image>("CountdownSymbol(1)").SetPicture(nullptr); }, "null"},
      {"Timer", "Enabled", [](auto& t) { t.template El<Timer>("Timer").SetEnabled(false); }, "false"},
      {"Faden", "FillColor", [](auto& t) { t.template El<VWSFill>("Faden").SetFillColor(65535); }, "65535"},
      {"Faden", "ShapeSettingB", [](auto& t) { t.template El<VWSFill>("Faden").SetShapeSettingB(26); }, "26"},
      {"EinheitUProMin", "TextMode",
       [](auto& t) { t.template El<VWSIndex>("EinheitUProMin").SetTextMode(7); }, "7"},
      {"EinheitUProMin", "FontClass",
       [](auto& t) { t.template El<VWSIndex>("EinheitUProMin").SetFontClass("LSU20"); }, "LSU20"},
      {"Überschrift", "Alignment", [](auto& t) { t.template El<VWSIndex>("Überschrift").SetAlignment(5); },
       "5"},
      {"Header", "Width", [](auto& t) { t.template El<Header>("Header").SetWidth(15360); }, "15360"},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(std::string(w.element) + " " + w.property);
    const std::string before = Property(w.element, w.property);
    // A count of 1 means the plan is used up by the first attempt, so the same write can succeed a
    // few lines further down.
    faults.Add("set", {w.element, w.property}, 1);
    EXPECT_EQ(FaultOf([&] { w.write(*this); }), 1008);
    EXPECT_EQ(Property(w.element, w.property), before);  // a failing write leaves it
    // Cleared after the failed attempt, so that LastLog can only be answered by the write that
    // follows.
    log.Clear();
    w.write(*this);
    EXPECT_EQ(LastLog(),
              std::string("set element=") + w.element + " property=" + w.property + " value=" + w.value);
    EXPECT_EQ(Property(w.element, w.property), w.value);
  }
}

// Each read is tried twice against a plan that fails once: first the planned number, then 0. The
// getters' results are dropped, since only the check in front of them matters here.
TEST_F(ModelsTest, ReadsAreChecked) {
  const std::vector<std::pair<std::string, std::function<void()>>> reads = {
      {"NotAus Top", [&] { El<PictureBox>("NotAus").Top(); }},
      {"NotAus BackColor", [&] { El<PictureBox>("NotAus").BackColor(); }},
      {"P_Sch_Q42 Caption", [&] { El<Label>("P_Sch_Q42").Caption(); }},
      {"Timer Enabled", [&] { El<Timer>("Timer").Enabled(); }},
      {"Faden FillColor", [&] { El<VWSFill>("Faden").FillColor(); }},
      {"Überschrift Alignment", [&] { El<VWSIndex>("Überschrift").Alignment(); }},
      {"DrehzahlEmpfang_Q42 Value", [&] { El<VWSVarServer>("DrehzahlEmpfang_Q42").Value(); }},
      {"UserControl Width", [&] { site.Self().Width(); }},
  };
  // The server element reads this variable, and reading an undeclared one is a fault of its own.
  // Without the value the second read of that row could not give 0.
  store.Put("Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", Variant::Int(0));
  for (const auto& [what, read] : reads) {
    // Splits at the first space, "NotAus Top" into "NotAus" and "Top", so element names in this
    // table must not contain one. The container is planned for under the name UserControl.
    const std::string element = what.substr(0, what.find(' ')), property = what.substr(what.find(' ') + 1);
    faults.Add("get", {element, property}, 1);
    // A planned failure of a read gives 1007, where a write gives 1008 and a footer member 1009;
    // the number tells which kind of plan struck.
    EXPECT_EQ(FaultOf(read), 1007) << what;
    EXPECT_EQ(FaultOf(read), 0) << what;
  }
  EXPECT_TRUE(log.entries().empty());  // reads are not logged
}

// The ranges differ by type: a Label refuses alignment 3, while a VWSIndex accepts 5 and refuses
// 6. A refused value must leave neither a log entry nor a changed property, which the last two
// checks confirm.
TEST_F(ModelsTest, BadValuesAreRefused) {
  const std::vector<std::pair<std::string, std::function<void()>>> writes = {
      {"negative width", [&] { El<PictureBox>("NotAus").SetWidth(-1); }},
      {"negative height", [&] { El<Label>("P_Gut_Q42").SetHeight(-15); }},
      {"label alignment 3", [&] { El<Label>("P_Gut_Q42").SetAlignment(3); }},
      {"text alignment 6", [&] { El<VWSIndex>("Überschrift").SetAlignment(6); }},
      {"font size 0", [&] { El<VWSIndex>("Überschrift").SetFontSize(0); }},
      {"container width", [&] { site.Self().SetWidth(-5); }},
  };
  for (const auto& [what, write] : writes) EXPECT_EQ(FaultOf(write), kInvalidPropertyValue) << what;
  EXPECT_TRUE(log.entries().empty());
  EXPECT_EQ(Property("NotAus", "Width"), "1560");
}

// Calls go through the base class Element, where the font members exist for all types. Those
// without a font must answer reading and writing alike with kNotSupported instead of ignoring the
// call.
TEST_F(ModelsTest, OnlyLabelsAndTextsHaveAFont) {
  for (const char* name : {"NotAus", "CountdownSymbol(1)", "Faden", "Timer", "ImmerAn", "Header", "Fußzeile",
                           "PseudoBild(1)", "VWLanguage"}) {
    Element& e = El<Element>(name);
    EXPECT_EQ(FaultOf([&] { e.FontSize(); }), kNotSupported) << name;
    EXPECT_EQ(FaultOf([&] { e.SetFontSize(10); }), kNotSupported) << name;
  }
  // 32.25 and 18 are exact in a float, so comparing with EXPECT_EQ needs no tolerance.
  EXPECT_EQ(El<Element>("Countdown(1)").FontSize(), 32.25f);
  El<Element>("WarnungTextQ42(1)").SetFontSize(18);
  EXPECT_EQ(El<Element>("WarnungTextQ42(1)").FontSize(), 18.0f);
}

// TakeDirty hands over the collected areas and empties the list, so each check sees just what
// happened since the one before. The steps build on each other: the element moved here stays moved
// for the later lines.
TEST_F(ModelsTest, OnlyRealChangesAskForARepaint) {
  PictureBox& notAus = El<PictureBox>("NotAus");
  // Left, top, width and height from the design. Later expectations are built from it, with only
  // the left edge replaced.
  const Rect area = {8820, 2310, 1560, 960};

  notAus.SetBackColor(0);  // as it is: logged all the same, nothing to repaint
  EXPECT_EQ(LastLog(), "set element=NotAus property=BackColor value=0");
  EXPECT_TRUE(site.TakeDirty().empty());

  notAus.SetBackColor(255);
  notAus.SetBackColor(128);  // the same area once
  EXPECT_EQ(site.TakeDirty(), std::vector<Rect>{area});
  EXPECT_TRUE(site.TakeDirty().empty());  // taken

  // Both areas are needed: repainting just the new one would leave the old picture standing at
  // 8820. The order is old first, then new.
  notAus.SetLeft(9000);  // moved: where it was and where it is
  EXPECT_EQ(site.TakeDirty(), (std::vector<Rect>{area, Rect{9000, 2310, 1560, 960}}));
  notAus.SetLeft(9000);
  notAus.SetVisible(true);
  EXPECT_TRUE(site.TakeDirty().empty());

  // Hidden elements change unseen until they are shown.
  Label& countdown = El<Label>("Countdown(1)");
  // Neither the caption nor the move asks for a repaint while the label is hidden. Showing it then
  // asks for one area, at the new left edge of 100; the place it had before was never painted.
  countdown.SetCaption("50");
  countdown.SetLeft(100);
  EXPECT_TRUE(site.TakeDirty().empty());
  countdown.SetVisible(true);
  EXPECT_EQ(site.TakeDirty(), std::vector<Rect>{Rect({100, 10665, 2940, 795})});

  // Not drawn at all.
  El<Timer>("Timer").SetEnabled(false);
  EXPECT_TRUE(site.TakeDirty().empty());

  // The container: its whole extent, before and after.
  site.Self().SetWidth(15360);
  EXPECT_EQ(site.TakeDirty(), (std::vector<Rect>{Rect{0, 0, 19200, 15360}, Rect{0, 0, 15360, 15360}}));
  // What the host proposes before a Resize is no write of the control.
  log.Clear();
  // Propose changes the size as read back through Self and still marks two areas, but leaves no
  // log entry, unlike SetWidth above.
  site.container().Propose(12000, 9600);
  EXPECT_TRUE(log.entries().empty());
  EXPECT_EQ(site.Self().Width(), 12000);
  EXPECT_EQ(site.TakeDirty().size(), 2u);
}

// Follows the footer from its starting colour through one write of each member to its limits and
// planned failures. Colours are logged in decimal, so 0x0000FF appears as 255.
TEST_F(ModelsTest, FooterKeys) {
  Footer& footer = El<Footer>("Fußzeile");
  for (int16_t k = 1; k <= 11; ++k) EXPECT_EQ(footer.ShownKeyColor(k), 0xC0C0C0) << k;

  footer.SetKeyColor(3, 0x0000FF);
  EXPECT_EQ(LastLog(), "footer member=KeyColor key=3 value=255");
  EXPECT_EQ(footer.ShownKeyColor(3), 0x0000FF);
  EXPECT_EQ(footer.ShownKeyColor(4), 0xC0C0C0);
  footer.SetKeyActive(1, true);
  EXPECT_EQ(LastLog(), "footer member=KeyActive key=1 value=true");
  footer.SetKeyPicture(4, "Standard\\F_Reject_1280.gif");
  EXPECT_EQ(LastLog(), "footer member=KeyPicture key=4 value=Standard\\F_Reject_1280.gif");
  footer.SetKeyScreen(6, 10000);
  EXPECT_EQ(LastLog(), "footer member=KeyScreen key=6 value=10000");
  // Active, picture and screen are read back from the model's own table. It is indexed by the key
  // number itself, so keys()[6] is key 6 and not the seventh key.
  auto* model = dynamic_cast<FooterModel*>(site.Find("Fußzeile"));
  EXPECT_EQ(model->keys()[6].screen, 10000);
  EXPECT_EQ(model->keys()[4].picture, "Standard\\F_Reject_1280.gif");
  EXPECT_TRUE(model->keys()[1].active);
  EXPECT_FALSE(model->keys()[2].active);

  // Keys outside 1..11 are out of range, for every member.
  for (int key : {0, 12, 255}) {
    const auto k = static_cast<uint8_t>(key);
    EXPECT_EQ(FaultOf([&] { footer.SetKeyActive(k, true); }), kSubscriptOutOfRange) << key;
    EXPECT_EQ(FaultOf([&] { footer.SetKeyPicture(k, "x"); }), kSubscriptOutOfRange) << key;
    EXPECT_EQ(FaultOf([&] { footer.SetKeyScreen(k, 1); }), kSubscriptOutOfRange) << key;
    EXPECT_EQ(FaultOf([&] { footer.SetKeyColor(k, 1); }), kSubscriptOutOfRange) << key;
  }
  // ShownKeyColor can be asked for -1, and a key below the range must be refused like one above
  // it.
  EXPECT_EQ(FaultOf([&] { footer.ShownKeyColor(-1); }), kSubscriptOutOfRange);

  // Planned failures name the member and the key.
  faults.Add("footer", {"keycolor", "3"});
  faults.Add("footer", {"ShownKeyColor", "5"}, 1);
  EXPECT_EQ(FaultOf([&] { footer.SetKeyColor(3, 0); }), 1009);
  EXPECT_EQ(FaultOf([&] { footer.SetKeyColor(2, 0); }), 0);
  EXPECT_EQ(FaultOf([&] { footer.ShownKeyColor(5); }), 1009);
  EXPECT_EQ(footer.ShownKeyColor(5), 0xC0C0C0);
  // The plan for KeyColor does not touch ShownKeyColor, so the colour of key 3 can still be read.
  EXPECT_EQ(footer.ShownKeyColor(3), 0x0000FF);  // the failed write left it
}

// The value is fetched from the store at each read: the same server object first fails and then
// gives 77, once the variable has been put there.
TEST_F(ModelsTest, ServerValueIsTheStoredValue) {
  VWSVarServer& server = El<VWSVarServer>("PGutEmpfang_Q42");
  // Caught by hand because FaultOf would keep only the number, and here the description must name
  // the variable.
  try {
    server.Value();
    ADD_FAILURE() << "undeclared variable read";
  } catch (const Fault& f) {
    EXPECT_NE(f.description.find("Ch1.Q42_T_zyk_allge<.mQ42_p_gut>"), std::string::npos);
  }
  store.Put("Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", Variant::Long(77));
  EXPECT_EQ(Show(server.Value()), "77");
}

// The table files hold one key and its text per line, separated by a tab. The key that showed
// itself in the fixture without a table must now show the text of the chosen language.
TEST(HostElementsTest, TextFollowsTheLanguageTable) {
  testing::TestProject project;
  project.File("Languages/de.txt", "@Q42_MainPicture.0\tHauptbild\n@Q42_MainPicture.10\tU/min\n");
  project.File("Languages/en.txt", "@Q42_MainPicture.0\tMain picture\n");
  for (const auto& [language, title] :
       std::vector<std::pair<std::string, std::string>>{{"de", "Hauptbild"}, {"en", "Main picture"}}) {
    auto host = project.MakeHost();
    // The language has to be set before Create, which builds the elements; each language therefore
    // gets a host of its own.
    host->options().language = language;
    host->Create();
    // Stays empty if the element or its Text property is not found, so the comparison below fails
    // in that case too.
    std::string text;
    for (const ElementState& e : host->Elements()) {
      if (e.name != "Überschrift") continue;
      for (const auto& [name, value] : e.properties) {
        if (name == "Text") text = value.text();
      }
    }
    EXPECT_EQ(text, title) << language;
  }
}

// The list is empty until Create has run, then follows the design row by row. Position and name
// are checked together because the order is part of the result.
TEST(HostElementsTest, ContainerAndElementsThroughTheHost) {
  testing::TestProject project;
  auto host = project.MakeHost();
  EXPECT_TRUE(host->Elements().empty());
  host->Create();
  const std::vector<ElementState> elements = host->Elements();
  ASSERT_EQ(elements.size(), MainPictureDesign().size());
  EXPECT_EQ(elements.front().name, "Header");
  EXPECT_EQ(elements[5].name, "WarnungQ42(1)");  // design order, index in parentheses
  EXPECT_EQ(elements.back().name, "VWLanguage");

  EXPECT_EQ(host->FooterKeys()[6].screen, 10000);  // start-up gave key 6 its screen
  EXPECT_EQ(host->FooterKeys()[7].color, 0xC0C0C0);
}

}  // namespace
}  // namespace q42
