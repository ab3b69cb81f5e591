/*
 * Checks loading tab-separated language files from a project's "Languages" folder and listing the
 * language codes found there. Each test builds its own project in a scratch folder, writes raw
 * bytes into it and then loads tables by code. A lookup that fails returns the key itself, so the
 * tests ask for presence separately from the text. Further cases cover links, text direction and
 * codes that must not lead to a file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/ScratchFolder.h"
#include "host/TextTables.h"

namespace fs = std::filesystem;
using q42::host::TextTable;

namespace {

class TextTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("q42-texts");
    project_ = scratch_->root();
    // Write only opens files and does not create folders, so this one has to exist first.
    fs::create_directories(project_ / "Languages");
  }
  void TearDown() override { scratch_.reset(); }

  void Write(const std::string& file, const std::string& bytes) {
    // The stream is a temporary and closes here, so a table loaded next sees the full content.
    // Binary mode preserves the mixed line ends.
    std::ofstream(project_ / "Languages" / file, std::ios::binary) << bytes;
  }

  std::optional<q42::app::ScratchFolder> scratch_;
  fs::path project_;
};

// Language files go through the project's path resolution like every other
// project file: a link inside the project is followed, one leading out is not.
TEST_F(TextTableTest, LinksLeadingOutsideTheProjectAreNotRead) {
  // This path lies beside the project but begins with the same characters, so comparing paths as
  // plain text prefixes would wrongly take it as inside.
  const fs::path outside = project_.string() + "-outside.txt";
  std::ofstream(outside, std::ios::binary) << "key\tfrom outside\n";
  Write("en.txt", "key\tinside\n");
  fs::create_symlink(outside, project_ / "Languages" / "de.txt");
  // A relative link target is resolved from the link's own folder, so this leads to the en.txt
  // beside it.
  fs::create_symlink("en.txt", project_ / "Languages" / "fr.txt");
  EXPECT_FALSE(TextTable::Load(project_, "de").Has("key"));
  EXPECT_EQ(TextTable::Load(project_, "fr").Text("key"), "inside");
  // The listing applies the same rule as loading: "de" is left out although its link exists.
  EXPECT_EQ(TextTable::Languages(project_), (std::vector<std::string>{"en", "fr"}));
  // The whole folder given as a link out of the project: nothing in it is read.
  fs::remove_all(project_ / "Languages");
  fs::create_directories(project_.string() + "-languages");
  std::ofstream(project_.string() + "-languages/de.txt", std::ios::binary) << "key\tfrom outside\n";
  fs::create_symlink(project_.string() + "-languages", project_ / "Languages");
  EXPECT_FALSE(TextTable::Load(project_, "de").Has("key"));
  EXPECT_TRUE(TextTable::Languages(project_).empty());
  // These two lie outside the scratch root, so the test removes them itself. The checks above are
  // EXPECT, which lets a failed one still reach this point.
  fs::remove(outside);
  fs::remove_all(project_.string() + "-languages");
}

TEST_F(TextTableTest, LinesMapKeysToTexts) {
  // Mixes all three line ends behind a byte order mark. The literal is split after \xFF because
  // the B that follows is a hex digit and would otherwise become part of the escape.
  Write("de.txt",
        "\xEF\xBB\xBF# Deutsch\r\n"
        "@Q42_MainPicture.0\tHauptbild Q42\r\n"
        "@Q42_MainPicture.10\tU/min\r"
        "@Warnings.Q42.3\t  Folie links  \n"
        "\n"
        "Tabs\tone\ttwo\n"
        "Empty\t\n"
        "Twice\tfirst\n"
        "Twice\tsecond\n"
        "NoTab line\n"
        "\tno key\n"
        "#Hidden\tcomment\n"
        "Umlaut\tGrüße\n"
        "Broken\tA\xFF"
        "B\n"
        "Last\twithout line end");
  TextTable t = TextTable::Load(project_, "de");
  EXPECT_EQ(t.code(), "de");
  EXPECT_FALSE(t.RightToLeft());
  // The flag tells a stored text from a fallback: "Empty" is present with an empty text, while
  // "NoTab line" is absent and returns its own name. Only the first tab separates, and blanks in
  // the text are kept.
  struct Case {
    const char* key;
    const char* text;
    bool has;
  } cases[] = {
      {"@Q42_MainPicture.0", "Hauptbild Q42", true},
      {"@Q42_MainPicture.10", "U/min", true},
      {"@Warnings.Q42.3", "  Folie links  ", true},
      {"Tabs", "one\ttwo", true},
      {"Empty", "", true},
      {"Twice", "first", true},
      {"Umlaut", "Grüße", true},
      {"Broken",
       "A\xEF\xBF\xBD"
       "B",
       true},  // an invalid byte becomes U+FFFD
      {"Last", "without line end", true},
      {"NoTab line", "NoTab line", false},
      {"#Hidden", "#Hidden", false},
      {"@q42_mainpicture.0", "@q42_mainpicture.0", false},  // keys keep their letter case
      {"@Unknown.Key", "@Unknown.Key", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.Text(c.key), c.text) << c.key;
    EXPECT_EQ(t.Has(c.key), c.has) << c.key;
  }
}

TEST_F(TextTableTest, DirectionLineMarksRightToLeft) {
  Write("ar.txt", "!direction\trtl\nTitle\tالصورة الرئيسية\n");
  // The direction line also counts after an entry, in capitals and with a CRLF end.
  Write("he.txt", "Title\tx\n!direction\tRTL\r\n");
  Write("en.txt", "!direction\tltr\nTitle\tMain picture\n");
  Write("xx.txt", "!other\tsetting\n");
  TextTable ar = TextTable::Load(project_, "ar");
  EXPECT_TRUE(ar.RightToLeft());
  EXPECT_EQ(ar.Text("Title"), "الصورة الرئيسية");
  EXPECT_FALSE(ar.Has("!direction"));
  EXPECT_TRUE(TextTable::Load(project_, "he").RightToLeft());
  EXPECT_FALSE(TextTable::Load(project_, "en").RightToLeft());
  // A line starting with "!" is a setting and does not become an entry, even when its name is
  // unknown.
  EXPECT_FALSE(TextTable::Load(project_, "xx").Has("!other"));
}

TEST_F(TextTableTest, AbsentOrUnusableCodesGiveAnEmptyTable) {
  fs::create_directories(project_ / "secret");
  // A real file that "../secret/x" would reach if the code were simply joined to the folder; the
  // key would then be found.
  std::ofstream(project_ / "secret" / "x.txt") << "Key\tleaked\n";
  fs::create_directories(project_ / "Languages" / "dir.txt");
  Write("dir.txt/inner.txt", "Key\tinner\n");
  // "dir" names a folder called dir.txt, and the empty code would give just ".txt". Each of these
  // yields a usable table without entries rather than an error.
  for (const std::string code : {"fr", "", "../secret/x", "..", "dir", "de/..", "a:b"}) {
    TextTable t = TextTable::Load(project_, code);
    EXPECT_FALSE(t.Has("Key")) << code;
    EXPECT_EQ(t.Text("Key"), "Key") << code;
  }
  EXPECT_FALSE(TextTable::Load(project_ / "none", "de").Has("Key"));
}

TEST_F(TextTableTest, LanguagesListsTheTextFilesSorted) {
  // Written out of order to show the sorting. Only a final ".txt" counts, so "fr.TXT.bak" is
  // skipped, and so is the folder made next despite its name.
  for (const char* f : {"en.txt", "de.txt", "ar.txt", "zh-CN.txt", "notes.md", "fr.TXT.bak"}) Write(f, "");
  fs::create_directories(project_ / "Languages" / "folder.txt");
  EXPECT_EQ(TextTable::Languages(project_), (std::vector<std::string>{"ar", "de", "en", "zh-CN"}));
  EXPECT_TRUE(TextTable::Languages(project_ / "none").empty());
}

}  // namespace
