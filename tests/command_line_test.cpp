// The mainpicture command as a Unix user meets it: the built program run with
// arguments, its exit status, what it prints and the files it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/ScratchFolder.h"
#include "app/RunCommand.h"
#include "tests/Files.h"

namespace q42::app {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// A scratch folder for one test, removed at its end.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("q42-cli");
    dir_ = folder_->root();
  }
  void TearDown() override { folder_.reset(); }

  // `args` go to the shell as they are: the tests quote what needs it.
  Outcome Run(const std::string& args) {
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    const std::string command = std::string("QT_QPA_PLATFORM=offscreen '") + Q42_MAINPICTURE + "' " + args +
                                " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
    const int status = std::system(command.c_str());
    Outcome o;
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = testing::ReadFile(out);
    o.err = testing::ReadFile(err);
    return o;
  }

  fs::path Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }

  std::optional<q42::app::ScratchFolder> folder_;
  fs::path dir_;
};

TEST_F(CommandLine, UsageErrorsNameWhatIsWrongAndExitTwo) {
  struct Case {
    const char* args;
    const char* message;  // on standard error
  };
  const Case cases[] = {
      {"", "mainpicture: a subcommand is required (the subcommands are script, run, "},
      {"frobnicate", "mainpicture: unknown subcommand 'frobnicate' (the subcommands are script, run, "},
      {"run --frobnicate", "mainpicture run: unknown option --frobnicate"},
      {"script --frobnicate x.scn", "mainpicture script: unknown option --frobnicate"},
      {"run --layout 0", "--layout: Value 0 not in range 1 to 4"},
      {"run --layout 5", "--layout: Value 5 not in range 1 to 4"},
      {"run --picture-status 32768", "--picture-status: Value 32768 not in range 0 to 32767"},
      {"run --snapshot-every 0", "--snapshot-every: 0 is below the step of simulated time, 0.1 seconds"},
      {"run --snapshot-every 0.05",
       "--snapshot-every: 0.05 is below the step of simulated time, 0.1 seconds"},
      {"run --snapshot-every nan", "--snapshot-every: nan is not a number of seconds"},
      {"run --snapshot-every inf", "--snapshot-every: inf is not a number of seconds"},
      {"run --snapshot-every 1e308", "--snapshot-every: 1e308 is more than 31 days (2678400 seconds)"},
      {"run --snapshot-every 0.25", "--snapshot-every: 0.25 is no multiple of the step"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("179769313"), std::string::npos) << "a limit printed in full";
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(CommandLine, VersionAndHelpGoToStandardOutputWithOnePlaceholderStyle) {
  const Outcome version = Run("--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("mainpicture ", 0), 0U) << version.out;

  for (const char* command : {"--help", "run --help", "script --help", "serve --help"}) {
    SCOPED_TRACE(command);
    const Outcome o = Run(command);
    EXPECT_EQ(o.code, 0);
    // Placeholders are upper-case words; no type names, defaults or choices of the parser.
    for (const char* parser : {" TEXT", " INT", " UINT", " FLOAT", ":{", "=out", "=1 "})
      EXPECT_EQ(o.out.find(parser), std::string::npos) << parser << " in\n" << o.out;
  }
  const Outcome run = Run("run --help");
  for (const char* placeholder :
       {"--snapshot-every SECONDS", "--out DIR", "--duration DURATION", "--layout N", "--picture-status WORD",
        "--resolution WIDTH", "--language CODE", "--quiet"})
    EXPECT_NE(run.out.find(placeholder), std::string::npos) << placeholder;
  // The configuration word's bits are described where it is given.
  EXPECT_NE(run.out.find("1 labels shown, 2 layout L1, 4 layout L4"), std::string::npos);
}

TEST_F(CommandLine, SnapshotsEveryHalfSecondAreEachWrittenUnderTheirMilliseconds) {
  const Outcome o =
      Run("run --headless --duration 2s --snapshot-every 0.5 --out '" + dir_.string() + "/out'");
  ASSERT_EQ(o.code, 0) << o.err;
  std::vector<std::string> frames;
  for (const auto& e : fs::directory_iterator(dir_ / "out"))
    if (e.path().extension() == ".png") frames.push_back(e.path().filename().string());
  std::sort(frames.begin(), frames.end());
  const std::vector<std::string> expected{"frame_000000000ms.png", "frame_000000500ms.png",
                                          "frame_000001000ms.png", "frame_000001500ms.png",
                                          "frame_000002000ms.png", "last.png"};
  EXPECT_EQ(frames, expected);
  EXPECT_NE(o.err.find("6 snapshots written"), std::string::npos) << o.err;
}

TEST_F(CommandLine, OneSnapshotIsOneAndQuietPrintsNothing) {
  const std::string out = " --out '" + dir_.string() + "/out'";
  const Outcome plain = Run("run --headless --duration 1s" + out);
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_NE(plain.err.find(" 1 snapshot written"), std::string::npos) << plain.err;
  EXPECT_NE(plain.err.find("1 variable set)"), std::string::npos) << plain.err;

  const Outcome quiet = Run("run --headless --quiet --duration 1s" + out);
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(fs::exists(dir_ / "out" / "last.png"));
}

TEST_F(CommandLine, ScriptSaysHowManyExpectsHeldListsEverySyntaxErrorAndWarnsOfUndeclaredVariables) {
  const fs::path good = Write("good.scn",
                              "create\nexpect /state/DrehFaktor 1\nexpect-count closeme 0\n"
                              "var Ch1.Q42_T_zyk_allge<.mQ42_drehzal> 5\n");
  const Outcome held = Run("script '" + good.string() + "'");
  EXPECT_EQ(held.code, 0);
  EXPECT_EQ(held.out, "");
  // The misspelt name is named, with the one the project declares.
  EXPECT_EQ(held.err,
            good.string() +
                ":4: warning: var \"Ch1.Q42_T_zyk_allge<.mQ42_drehzal>\": the project declares no such "
                "variable, the script declares it (did you mean \"Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>\"?)\n"
                "2 expects held\n");
  EXPECT_EQ(Run("script --quiet '" + (dir_ / "good.scn").string() + "'").err.find("held"), std::string::npos);

  const fs::path bad =
      Write("bad.scn", "advance 10x\nbogus\ncreate\ntwips 1 1\nexpect /state/DrehFaktor 1\n");
  const Outcome errors = Run("script '" + bad.string() + "'");
  EXPECT_EQ(errors.code, 2);
  const std::string f = bad.string();
  EXPECT_EQ(errors.err, f + ":1: expected a duration (1500ms, 10s, 5m, 2h), found 10x\n" + f +
                            ":2: expected a command, found bogus\n" + f +
                            ":4: twips is a set-up command and must come before create\n");

  const fs::path failing =
      Write("failing.scn", "create\nexpect /state/DrehFaktor 1\nexpect /state/DrehFaktor 2\n");
  const Outcome failed = Run("script '" + failing.string() + "'");
  EXPECT_EQ(failed.code, 1);
  EXPECT_NE(failed.err.find("1 of 2 expects failed"), std::string::npos) << failed.err;
}

TEST(RunOptions, LayoutSetsOnlyTheLayoutBitsOfTheConfigurationWord) {
  struct Case {
    int word, layout, expected;
  };
  const Case cases[] = {
      {0, 1, 2},   {0, 2, 0},   {0, 3, 8},  {0, 4, 4},
      {1, 3, 9},   {17, 1, 19}, {14, 2, 0}, {31, 3, 25},  // labels (1) and tear tape (16) stay
      {32, 4, 36}, {6, 1, 2},                             // L1 with bit 4 would be L4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.word) + " with layout " + std::to_string(c.layout));
    EXPECT_EQ(StatusWordWithLayout(c.word, c.layout), c.expected);
  }
}

}  // namespace
}  // namespace q42::app
