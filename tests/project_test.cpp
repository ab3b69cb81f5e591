// The assembled bundled project: every file the control can ask for is there,
// under the name the control forms, decodes, and has the size of the box that
// shows it; every text key is in every language; every variable is declared.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "host/Profile.h"
#include "host/ProjectPaths.h"
#include "host/TextTables.h"
#include "platform/Fault.h"
#include "tests/TestProject.h"

namespace {

namespace fs = std::filesystem;

// Checks the assembled project folder as plain data, without running the control. The fixture
// finds the folder, turns names with backslashes into paths, and decodes pictures for comparison
// with the format and size expected of them. The picture tests form names from a panel's
// resolution, a warning number or an ini entry; the others read the language tables and
// Project.json from the same folder. No test writes there, so they can run in any order.
struct Decoded {
  QImage image;
  std::string format;  // as the content says, not the name
};

class BundledProject : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can rely on root_ being an
  // existing folder.
  void SetUp() override {
    root_ = q42::testing::BundledProjectDir();
    ASSERT_FALSE(root_.empty()) << "no project: build with Q42_BUILD_PROJECT_DIR or set Q42_PROJECT";
    ASSERT_TRUE(fs::is_directory(root_)) << root_ << " is missing; build the bundled_project target";
  }

  // A project-relative name, resolved as the control's screen service resolves it.
  fs::path Resolve(const std::string& name) const { return q42::host::ResolveInProject(root_, name); }

  // Decodes the picture under a project-relative name; an empty image when it fails.
  Decoded Load(const std::string& name) const {
    fs::path path;
    // A name that does not resolve throws; turned into a recorded failure, it lets the loops in
    // the tests go on to the remaining names.
    try {
      path = Resolve(name);
    } catch (const q42::Fault& fault) {
      ADD_FAILURE() << name << " does not resolve: " << fault.description;
      return {};
    }
    QImageReader reader(QString::fromStdString(path.string()));
    // Without this the file name's ending would guide the choice of decoder. With it, a PNG stored
    // under a .bmp name reports "png" and fails the format check.
    reader.setDecideFormatFromContent(true);
    Decoded decoded;
    decoded.format = reader.format().toStdString();
    decoded.image = reader.read();
    EXPECT_FALSE(decoded.image.isNull()) << name << ": " << reader.errorString().toStdString();
    return decoded;
  }

  // The checks do not stop the test, so one run lists all the wrong pictures. One that fails to
  // load also fails the size checks, as a null image measures 0 x 0.
  void ExpectPicture(const std::string& name, const char* format, int width, int height) const {
    SCOPED_TRACE(name);
    const Decoded decoded = Load(name);
    EXPECT_EQ(decoded.format, format);
    EXPECT_EQ(decoded.image.width(), width);
    EXPECT_EQ(decoded.image.height(), height);
  }

  static bool HasTransparency(const QImage& image) {
    // A GIF decodes to palette indexes; the conversion turns its transparent index into alpha 0.
    // Only full transparency counts, and one such pixel is enough.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
      for (int x = 0; x < argb.width(); ++x) {
        if (qAlpha(argb.pixel(x, y)) == 0) return true;
      }
    }
    return false;
  }

  fs::path root_;
};

// Sizes in pixels of the boxes that show the pictures, per panel width.
struct Panel {
  // Kept as text because it goes into file names as it stands.
  const char* resolution;
  int slotWidth;    // WarnungQ42, Vorlaufende, Nachlaufende
  int height;       // the warning row
  int notAusWidth;  // NotAus
  int keyPicture;   // pictures of footer keys that carry the resolution in their name
};
// The sizes are written out because no single scale gives them. Slot widths follow the panel
// width, cut to whole pixels: 84 * 1024 / 1280 = 67.2, so 67. Heights follow the panel height: 64
// * 600 / 1024 = 37.5, so 37. The notAusWidth values do not: 104 * 0.8 would be 83, but the box is
// 86 wide.
constexpr Panel kPanels[] = {
    {"1280", 84, 64, 104, 64},
    {"1024", 67, 48, 86, 51},
    {"800", 52, 37, 72, 40},
};

