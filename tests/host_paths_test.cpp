/*
 * Builds a small project folder on disk, with look-alike names and links, and asks
 * ResolveInProject for paths in it. An accepted name comes back as the given root joined with the
 * spelling found on disk; a refused one throws a Fault. Each test gets a fresh folder from SetUp,
 * and some add files or links of their own before resolving. Links are the main reason for real
 * files here: whether a name stays inside depends on where they lead, not on its text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/ScratchFolder.h"
#include "host/ProjectPaths.h"
#include "platform/Fault.h"

namespace fs = std::filesystem;
using q42::host::ResolveInProject;

namespace {

// A project folder with a settings file, a picture folder, two files that
// differ only in letter case, links inside and out, and a folder beside it.
class ProjectPathsTest : public ::testing::Test {
 protected:
  // The project lies one level below the scratch root, which leaves room for "outside" beside it.
  // The pairs in Case and Twice need a file system that tells letter case apart, or each pair
  // would be a single file. The names nulx.bmp and com10.txt resemble device names without being
  // any.
  void SetUp() override {
    scratch_.emplace("q42-paths");
    dir_ = scratch_->root();
    root_ = dir_ / "project";
    for (const char* d : {"Parameter/Sub", "Bilder/1280", "Case", "Twice"}) fs::create_directories(root_ / d);
    fs::create_directories(dir_ / "outside");
    for (const char* f :
         {"Parameter/Program.ini", "Parameter/Sub/x.ini", "Bilder/1280/Logo.BMP", "Case/Same.txt",
          "Case/same.txt", "Twice/Dup.txt", "Twice/DUP.txt", "nulx.bmp", "com10.txt", "Grün.bmp"})
      std::ofstream(root_ / f) << "x";
    std::ofstream(dir_ / "outside" / "secret.txt") << "secret";
    fs::create_directory_symlink(dir_ / "outside", root_ / "Out");
    fs::create_directory_symlink(root_ / "Parameter", root_ / "InLink");
    fs::create_symlink("/etc/passwd", root_ / "passwd");
    // A relative link counts from its own folder: from project/Bilder, two steps up reach the
    // scratch root, and then outside/secret.txt.
    fs::create_symlink("../../outside/secret.txt", root_ / "Bilder" / "secret.bmp");
  }
  void TearDown() override { scratch_.reset(); }

  std::optional<q42::app::ScratchFolder> scratch_;
  fs::path dir_, root_;
};

// Empty parts and "." drop out, both separators count, and letter case is taken from the disk, for
// "Ü" as well. Parts that do not exist keep the spelling given, so a missing file still gets a
// path. A link that stays inside keeps its own name in the result.
TEST_F(ProjectPathsTest, NamesResolveInsideTheProjectWithTheFilesSpelling) {
  struct Case {
    const char* name;
    const char* expected;  // relative to the project folder
  } cases[] = {
      {"Parameter\\Program.ini", "Parameter/Program.ini"},
      {"parameter\\PROGRAM.INI", "Parameter/Program.ini"},
      {"Parameter/Sub\\x.ini", "Parameter/Sub/x.ini"},
      {"PARAMETER\\sub/X.INI", "Parameter/Sub/x.ini"},
      {".\\Parameter\\.\\Program.ini", "Parameter/Program.ini"},
      {"Parameter\\\\Program.ini", "Parameter/Program.ini"},
      {"bilder\\1280\\logo.bmp", "Bilder/1280/Logo.BMP"},
      {"Parameter\\Missing.ini", "Parameter/Missing.ini"},
      {"missing\\Deeper\\File.bmp", "missing/Deeper/File.bmp"},
      {"Case\\Same.txt", "Case/Same.txt"},  // the exact spelling wins over the other
      {"Case\\same.txt", "Case/same.txt"},
      {"Twice\\Dup.txt", "Twice/Dup.txt"},
      {"InLink\\program.ini", "InLink/Program.ini"},
      {"GRÜN.BMP", "Grün.bmp"},
      {"nulx.bmp", "nulx.bmp"},
      {"com10.txt", "com10.txt"},
      {"Parameter\\", "Parameter"},
  };
  // A fault is caught per row, so one refused name is reported with its description and the
  // remaining rows still run.
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(ResolveInProject(root_, c.name), root_ / c.expected) << c.name;
    } catch (const q42::Fault& f) {
      ADD_FAILURE() << c.name << ": " << f.description;
    }
  }
  // A root given with a trailing separator resolves the same way.
  EXPECT_EQ(ResolveInProject(root_.string() + "/", "Parameter\\Program.ini"),
            root_ / "Parameter/Program.ini");
}

// The reasons vary: no name at all, steps upward, absolute and drive forms, streams, device names,
// trailing dots or spaces, control and wildcard characters, ambiguity, links outward and length. A
// step upward is refused even where the path would end inside, as in
// "Parameter\\..\\Parameter\\Program.ini".
TEST_F(ProjectPathsTest, NamesThatWouldLeaveTheFolderOrAreNoFileNamesAreRefused) {
  const std::string longName(5000, 'a');
  // 256 letters and ".ini" make a component of 260 characters, past the 255 that a later test
  // shows to be allowed.
  const std::string longComponent = "Parameter\\" + std::string(256, 'b') + ".ini";
  const std::string cases[] = {
      "",
      ".",
      ".\\.\\",
      "..\\..\\etc\\passwd",
      "a\\..\\..\\x",
      "Parameter\\..\\Parameter\\Program.ini",
      "..",
      "/etc/passwd",
      "\\etc\\passwd",
      "C:\\x",
      "C:x",
      "c:/x",
      "\\\\srv\\s",
      "//srv/s",
      "\\\\?\\x",
      "\\??\\x",
      "\\\\.\\x",
      "x:stream",
      "Parameter\\Program.ini:Zone.Identifier",
      "nul.bmp",
      "NUL",
      "Bilder\\con",
      "Prn.txt",
      "aux.a.b",
      "com1",
      "COM9.log",
      "lpt1.txt",
      "Lpt9",
      "conin$",
      "nul .txt",
      "x.",
      "x ",
      "Parameter.\\Program.ini",
      "...",
      std::string("a\0b", 3),
      "a\nb",
      "a\tb",
      "a*.bmp",
      "a?.bmp",
      "a|b",
      "Twice\\dup.txt",  // two files equal without regard to case, neither exact
      "Out\\secret.txt",
      "out\\SECRET.TXT",
      "Out\\missing.txt",
      "passwd",
      "Bilder\\secret.bmp",
      longName,
      longComponent,
  };
  for (const std::string& name : cases) {
    try {
      fs::path p = ResolveInProject(root_, name);
      ADD_FAILURE() << "accepted '" << name.substr(0, 40) << "' as " << p;
    } catch (const q42::Fault& f) {
      // Either number counts as a refusal here, as the reasons in the table differ.
      EXPECT_TRUE(f.number == 75 || f.number == 53) << name << ": " << f.number;
      EXPECT_EQ(f.source, "ScreenService");
      // The length of 3 is needed because the set begins with a NUL, where a plain literal would
      // end. Names that are empty, long or hold such characters are left out of the check that the
      // description quotes them.
      bool printable = name.find_first_of(std::string("\0\n\t", 3)) == std::string::npos;
      if (!name.empty() && name.size() < 100 && printable) {
        EXPECT_NE(f.description.find(name), std::string::npos) << f.description;
      }
    }
  }
}

// A missing file inside the project resolves, but a missing project folder does not: there is
// nothing to compare the name with, and the fault still names what was asked for.
TEST_F(ProjectPathsTest, AMissingProjectFolderIsFileNotFound) {
  try {
    ResolveInProject(dir_ / "nothing", "Parameter\\Program.ini");
    ADD_FAILURE() << "resolved in a missing folder";
  } catch (const q42::Fault& f) {
    EXPECT_EQ(f.number, q42::kFileNotFound);
    EXPECT_NE(f.description.find("Parameter\\Program.ini"), std::string::npos);
  }
}

TEST_F(ProjectPathsTest, NamesThatAreNoUtf8MatchOnlyByteForByte) {
  // Decoded, both names would be the same replacement character.
  std::ofstream(root_ / "\xFE.bmp") << "x";
  // No file has this byte, so the name is treated as missing and comes back as given. In the next
  // line the byte FE matches itself, while the ASCII letters after it still ignore case.
  EXPECT_EQ(ResolveInProject(root_, "\xFF.bmp"), root_ / "\xFF.bmp");
  EXPECT_EQ(ResolveInProject(root_, "\xFE.BMP"), root_ / "\xFE.bmp");
}

TEST_F(ProjectPathsTest, LinkLoopsAndDanglingLinksOutsideAreRefused) {
  fs::create_symlink("loop", root_ / "loop");
  fs::create_symlink("ping", root_ / "pong");
  fs::create_symlink("pong", root_ / "ping");
  fs::create_symlink(dir_ / "outside" / "not-there.bmp", root_ / "Bilder" / "ghost.bmp");
  for (const char* name : {"loop", "loop\\x.bmp", "ping\\x", "Bilder\\ghost.bmp", "bilder\\GHOST.BMP"}) {
    try {
      fs::path p = ResolveInProject(root_, name);
      ADD_FAILURE() << "accepted " << name << " as " << p;
    } catch (const q42::Fault& f) {
      EXPECT_EQ(f.number, 75) << name;
    }
  }
}

TEST_F(ProjectPathsTest, AProjectReachedThroughALinkResolvesUnderTheNameGiven) {
  // The result keeps "via" and is not rewritten to the real folder, so callers get paths below the
  // root they passed. Links outward are refused through this root as well.
  fs::create_directory_symlink(root_, dir_ / "via");
  EXPECT_EQ(ResolveInProject(dir_ / "via", "parameter\\program.ini"),
            dir_ / "via" / "Parameter" / "Program.ini");
  EXPECT_THROW(ResolveInProject(dir_ / "via", "Out\\secret.txt"), q42::Fault);
}

TEST_F(ProjectPathsTest, AComponentOf255CharactersIsAllowed) {
  // 251 letters and ".ini" make exactly 255 characters. No such file is created, so the path comes
  // back as spelled.
  const std::string name = "Parameter\\" + std::string(251, 'b') + ".ini";
  EXPECT_EQ(ResolveInProject(root_, name), root_ / "Parameter" / (std::string(251, 'b') + ".ini"));
}

// A resolution is remembered while its folders stay unchanged; a file turned
// into a link outside changes its folder, so the name is refused from then on.
TEST_F(ProjectPathsTest, AFileReplacedByALinkOutsideIsRefusedAfterItWasResolved) {
  std::ofstream(root_ / "Bilder" / "Pic.bmp") << "x";
  // Set after the file is written, because creating it renews the folder's time. With both folders
  // an hour old, the removal and the new link below give Bilder a clearly different time.
  const auto settled = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const fs::path& d : {root_, root_ / "Bilder"}) fs::last_write_time(d, settled);
  EXPECT_EQ(ResolveInProject(root_, "Bilder\\pic.bmp"), root_ / "Bilder" / "Pic.bmp");
  // Asked again with nothing changed, so that a remembered answer is in place before the file is
  // replaced.
  EXPECT_EQ(ResolveInProject(root_, "Bilder\\pic.bmp"), root_ / "Bilder" / "Pic.bmp");

  fs::remove(root_ / "Bilder" / "Pic.bmp");
  fs::create_symlink(dir_ / "outside" / "secret.txt", root_ / "Bilder" / "Pic.bmp");
  EXPECT_THROW(ResolveInProject(root_, "Bilder\\pic.bmp"), q42::Fault);
}

}  // namespace
