// `mainpicture init`: a new project is a whole, standalone copy, or nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "app/InitCommand.h"
#include "app/ScratchFolder.h"
#include "tests/TestProject.h"

namespace {

namespace fs = std::filesystem;
using q42::app::InitProject;

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A small project to copy: a file, a folder, and a link inside it.
struct Source {
  q42::app::ScratchFolder scratch{"q42-init"};
  fs::path root = scratch.root() / "from";
  fs::path to = scratch.root() / "to";
  Source() {
    fs::create_directories(root / "Parameter");
    std::ofstream(root / "Project.json") << R"({"variables": []})";
    std::ofstream(root / "Parameter" / "Program.ini") << "[Project]\nNumberOfRejects=48\n";
    fs::create_symlink("Parameter/Program.ini", root / "Program.ini");
  }
};

TEST(Init, CopiesEveryFileAndWhatItsLinksLeadTo) {
  Source s;
  const q42::app::InitResult r = InitProject(s.root, s.to);
  EXPECT_EQ(r.files, 3u);
  EXPECT_EQ(Read(s.to / "Parameter" / "Program.ini"), "[Project]\nNumberOfRejects=48\n");
  // The link's target, as a file of its own: the new project stands alone.
  EXPECT_FALSE(fs::is_symlink(s.to / "Program.ini"));
  EXPECT_EQ(Read(s.to / "Program.ini"), "[Project]\nNumberOfRejects=48\n");
  // An empty folder is taken as well.
  fs::create_directory(s.scratch.root() / "empty");
  InitProject(s.root, s.scratch.root() / "empty");
  EXPECT_TRUE(fs::is_regular_file(s.scratch.root() / "empty" / "Project.json"));
}

TEST(Init, RefusesAndLeavesNothingBehind) {
  const struct {
    const char* what;
    std::function<void(Source&)> setUp;
    std::string message;  // a part of it
  } cases[] = {
      {"a folder that is not empty", [](Source& s) { fs::create_directories(s.to / "old"); },
       "is not empty; init makes a new project in a new or empty folder"},
      {"a file in the way", [](Source& s) { std::ofstream(s.to) << "x"; }, "exists and is no folder"},
      {"no project", [](Source& s) { fs::remove(s.root / "Project.json"); }, "it has no Project.json"},
      {"a link leading outside",
       [](Source& s) { fs::create_symlink("/etc/hostname", s.root / "Parameter" / "host"); },
       "leads outside the project"},
      {"a FIFO", [](Source& s) { ASSERT_EQ(::mkfifo((s.root / "pipe").c_str(), 0600), 0); },
       "is no folder or file"},
      {"a dangling link", [](Source& s) { fs::create_symlink("missing", s.root / "gone"); },
       "a link that leads nowhere"},
      {"the copy inside its source", [](Source& s) { s.to = s.root / "copy"; },
       "is inside the project it would copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Source s;
    c.setUp(s);
    const bool existed = fs::exists(fs::symlink_status(s.to));
    try {
      InitProject(s.root, s.to);
      ADD_FAILURE() << "made a project";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    if (!existed) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(s.to))) << "a partial copy was left";
    }
  }
}

}  // namespace
