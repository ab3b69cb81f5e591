// The mainpicture command as a Unix user meets it: the built program run with
// arguments, its exit status, what it prints and the files it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/RunCommand.h"
#include "app/ScratchFolder.h"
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
      // Ranges and choices in this program's words; a mistyped word gets its nearest.
      {"run --layout 0", "mainpicture run: --layout must be 1 to 4, not 0\n"},
      {"run --layout 5", "mainpicture run: --layout must be 1 to 4, not 5\n"},
      {"run --layout x", "mainpicture run: --layout must be 1 to 4, not x\n"},
      {"run --picture-status 32768", "mainpicture run: --picture-status must be 0 to 32767, not 32768\n"},
      {"run --resolution 900", "mainpicture run: --resolution must be 1280, 1024 or 800, not 900\n"},
      {"run --language fr", "mainpicture run: --language must be de, en or ar, not fr\n"},
      {"run --http-viewers 0", "mainpicture run: --http-viewers must be 1 to 1000, not 0\n"},
      {"check --format xml", "mainpicture check: --format must be text or json, not xml\n"},
      {"run --layot 3", "mainpicture run: unknown option --layot (did you mean --layout?)\n"},
      {"serve --machines m.txt --http-viewrs 3",
       "mainpicture serve: unknown option --http-viewrs (did you mean --http-viewers?)\n"},
      {"rn", "mainpicture: unknown subcommand 'rn' (did you mean 'run'?) (the subcommands are"},
      {"run --frobnicate-everything", "mainpicture run: unknown option --frobnicate-everything\n"},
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

  for (const char* command :
       {"--help", "run --help", "script --help", "serve --help", "simulate --help", "check --help"}) {
    SCOPED_TRACE(command);
    const Outcome o = Run(command);
    EXPECT_EQ(o.code, 0);
    // Placeholders are upper-case words; no type names, defaults or choices of the parser.
    for (const char* parser : {" TEXT", " INT", " UINT", " FLOAT", ":{", "=out", "=1 ", "=all", "=text"})
      EXPECT_EQ(o.out.find(parser), std::string::npos) << parser << " in\n" << o.out;
    // Every command takes the common options.
    if (std::string(command) != "--help") {
      EXPECT_NE(o.out.find("-q,--quiet"), std::string::npos) << o.out;
    }
  }
  const Outcome run = Run("run --help");
  for (const char* placeholder :
       {"--snapshot-every SECONDS", "--out DIR", "--duration DURATION", "--layout N", "--picture-status WORD",
        "--resolution WIDTH", "--language CODE", "--quiet"})
    EXPECT_NE(run.out.find(placeholder), std::string::npos) << placeholder;
  // The configuration word's bits are described where it is given.
  EXPECT_NE(run.out.find("1 labels shown, 2 layout L1, 4 layout L4"), std::string::npos);
}

// A plant with wrong lines: each is named as FILE:LINE, the others run (a name in
// quotes may have blanks), and a file with no right line serves nothing.
TEST_F(CommandLine, ServeNamesEveryWrongMachineLineAndStartsTheRest) {
  const fs::path machines = Write("plant.txt", "A\nB colour=red\n\"C D\" seed=4\nE link=ftp://x\n");
  const std::string out = " --out '" + (dir_ / "out").string() + "'";
  const Outcome o =
      Run("serve --machines '" + machines.string() + "' --http 127.0.0.1:0 --duration 1s" + out);
  EXPECT_EQ(o.code, 0) << o.err;
  const std::string file = machines.string();
  for (const std::string& said : std::vector<std::string>{
           file + ":2: expected seed=N", "; \"B\" is not started",
           file + ":4: link=ftp://x: expected mqtt://", "; \"E\" is not started",
           "mainpicture serve: machine 1 of 2: A", "mainpicture serve: machine 2 of 2: C D"})
    EXPECT_NE(o.err.find(said), std::string::npos) << said << " in\n" << o.err;
  EXPECT_TRUE(fs::is_directory(dir_ / "out" / "C D"));

  const Outcome none = Run("serve --machines '" + Write("bad.txt", "B colour=red\n").string() +
                           "' --http 127.0.0.1:0 --duration 1s" + out);
  EXPECT_EQ(none.code, 2);
  EXPECT_NE(none.err.find("no machine line is right"), std::string::npos) << none.err;
}