// The name the symbol display loads for warning number n (0: the empty slot).
std::string SymbolName(int n, const std::string& resolution) {
  char name[64];
  // Numbers up to 48 are used directly; from 49 the count starts again at 1 in the names with Q42.
  // At 1280, 48 gives warn_48_1280.bmp, 49 gives warn_01_Q42_1280.bmp and 64 gives
  // warn_16_Q42_1280.bmp.
  if (n <= 48) {
    std::snprintf(name, sizeof name, "standard\\warn_%02d_%s.bmp", n, resolution.c_str());
  } else {
    std::snprintf(name, sizeof name, "standard\\warn_%02d_Q42_%s.bmp", n - 48, resolution.c_str());
  }
  return name;
}

TEST_F(BundledProject, EveryWarningNumberHasItsSymbolAtEveryResolution) {
  for (const Panel& panel : kPanels) {
    for (int n = 0; n <= 64; ++n) {
      // Warning 1 has a wider box of its own: at 1280 it must be 104 x 64, the others and the
      // empty slot 84 x 64.
      ExpectPicture(SymbolName(n, panel.resolution), "bmp", n == 1 ? panel.notAusWidth : panel.slotWidth,
                    panel.height);
    }
  }
}

TEST_F(BundledProject, SymbolsOfDifferentWarningsDiffer) {
  // Two warnings with the same picture could not be told apart in the row.
  for (const Panel& panel : kPanels) {
    // Started afresh for each panel, as only symbols of the same resolution stand side by side.
    // Number 0 takes part, so a warning that looks like the empty slot is caught too.
    std::map<std::string, int> seen;
    for (int n = 0; n <= 64; ++n) {
      const QImage image = Load(SymbolName(n, panel.resolution)).image;
      const std::string bytes(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
      // emplace leaves an existing entry alone, so it->second is the first number that had these
      // pixels and the failure can name both.
      const auto [it, fresh] = seen.emplace(bytes, n);
      EXPECT_TRUE(fresh) << "warnings " << it->second << " and " << n << " look the same at "
                         << panel.resolution;
    }
  }
}

TEST_F(BundledProject, EmptyPictureShowsNothing) {
  const Decoded empty = Load("standard\\empty.gif");
  EXPECT_EQ(empty.format, "gif");
  ASSERT_FALSE(empty.image.isNull());
  const QImage argb = empty.image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb pixel = argb.pixel(x, y);
      // A pixel passes if it is fully transparent, whatever its colour, or if it is pure black.
      EXPECT_TRUE(qAlpha(pixel) == 0 || (qRed(pixel) == 0 && qGreen(pixel) == 0 && qBlue(pixel) == 0))
          << "pixel " << x << "," << y;
    }
  }
}

TEST_F(BundledProject, StatusKeyPicturesExistPerResolutionAndLetTheKeyColourThrough) {
  // Named as start-up, the show handler and the status cycle form them.
  for (const Panel& panel : kPanels) {
    const std::string res = panel.resolution;
    for (const std::string& name :
         {"Standard\\F_Reject_" + res + ".gif", "Standard\\LineDisplay_" + res + ".gif",
          "Standard\\LineDisplayNotOk_" + res + ".gif", "Navigator\\Navigator_" + res + ".gif"}) {
      SCOPED_TRACE(name);
      // Key pictures are square, so the one size serves as width and height.
      ExpectPicture(name, "gif", panel.keyPicture, panel.keyPicture);
      EXPECT_TRUE(HasTransparency(Load(name).image));
    }
  }
}

