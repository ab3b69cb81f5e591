/*
 * Checks reading strings and whole numbers from ini files by writing small files into a scratch
 * folder made anew for each test and comparing what comes back. String checks go through one
 * helper that also compares the returned count with the characters delivered, so each of them
 * tests both results. Number checks call the integer read directly and expect unsigned 32-bit
 * results, so a negative default appears as its wrapped value. The cases cover section and entry
 * matching, quotes, line ends, encodings, size limits and files that can't be read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/ScratchFolder.h"
#include "host/Profile.h"

namespace fs = std::filesystem;
using q42::host::ProfileInt;
using q42::host::ProfileString;

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("q42-profile");
    // Valid from here until TearDown; a test must not use the folder after that.
    dir_ = scratch_->root();
  }
  void TearDown() override { scratch_.reset(); }

  fs::path Write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the path is returned. Binary mode keeps carriage returns and byte order marks exactly
    // as given.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  static std::string Read(const std::string& section, const std::string& entry, const fs::path& file,
                          uint32_t size = 255, const std::string& def = "DEF") {
    // Starting with stale text shows up a read that leaves the buffer alone or appends to it; even
    // a size of 0 has to yield an empty string.
    std::string buffer = "left over";
    uint32_t n = ProfileString(section, entry, def, buffer, size, file);
    // The count is in characters: for "ä€" it is 2, although the text takes five bytes.
    EXPECT_EQ(n, static_cast<uint32_t>(Utf8Chars(buffer))) << section << "/" << entry;
    return buffer;
  }

  // Characters, not bytes, in a UTF-8 text.
  static size_t Utf8Chars(const std::string& s) {
    size_t n = 0;
    // UTF-8 continuation bytes have the top bits 10, so counting the bytes without them counts the
    // first byte of each character.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  }

  // Optional, so that the folder is created in SetUp and destroyed in TearDown rather than with
  // the fixture object.
  std::optional<q42::app::ScratchFolder> scratch_;
  fs::path dir_;
};

TEST_F(ProfileTest, StringReadsFollowThePlatformRules) {
  // The order of lines matters here. "top" stands before any header and is reached with an empty
  // section name, the first "Dup" wins over "dup", and "[project]" repeats an earlier section in
  // another letter case. "[Broken" lacks its bracket, yet "[Other]" after it must still be found.
  fs::path ini = Write("Program.ini",
                       "; a comment line\n"
                       "top=before any section\n"
                       "[Project]\n"
                       "  NumberOfRejects  =  12  \n"
                       "\tTabbed\t=\tvalue\twith tab\t\n"
                       "Quoted=\"  kept blanks  \"\n"
                       "Single='single'\n"
                       "Mismatched=\"open'\n"
                       "OneQuote=\"\n"
                       "Inner=a \"b\" c\n"
                       "Empty=\n"
                       "NoEquals\n"
                       "NoEquals=second line counts\n"
                       "   ; indented comment=not an entry\n"
                       "Dup=first\n"
                       "dup=second\n"
                       "Eq=a=b\n"
                       "Semi=x ; not a comment\n"
                       "[ Machine1 ]\n"
                       "MainPictureStatus=3\n"
                       "[project]\n"
                       "OnlyInSecond=hidden\n"
                       "[Broken\n"
                       "[Other] trailing text\n"
                       "key=other\n");
  // "DEF" is the helper's default, so expecting it means the entry was not found; "Empty" expects
  // an empty string instead, because a present entry without a value does not fall back.
  struct Case {
    const char* section;
    const char* entry;
    const char* expected;
  } cases[] = {
      {"Project", "NumberOfRejects", "12"},
      {"PROJECT", "numberofrejects", "12"},
      {"  Project ", " NumberOfRejects\t", "12"},
      {"Project", "Tabbed", "value\twith tab"},
      {"Project", "Quoted", "  kept blanks  "},
      {"Project", "Single", "single"},
      {"Project", "Mismatched", "\"open'"},
      {"Project", "OneQuote", "\""},
      {"Project", "Inner", "a \"b\" c"},
      {"Project", "Empty", ""},
      {"Project", "NoEquals", "second line counts"},
      {"Project", "; indented comment", "DEF"},
      {"Project", "Dup", "first"},
      {"Project", "Eq", "a=b"},
      {"Project", "Semi", "x ; not a comment"},
      {"Machine1", "MainPictureStatus", "3"},
      {"Project", "OnlyInSecond", "DEF"},  // a repeated section is never searched
      {"Project", "MainPictureStatus", "DEF"},
      {"Other", "key", "other"},
      {"", "top", "before any section"},
      {"Project", "top", "DEF"},
      {"Missing", "NumberOfRejects", "DEF"},
      {"Project", "Missing", "DEF"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Read(c.section, c.entry, ini), c.expected) << c.section << "/" << c.entry;
}

TEST_F(ProfileTest, LineEndsAndByteOrderMarkDoNotMatter) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"lf", "[S]\nA=1\nB=two\n"},
      {"crlf", "[S]\r\nA=1\r\nB=two\r\n"},
      {"cr", "[S]\rA=1\rB=two\r"},
      {"mixed", "[S]\r\nA=1\rB=two"},
      {"bom", "\xEF\xBB\xBF[S]\nA=1\nB=two"},
      {"blank lines", "\n\r\n\r[S]\n\nA=1\r\n\r\nB=two\n\n"},
  };
  for (const Case& c : cases) {
    fs::path ini = Write(std::string(c.name) + ".ini", c.bytes);
    // The default -1 would come back as 0xFFFFFFFF, so a result of 1 proves that the entry was
    // found.
    EXPECT_EQ(ProfileInt("S", "A", -1, ini), 1u) << c.name;
    EXPECT_EQ(Read("S", "B", ini), "two") << c.name;
  }
}

TEST_F(ProfileTest, TextIsUtf8WhenValidElseWindows1252) {
  fs::path utf8 = Write("utf8.ini", "[Größe]\nText=Grüße € \xF0\x9F\x98\x80!\n");
  EXPECT_EQ(Read("GRÖSSE", "Text", utf8), "DEF");  // folding is per letter, not per spelling
  // Section names fold beyond ASCII: Ö matches ö, while ß matches only because it is spelled the
  // same.
  EXPECT_EQ(Read("GRÖßE", "Text", utf8), "Grüße € \xF0\x9F\x98\x80!");
  // The limit counts characters: 7 characters of which several take 2 to 4 bytes.
  EXPECT_EQ(Read("größe", "text", utf8, 10), "Grüße € \xF0\x9F\x98\x80");

  // 0xE4 is a-umlaut and 0x80 the euro sign in Windows-1252; 0x81 has no letter.
  fs::path ansi = Write("ansi.ini", "[M\xE4rz]\nText=\xE4\x80\x81x\n");
  // The 0xE4 before "r" is not valid UTF-8, so the text is taken as Windows-1252. Byte 0x81 then
  // comes through as U+0081, which is C2 81 in UTF-8.
  EXPECT_EQ(Read("märz", "TEXT", ansi), "ä€\xC2\x81x");
  // Size 3 leaves room for two characters, here five bytes, so the cut never splits a character.
  EXPECT_EQ(Read("MÄRZ", "Text", ansi, 3), "ä€");
}

TEST_F(ProfileTest, BufferSizeCutsValuesAndDefaults) {
  std::string longValue(300, 'x');
  fs::path ini = Write("long.ini", "[S]\nLong=" + longValue + "\nShort=abc\n");
  // One place of the size is reserved for the terminator: 255 gives 254 of the 300 characters, 3
  // gives two, and 1 gives none.
  EXPECT_EQ(Read("S", "Long", ini), std::string(254, 'x'));
  EXPECT_EQ(Read("S", "Short", ini, 3), "ab");
  EXPECT_EQ(Read("S", "Short", ini, 1), "");
  EXPECT_EQ(Read("S", "Short", ini, 0), "");

  // Missing: the default without its trailing blanks, then cut.
  EXPECT_EQ(Read("S", "None", ini, 255, std::string(255, ' ')), "");
  EXPECT_EQ(Read("S", "None", ini, 255, "  lead and trail \t "), "  lead and trail");
  EXPECT_EQ(Read("S", "None", ini, 4, "defaults"), "def");
  // An absent file behaves like a missing entry: the default is still trimmed and cut to three
  // characters.
  EXPECT_EQ(Read("S", "None", dir_ / "absent.ini", 4, "defaults  "), "def");
}

// Digits are read up to the first other character and the result is kept modulo 2^32, so
// 4294967297 becomes 1. Text without leading digits gives 0, while an empty value gives the
// default.
TEST_F(ProfileTest, WholeNumbersTakeSignAndLeadingDigitsAndWrap) {
  struct Case {
    const char* value;
    uint32_t expected;
  } cases[] = {
      {"42", 42},
      {"42abc", 42},
      {"abc", 0},
      {"-1", 0xFFFFFFFFu},
      {"+7", 7},
      {"-", 0},
      {"- 5", 0},
      {"70000", 70000},
      {"4294967295", 0xFFFFFFFFu},
      {"4294967296", 0},
      {"4294967297", 1},
      {"-2147483648", 0x80000000u},
      {"  12  ", 12},
      {"\"12\"", 12},
      {"0x10", 0},
      {"007", 7},
      {"", 0xFFFFFFFFu},      // empty: the default
      {"\"\"", 0xFFFFFFFFu},  // empty once the quotes are gone
  };
  std::string text = "[N]\n";
  // Each case gets an entry named after its index, V0, V1 and so on, so that the loop below can
  // look it up again.
  for (size_t i = 0; i < std::size(cases); ++i) text += "V" + std::to_string(i) + "=" + cases[i].value + "\n";
  fs::path ini = Write("numbers.ini", text);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ProfileInt("N", "V" + std::to_string(i), -1, ini), cases[i].expected) << cases[i].value;
  EXPECT_EQ(ProfileInt("N", "Missing", 17, ini), 17u);
  // The default wraps like a value does: -2 is 0xFFFFFFFE.
  EXPECT_EQ(ProfileInt("Missing", "V0", -2, ini), 0xFFFFFFFEu);
}

TEST_F(ProfileTest, NoReadableFileGivesTheDefault) {
  // A folder with an ini name exists but can't be read as a file.
  fs::create_directories(dir_ / "folder.ini");
  // /dev/zero opens and never reaches an end, so a reader that simply read to the end would hang
  // here. The empty path must be handled as well.
  for (const fs::path& file : {dir_ / "absent.ini", dir_ / "folder.ini", dir_ / "no" / "such" / "x.ini",
                               fs::path(), fs::path("/dev/zero")}) {
    EXPECT_EQ(ProfileInt("S", "A", 5, file), 5u) << file;
    EXPECT_EQ(Read("S", "A", file, 255, "fallback  "), "fallback") << file;
  }
}

}  // namespace