// A script that sets the panel width gets that width's background drawing, as run does.
TEST_F(CommandLine, AScriptAtAnotherWidthShowsThatWidthsDrawing) {
  const fs::path shot = dir_ / "800.png";
  const fs::path script =
      Write("w.scn", "var parameter<.aufloesung> 800\ncreate\nshow\nsnapshot " + shot.string() + "\n");
  const Outcome o = Run("script --quiet '" + script.string() + "'");
  ASSERT_EQ(o.code, 0) << o.err;
  const QImage picture(QString::fromStdString(shot.string()));
  const QImage drawing(QString::fromStdString(
      (fs::path(Q42_BUILD_PROJECT_DIR) / "Q42_MainPicture" / "Backgrounds" / "L2_plain_800.png").string()));
  ASSERT_EQ(picture.size(), QSize(800, 600));
  ASSERT_EQ(drawing.size(), picture.size());
  // Between the warning row and the footer most of the picture is the drawing itself.
  int same = 0, all = 0;
  for (int y = 150; y < 520; y += 3)
    for (int x = 0; x < 800; x += 3, ++all) same += picture.pixel(x, y) == drawing.pixel(x, y);
  EXPECT_GT(same, all * 6 / 10);
}

// --quiet leaves what the command is for (check: its findings) and the errors, nothing else.
TEST_F(CommandLine, QuietLeavesOutTheSummaryOfEveryCommand) {
  const Outcome plain = Run("check --resolution 800 --language de");
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_NE(plain.err.find("mainpicture check: "), std::string::npos) << plain.err;
  const Outcome quiet = Run("check --quiet --resolution 800 --language de");
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, plain.out);
  // A machine that never reached its broker is an error: said also when quiet.
  const Outcome lonely = Run("simulate --quiet --link mqtt://127.0.0.1:1/q42 --duration 500ms");
  EXPECT_EQ(lonely.code, 1);
  EXPECT_NE(lonely.err.find("never connected"), std::string::npos) << lonely.err;
  EXPECT_EQ(lonely.err.find("publishing to"), std::string::npos) << lonely.err;
}

// A run is on real time with the remote view: its lines say so, not "simulated".
TEST_F(CommandLine, ARealTimeRunSaysRealTime) {
  const std::string out = " --out '" + (dir_ / "out").string() + "'";
  const Outcome live = Run("run --headless --http 127.0.0.1:0 --duration 1s" + out);
  ASSERT_EQ(live.code, 0) << live.err;
  EXPECT_NE(live.err.find("mainpicture run: ran 0:00:01 of real time: "), std::string::npos) << live.err;
  EXPECT_EQ(live.err.find("simulated"), std::string::npos) << live.err;
  const Outcome simulated = Run("run --headless --duration 1s" + out);
  EXPECT_NE(simulated.err.find("mainpicture run: ran 0:00:01 of simulated time: "), std::string::npos)
      << simulated.err;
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
  // (The machine runs up at once: its first second sets the speed and the good packs.)
  EXPECT_NE(plain.err.find("(1 timer tick, "), std::string::npos) << plain.err;
  EXPECT_NE(plain.err.find(", 2 variable sets)"), std::string::npos) << plain.err;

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
  // The script's own names are no suggestion: only what the project declares is.
  const fs::path own = Write("own.scn", "var Ch1.machine_speed_a 1\nvar Ch1.machine_speed_b 2\n");
  const Outcome owned = Run("script '" + own.string() + "'");
  EXPECT_EQ(owned.code, 0) << owned.err;
  EXPECT_EQ(owned.err.find("did you mean \"Ch1.machine_speed_a\""), std::string::npos) << owned.err;
  EXPECT_NE(owned.err.find(":2: warning: var \"Ch1.machine_speed_b\""), std::string::npos) << owned.err;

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