TEST_F(BundledProject, FooterPicturesNamedInTheControlsIniExist) {
  const fs::path ini = Resolve("Q42_MainPicture\\Q42_MainPicture.ini");
  // Stops here if the ini is missing, rather than failing later on a footer entry that could not
  // be read.
  ASSERT_TRUE(fs::is_regular_file(ini));
  for (int k = 1; k <= 11; ++k) {
    const std::string entry = "F" + std::to_string(k);
    std::string name;
    // The default is empty, so a missing entry and an empty one both end at the ASSERT below,
    // before an empty name is resolved.
    q42::host::ProfileString("Footer", entry, "", name, 260, ini);
    ASSERT_FALSE(name.empty()) << "[Footer] " << entry;
    // These names come from the ini without a resolution, so the size is 64 x 64 and does not
    // depend on a panel.
    ExpectPicture(name, "gif", 64, 64);
    EXPECT_TRUE(HasTransparency(Load(name).image)) << name;
  }
}

TEST_F(BundledProject, BackgroundFillsTheDesignAndLeavesHeaderAndFooterBlack) {
  const Decoded background = Load("Q42_MainPicture\\Q42_MainPicture.bmp");
  EXPECT_EQ(background.format, "bmp");
  // Must hold before the scan below, which reads pixels up to column 1279 and row 1023.
  ASSERT_EQ(background.image.size(), QSize(1280, 1024));
  const QImage rgb = background.image.convertToFormat(QImage::Format_RGB32);
  // Looks at rows from top up to but not including bottom, so 0 to 104 covers rows 0 to 103.
  auto black = [&rgb](int top, int bottom) {
    for (int y = top; y < bottom; ++y) {
      for (int x = 0; x < rgb.width(); ++x) {
        // The mask drops the alpha byte: an opaque black pixel reads 0xFF000000 and would
        // otherwise never equal 0.
        if ((rgb.pixel(x, y) & 0xFFFFFF) != 0) return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(black(0, 104)) << "header area";
  EXPECT_TRUE(black(916, 1024)) << "footer area";
  // The reverse check: an all-black picture would pass the two above, so at least one pixel
  // between them must have a colour.
  EXPECT_FALSE(black(104, 916)) << "no machine drawn";
}

TEST_F(BundledProject, EveryTextKeyIsInEveryLanguage) {
  std::vector<std::string> keys = {"@Q42_MainPicture.0", "@Q42_MainPicture.10", "ReserveText Q42"};
  // Adds sixteen keys, 81 to 96.
  for (int n = 81; n <= 96; ++n) keys.push_back("@Warnings.Q42." + std::to_string(n));

  const std::vector<std::string> languages = q42::host::TextTable::Languages(root_);
  // The list must match exactly, order included. A further language has to be added here and in
  // the comparison at the end of this test, which names its three languages.
  EXPECT_EQ(languages, (std::vector<std::string>{"ar", "de", "en"}));
  std::map<std::string, std::map<std::string, std::string>> texts;  // key -> language -> text
  for (const std::string& code : languages) {
    SCOPED_TRACE(code);
    const q42::host::TextTable table = q42::host::TextTable::Load(root_, code);
    EXPECT_EQ(table.RightToLeft(), code == "ar");
    // One set per language: two warnings may not share a text within a language, while the other
    // keys are free to repeat one.
    std::set<std::string> warnings;
    for (const std::string& key : keys) {
      EXPECT_TRUE(table.Has(key)) << key;
      const std::string text = table.Text(key);
      EXPECT_FALSE(text.empty()) << key;
      texts[key][code] = text;
      if (key.starts_with("@Warnings.")) {
        EXPECT_TRUE(warnings.insert(text).second) << key << " repeats a text";
      }
    }
  }
  // A text left untranslated reads the same in two languages.
  for (const auto& [key, byLanguage] : texts) {
    // A set drops equal texts, so size 3 means that no two of the languages agree.
    EXPECT_EQ(std::set<std::string>({byLanguage.at("ar"), byLanguage.at("de"), byLanguage.at("en")}).size(),
              3u)
        << key;
  }
}

TEST_F(BundledProject, EveryVariableTheControlUsesIsDeclaredOnce) {
  std::ifstream file(Resolve("Project.json"));
  ASSERT_TRUE(file.good());
  // Malformed JSON throws here and fails the test.
  const nlohmann::json project = nlohmann::json::parse(file);
  const std::set<std::string> kinds = {"Empty", "Null",   "Boolean", "Byte",  "Integer",
                                       "Long",  "Single", "Double",  "String"};
  std::map<std::string, nlohmann::json> declared;
  for (const auto& variable : project.at("variables")) {
    const std::string name = variable.at("name");
    EXPECT_TRUE(kinds.count(variable.at("type").get<std::string>())) << name;
    // emplace refuses a second entry of the same name, which is how a double declaration shows;
    // the first value is the one kept.
    EXPECT_TRUE(declared.emplace(name, variable.at("value")).second) << name << " declared twice";
  }

  ASSERT_TRUE(declared.count("parameter<.maschinenbez_1>"));
  // The machine's name is part of many variable names: "Q42" leads to
  // Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>. It is therefore read from the project before the list is
  // built.
  const std::string m = declared.at("parameter<.maschinenbez_1>").get<std::string>();
  EXPECT_EQ(m, "Q42");
  std::vector<std::string> names = {
      "tr1<.immeran>",
      "Ch-1.intern<.ocxname>",
      "Ch-1.intern<.aktuelle_maschine>",
      "Ch-1.intern<.hilfe_fehler>",
      "Ch-1.intern<.bildname>",
      "Ch-1.intern<.angewaehlteschicht>",
      "parameter<.liniendisplay>",
      "parameter<.mit_navi>",
      "Ch-1.param_client<.hinter_detail>",
      "Ch-1.param_client<.arabisch>",
      "parameter<.maschinenanzahl>",
      "parameter<.drehfak_1>",
      "parameter<.aufloesung>",
      "Ch-1.int_linie<.li_status>",
      "Ch-1.int_linie<.li_a_bits>",
      "Ch1." + m + "_T_zyk_allge<.m" + m + "_drehzahl>",
      "Ch1." + m + "_T_zyk_allge<.m" + m + "_p_gut>",
      "Ch1." + m + "_T_zyk_allge<.m" + m + "_p_sch>",
      "Ch1." + m + "_T_zyk_mw_rd<.m" + m + "_plc_bm_pp>",
      "Ch1." + m + "_T_zyk_mw_wr<.m" + m + "_host_bm_sv>",
  };
  for (int i = 1; i <= 5; ++i) {
    names.push_back("parameter<.maschinenbez_" + std::to_string(i) + ">");
    names.push_back("parameter<.markenwechcountdown_" + std::to_string(i) + ">");
  }
  // The 0 before the number is fixed text, which gives two digits only up to 9; the ejection words
  // further down have no leading zero.
  for (int w = 1; w <= 6; ++w)
    names.push_back("Ch1." + m + "_T_warnung<.m" + m + "_warn_0" + std::to_string(w) + ">");
  // Up to 500 rejects: 31 ejection words.
  for (int j = 1; j <= 31; ++j) {
    names.push_back("Ch1." + m + "_T_auswurf<.m" + m + "_ausw_statt_" + std::to_string(j) + ">");
  }
  // Each missing name is reported on its own, so one run shows them all.
  for (const std::string& name : names) EXPECT_TRUE(declared.count(name)) << name;

  // The status cycle asks for these counts on every run.
  std::set<std::pair<int, int>> counts;
  for (const auto& c : project.at("counts"))
    counts.emplace(c.at("screen").get<int>(), c.at("mode").get<int>());
  // Screen first, then mode. A count is found only if both match, so an entry for screen 0 with
  // mode 0 would not serve for {0, 1}.
  const std::pair<int, int> asked[] = {{1102, 0}, {2101, 0}, {2102, 0}, {2103, 0}, {0, 1}};
  for (const auto& expected : asked) {
    EXPECT_TRUE(counts.count(expected)) << expected.first << " mode " << expected.second;
  }
}

}  // namespace
