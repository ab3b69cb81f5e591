// The commands used as a careless or hostile user would: a project given as a
// link stays as it is, output files never replace a device or a link, a
// signal or a crash leaves no scratch copy, a dead display or a bad platform
// is no abort, and nothing hangs on a FIFO or copies a folder into itself.
// Most cases run the real `mainpicture` with its own temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/AtomicFile.h"
#include "app/FolderLock.h"
#include "app/ScratchFolder.h"
#include "host/BoundedRead.h"
#include "tests/BundledProject.h"
#include "tests/Files.h"

extern char** environ;

#ifdef Q42_MAINPICTURE
namespace q42::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void Write(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Every entry below `dir` with what it is: a link's target, a file's bytes.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), dir).string();
    if (it->is_symlink())
      tree[name] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      tree[name] = "folder";
    else
      tree[name] = "file " + testing::ReadFile(it->path());
  }
  return tree;
}

// Names in `dir` that a run may leave behind: scratch copies and Qt's runtime folders.
std::vector<std::string> Debris(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("q42-", 0) == 0 || name.rfind("qt_temp", 0) == 0) left.push_back(name);
  }
  return left;
}

struct Outcome {
  int code = -1;    // exit status, or -1 when ended by a signal
  int signal = 0;   // the signal that ended it
  std::string out;  // standard output
  std::string err;  // standard error
};

// A folder of the test's own; the commands get its tmp/ as their temporary folder.
class Sandbox {
 public:
  Sandbox() : scratch_("q42-careless"), root_(scratch_.root()) {
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
  }
  ~Sandbox() {
    // What a failed test did not wait for is stopped here.
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  const fs::path& root() const { return root_; }
  fs::path tmp() const { return root_ / "tmp"; }

  // A small project: a parameter file, an INI to remove, a folder of files.
  fs::path SmallProject(const std::string& name = "proj") const {
    const fs::path p = root_ / name;
    Write(p / "Project.json", R"({"variables":[{"name":"x","type":"Integer","value":1}]})");
    Write(p / "Parameter" / "Program.ini", "[Machine1]\nMainPictureStatus=3\nOther=1\n");
    Write(p / "Parameter" / "Extra.ini", "[A]\nB=1\n");
    Write(p / "standard" / "a.txt", "a");
    Write(p / "standard" / "deep" / "b.txt", "b");
    return p;
  }

  // Starts `mainpicture ARGS` in `cwd` (the sandbox by default) with `env`
  // added to (or, for an empty value, removed from) the environment.
  pid_t Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
              const fs::path& cwd = {}) {
    std::map<std::string, std::string> vars = {{"TMPDIR", tmp().string()},
                                               {"QT_QPA_PLATFORM", "offscreen"},
                                               {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
                                               {"Q42_PROJECT", ""},
                                               {"DISPLAY", ""},
                                               {"WAYLAND_DISPLAY", ""}};
    for (const auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (vars.count(entry.substr(0, entry.find('='))) == 0) entries.push_back(entry);
    }
    for (const auto& [k, v] : vars)
      if (!v.empty()) entries.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = Q42_MAINPICTURE;
    argv.push_back(exe.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string dir = (cwd.empty() ? root_ : cwd).string();
    const std::string out = (root_ / "stdout").string(), err = (root_ / "stderr").string();

    const pid_t pid = ::fork();
    if (pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
      // The signals a test sends must not stay blocked by the test's own threads.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (pid > 0) running_.push_back(pid);
    return pid;
  }

  // Waits for `pid`; kills it after `limit` (a test failure).
  Outcome Wait(pid_t pid, std::chrono::seconds limit = 60s) {
    Outcome o;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "mainpicture did not end within " << limit.count() << " s";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
    if (WIFEXITED(status)) o.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    o.out = testing::ReadFile(root_ / "stdout");
    o.err = testing::ReadFile(root_ / "stderr");
    return o;
  }

  Outcome Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
              const fs::path& cwd = {}) {
    return Wait(Start(args, env, cwd));
  }

  // Waits until `there` holds (true) or `limit` passes.
  static bool Appears(const std::function<bool()>& there, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!there()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  fs::path Script(const std::string& name, const std::string& text) const {
    const fs::path file = root_ / name;
    Write(file, text);
    return file;
  }

 private:
  q42::app::ScratchFolder scratch_;  // removed once what ran in it has stopped
  fs::path root_;
  std::vector<pid_t> running_;
};

fs::path BundledProject() {
  return Q42_BUILD_PROJECT_DIR;
}

// A script that runs for minutes, a step at a time.
std::string LongScript() {
  std::string text = "create\n";
  for (int i = 0; i < 20000; ++i) text += "advance 1h\n";
  return text;
}

// --- the project is never changed ---

// Every set-up command, on a project given as a link, through $Q42_PROJECT,
// with a trailing slash and as a relative path: the original stays byte for
// byte as it was, and the commands did act on the copy.
TEST(CarelessUse, SetUpCommandsNeverChangeTheOriginalProject) {
  const std::string setUp =
      "ini Parameter\\Program.ini Machine1 MainPictureStatus 5\n"
      "ini-remove Parameter\\Program.ini Machine1 Other\n"
      "ini-remove Parameter\\Extra.ini\n"
      "file-remove standard\\a.txt\n"
      "file-copy standard copied\n"
      "file-remove standard\\deep\n"
      "dump state.json\n";
  struct Case {
    const char* name;
    std::vector<std::string> project;  // the options naming it
    std::map<std::string, std::string> env;
  } cases[] = {
      {"link", {"--project", "link"}, {}},
      {"Q42_PROJECT link", {}, {{"Q42_PROJECT", "link"}}},
      {"link with trailing slash", {"--project", "link/"}, {}},
      {"trailing slash", {"--project", "proj/"}, {}},
      {"relative", {"--project", "./proj"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const fs::path project = box.SmallProject();
    fs::create_directory_symlink("proj", box.root() / "link");
    const auto before = Tree(project);
    std::vector<std::string> args = {"script", box.Script("setup.scn", setUp).string()};
    args.insert(args.end(), c.project.begin(), c.project.end());
    const Outcome o = box.Run(args, c.env);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(Tree(project), before);
    EXPECT_TRUE(fs::is_symlink(box.root() / "link"));
    EXPECT_TRUE(Debris(box.tmp()).empty());
  }
}

TEST(CarelessUse, RunWithLayoutNeverChangesALinkedProject) {
  Sandbox box;
  // A copy of its own: should the fault come back, it changes that one.
  fs::copy(BundledProject(), box.root() / "project", fs::copy_options::recursive);
  fs::create_directory_symlink("project", box.root() / "link");
  const fs::path ini = box.root() / "project" / "Parameter" / "Program.ini";
  const std::string before = testing::ReadFile(ini);
  const Outcome o = box.Run({"run", "--headless", "--duration", "1s", "--picture-status", "7", "--project",
                             "link", "--out", (box.root() / "out").string()});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(testing::ReadFile(ini), before);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(ini)));
  EXPECT_TRUE(Debris(box.tmp()).empty());
}

// A project folder that holds a FIFO (or anything but folders, files and
// links) is refused naming the entry, and the partial copy goes at once.
TEST(CarelessUse, ProjectCopyNamesTheEntryItCannotCopyAndLeavesNothing) {
  Sandbox box;
  const fs::path project = box.SmallProject();
  const fs::path fifo = project / "standard" / "deep" / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  {
    ScratchFolder scratch("q42-script");
    fs::path copy;
    std::string error;
    EXPECT_FALSE(scratch.CopyProject(project, copy, error));
    EXPECT_NE(error.find(fifo.string() + " is a FIFO"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(scratch.root()));
  }
  const Outcome o =
      box.Run({"script", box.Script("s.scn", "create\n").string(), "--project", project.string()});
  EXPECT_EQ(o.code, 2);
  EXPECT_NE(o.err.find(fifo.string()), std::string::npos) << o.err;
  EXPECT_TRUE(Debris(box.tmp()).empty());
}

// Links that lead nowhere (to a file gone, outside, to themselves) are the
// project's business: copied as they are, and the picture runs.
TEST(CarelessUse, AProjectHoldingDanglingLinksIsCopiedAndRuns) {
  Sandbox box;
  const fs::path project = box.root() / "project";
  fs::copy(BundledProject(), project, fs::copy_options::recursive);
  const struct {
    const char* link;
    const char* target;
  } links[] = {
      {"gone.txt", "nowhere.txt"},
      {"Languages/xx.txt", "../old/xx.txt"},
      {"Q42_MainPicture/old.bmp", "/nonexistent/q42/old.bmp"},
      {"Parameter/loop.ini", "loop.ini"},
  };
  for (const auto& l : links) fs::create_symlink(l.target, project / l.link);
  {
    ScratchFolder scratch("q42-script");
    fs::path copy;
    std::string error;
    ASSERT_TRUE(scratch.CopyProject(project, copy, error)) << error;
    for (const auto& l : links) {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(copy / l.link))) << l.link;
      EXPECT_EQ(fs::read_symlink(copy / l.link), l.target) << l.link;
    }
  }
  const Outcome script =
      box.Run({"script", box.Script("s.scn", "create\n").string(), "--project", project.string()});
  EXPECT_EQ(script.code, 0) << script.err;
  const Outcome run = box.Run({"run", "--headless", "--duration", "1s", "--project", project.string(),
                               "--out", (box.root() / "out").string()});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(Debris(box.tmp()).empty());
}

// --- output files ---

// Standard output, a new name, a regular file, a link, a FIFO and a device:
// replaced whole where a file is meant, written in place where it is not.
TEST(CarelessUse, OutputFilesReplaceOnlyRegularFiles) {
  Sandbox box;
  const fs::path dir = box.root();
  const std::string content = "{\"state\": 1}\n";

  // New name and regular file (whose mode is kept).
  WriteOutputFile(dir / "new.json", content);
  EXPECT_EQ(testing::ReadFile(dir / "new.json"), content);
  Write(dir / "old.json", "old, and longer than the new content");
  fs::permissions(dir / "old.json", fs::perms::owner_read | fs::perms::owner_write);
  WriteOutputFile(dir / "old.json", content);
  EXPECT_EQ(testing::ReadFile(dir / "old.json"), content);
  EXPECT_EQ(fs::status(dir / "old.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // Links: followed to their target, which is replaced; the link stays, even when it led nowhere yet.
  Write(dir / "sub" / "target.json", "old");
  fs::create_symlink("sub/target.json", dir / "link.json");
  fs::create_symlink("link.json", dir / "link2.json");
  WriteOutputFile(dir / "link2.json", content);
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_TRUE(fs::is_symlink(dir / "link2.json"));
  EXPECT_EQ(testing::ReadFile(dir / "sub" / "target.json"), content);
  fs::create_symlink("sub/later.json", dir / "dangling.json");
  WriteOutputFile(dir / "dangling.json", content);
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.json"));
  EXPECT_EQ(testing::ReadFile(dir / "sub" / "later.json"), content);

  // A FIFO: written into, still a FIFO.
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string received;
  std::thread reader([&] { received = testing::ReadFile(fifo); });
  WriteOutputFile(fifo, content);
  reader.join();
  EXPECT_EQ(received, content);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));

  // A device: a null device of the test's own (making one needs root).
  const fs::path null = dir / "null";
  if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    WriteOutputFile(null, content);
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(null)));
  }
  // Standard output, and no temporary file left anywhere.
  ::testing::internal::CaptureStdout();
  WriteOutputFile("-", content);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), content);
  for (const auto& e : fs::recursive_directory_iterator(dir))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();

  // A folder is no output file.
  EXPECT_THROW(WriteOutputFile(dir / "sub", content), std::runtime_error);
}

// The commands that write what the user names: --json, dump and snapshot.
TEST(CarelessUse, CommandsWriteDevicesAndLinksInPlace) {
  Sandbox box;
  const fs::path dir = box.root();
  // A null device of the test's own (making one needs root).
  const fs::path device = dir / "null.png";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device";
  Write(dir / "doc.json", "");
  fs::create_symlink("doc.json", dir / "doc-link");
  const std::string sink = device.string();
  const fs::path script = box.Script("s.scn", "create\nsnapshot " + sink + "\ndump doc-link\n");
  const Outcome o =
      box.Run({"script", script.string(), "--project", BundledProject().string(), "--json", sink});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(fs::is_symlink(dir / "doc-link"));
  EXPECT_NE(testing::ReadFile(dir / "doc.json").find("\"control\""), std::string::npos);
  EXPECT_TRUE(fs::is_character_file(fs::symlink_status(sink)));
  // `--json -` and `dump -` go to standard output.
  const Outcome dash = box.Run({"script", box.Script("d.scn", "dump -\n").string(), "--project",
                                BundledProject().string(), "--json", "-"});
  EXPECT_EQ(dash.code, 0) << dash.err;
  EXPECT_EQ(std::count(dash.out.begin(), dash.out.end(), '\n') > 10, true);
  EXPECT_FALSE(fs::exists(dir / "-"));
}

// Every option that writes a file, against one table of targets: a new name
// and a regular file (with a second hard link, which keeps the old bytes) are
// replaced whole, a link is followed and stays, a device stays a device, and
// a link planted at the name a temporary file once had (FILE.tmp<pid>) is
// never written through. --memory-log adds to a regular file.
TEST(CarelessUse, EveryWrittenFileFollowsTheOutputFileRule) {
  enum class Target { kNew, kRegular, kLink, kDevice, kPlanted };
  const std::pair<Target, const char*> targets[] = {{Target::kNew, "new name"},
                                                    {Target::kRegular, "regular file"},
                                                    {Target::kLink, "link"},
                                                    {Target::kDevice, "device"},
                                                    {Target::kPlanted, "planted temporary link"}};
  struct Output {
    const char* name;  // also the file's name in the sandbox
    bool script;       // written by `script`, else by `run`
    bool append;
    const char* marker;  // what the written file holds
  };
  const Output outputs[] = {
      {"state.json", false, false, "\"control\""},       {"trace.csv", false, false, "variable,ts_ms"},
      {"memory.csv", false, true, "simulated_hours"},    {"out/frame_000000.png", false, false, "PNG"},
      {"out/reports.log", false, false, "not declared"}, {"json.json", true, false, "\"control\""},
      {"dump.json", true, false, "\"control\""},         {"snapshot.png", true, false, "PNG"},
  };
  // A project whose control reports at once (a variable it reads is not declared), for reports.log.
  testing::BundledCopy project;
  {
    std::string json = testing::ReadFile(project.dir() / "Project.json");
    const auto at = json.find("Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>");
    ASSERT_NE(at, std::string::npos);
    json.replace(at, 3, "Xx1");
    project.Write("Project.json", json);
  }
  for (const auto& [target, targetName] : targets) {
    SCOPED_TRACE(targetName);
    Sandbox box;
    const fs::path dir = box.root();
    const auto pathOf = [&](const Output& o) { return dir / o.name; };
    fs::create_directories(dir / "out");
    const fs::path victim = dir / "victim";
    Write(victim, "victim\n");
    bool devices = true;
    for (const Output& o : outputs) {
      const fs::path file = pathOf(o);
      switch (target) {
        case Target::kNew: break;
        case Target::kRegular:
        case Target::kPlanted:
          Write(file, "old\n");
          fs::create_hard_link(file, file.string() + ".alias");
          break;
        case Target::kLink:
          Write(file.string() + ".real", "old\n");
          fs::create_symlink(file.filename().string() + ".real", file);
          break;
        case Target::kDevice:
          devices = devices && ::mknod(file.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
          break;
      }
    }
    if (!devices) GTEST_SKIP() << "cannot make a device (needs root)";
    const fs::path script =
        box.Script("s.scn", "create\nadvance 1s\nsnapshot " + pathOf(outputs[7]).string() + "\ndump " +
                                pathOf(outputs[6]).string() + "\n");
    const pid_t run =
        box.Start({"run", "--headless", "--duration", "2s", "--project", project.dir().string(), "--out",
                   (dir / "out").string(), "--snapshot-every", "1", "--state", pathOf(outputs[0]).string(),
                   "--trace", pathOf(outputs[1]).string(), "--memory-log", pathOf(outputs[2]).string()});
    if (target == Target::kPlanted) {
      for (const Output& o : outputs) {
        if (!o.script) fs::create_symlink(victim, pathOf(o).string() + ".tmp" + std::to_string(run));
      }
    }
    const Outcome ran = box.Wait(run);
    EXPECT_EQ(ran.code, 0) << ran.err;
    const pid_t scripted = box.Start({"script", script.string(), "--project", BundledProject().string(),
                                      "--json", pathOf(outputs[5]).string()});
    if (target == Target::kPlanted) {
      for (const Output& o : outputs) {
        if (o.script) fs::create_symlink(victim, pathOf(o).string() + ".tmp" + std::to_string(scripted));
      }
    }
    const Outcome wrote = box.Wait(scripted);
    EXPECT_EQ(wrote.code, 0) << wrote.err;

    for (const Output& o : outputs) {
      SCOPED_TRACE(o.name);
      const fs::path file = pathOf(o);
      const std::string alias = file.string() + ".alias";
      switch (target) {
        case Target::kNew:
          EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
          EXPECT_NE(testing::ReadFile(file).find(o.marker), std::string::npos);
          break;
        case Target::kRegular:
        case Target::kPlanted:
          EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
          if (o.append) {
            EXPECT_EQ(testing::ReadFile(file).rfind("old\n", 0), 0u);
            EXPECT_GT(testing::ReadFile(file).size(), 10u);
            EXPECT_TRUE(testing::ReadFile(alias) == testing::ReadFile(file));
          } else {
            EXPECT_NE(testing::ReadFile(file).find(o.marker), std::string::npos);
            EXPECT_TRUE(testing::ReadFile(alias) == "old\n") << "the second link was written through";
          }
          break;
        case Target::kLink:
          EXPECT_TRUE(fs::is_symlink(file));
          EXPECT_NE(testing::ReadFile(file.string() + ".real").find(o.append ? "old\n" : o.marker),
                    std::string::npos);
          EXPECT_GT(testing::ReadFile(file.string() + ".real").size(), 10u);
          break;
        case Target::kDevice: EXPECT_TRUE(fs::is_character_file(fs::symlink_status(file))); break;
      }
    }
    EXPECT_EQ(testing::ReadFile(victim), "victim\n");
  }
}

// A Link.json nested 100,000 deep (200 kB) is refused by `check` and `run`
// with the file and the depth, and neither leaves its scratch copy, Qt's
// folder or its lock behind.
TEST(CarelessUse, ADeeplyNestedLinkFileIsRefusedCleanly) {
  testing::BundledCopy project;
  project.Write("Link.json",
                "{\"stale_after_ms\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
  Sandbox box;
  const fs::path out = box.root() / "out";
  const Outcome checked = box.Run({"check", "--project", project.dir().string()});
  const Outcome ran = box.Run({"run", "--headless", "--link", "project", "--duration", "1s", "--project",
                               project.dir().string(), "--out", out.string()});
  for (const Outcome* o : {&checked, &ran}) {
    EXPECT_EQ(o->signal, 0);
    EXPECT_NE(o->code, 0);
    EXPECT_NE((o->out + o->err).find("Link.json"), std::string::npos) << o->out << o->err;
    EXPECT_NE((o->out + o->err).find("nested deeper than 64 levels"), std::string::npos) << o->out << o->err;
  }
  EXPECT_TRUE(Debris(box.tmp()).empty());
  EXPECT_FALSE(fs::exists(out / "mainpicture.lock"));
}

// serve: a machine's name never leads out of --out ("." and ".." are no
// names), and serve holds the output folder as run does: a second serve or a
// run there is refused while it serves.
TEST(CarelessUse, ServeKeepsToItsOwnOutputFolder) {
  Sandbox box;
  const fs::path out = box.root() / "plant" / "out";
  Write(box.root() / "plant" / "reports.log", "kept\n");
  const std::map<std::string, std::string> env = {{"Q42_PROJECT", BundledProject().string()}};
  for (const char* name : {"..", "."}) {
    SCOPED_TRACE(name);
    // The wrong line is named and not started; the good one runs.
    const fs::path machines = box.Script("machines.txt", std::string("line1\n") + name + "\n");
    const Outcome o = box.Run(
        {"serve", "--machines", machines.string(), "--http", "0", "--duration", "1s", "--out", out.string()},
        env);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.err.find("machines.txt:2: a machine's name"), std::string::npos) << o.err;
    EXPECT_EQ(testing::ReadFile(box.root() / "plant" / "reports.log"), "kept\n");
  }
  const fs::path machines = box.Script("machines.txt", "line1\n");
  const pid_t serving = box.Start(
      {"serve", "--machines", machines.string(), "--http", "0", "--duration", "700h", "--out", out.string()},
      env);
  ASSERT_TRUE(Sandbox::Appears([&] { return fs::exists(out / "mainpicture.lock"); }));
  Sandbox other;
  const Outcome run = other.Run({"run", "--headless", "--duration", "1s", "--out", out.string()}, env);
  const Outcome serve = other.Run(
      {"serve", "--machines", machines.string(), "--http", "0", "--duration", "1s", "--out", out.string()},
      env);
  for (const Outcome* o : {&run, &serve}) {
    EXPECT_EQ(o->code, 2);
    EXPECT_NE(o->err.find("(process " + std::to_string(serving)), std::string::npos) << o->err;
  }
  ::kill(serving, SIGTERM);
  EXPECT_EQ(box.Wait(serving).code, 128 + SIGTERM);
  EXPECT_FALSE(fs::exists(out / "mainpicture.lock"));
}

// Every file read from outside is bounded in size, whatever it is: /dev/zero
// as the machines file or the token file ends at once with the file and the
// limit named, an INI file of 2 MB is a problem of `check`, and a password
// file that cannot be read is said so instead of sending an empty password.
TEST(CarelessUse, FilesFromOutsideAreReadWithinABound) {
  std::string text, error;
  EXPECT_FALSE(host::ReadBounded("/dev/zero", 1000, text, error));
  EXPECT_EQ(error, "/dev/zero is larger than 1000 bytes");
  EXPECT_FALSE(host::ReadBounded("/proc/self/mem", 1000, text, error));
  EXPECT_NE(error.find("cannot read /proc/self/mem"), std::string::npos) << error;

  testing::BundledCopy project;
  project.Write("Parameter/Program.ini",
                "[Machine1]\nMainPictureStatus=3\n" + std::string(2 << 20, ';') + "\n");
  Sandbox box;
  const std::map<std::string, std::string> env = {{"Q42_PROJECT", BundledProject().string()}};
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int code;
    const char* said;
  } cases[] = {
      {{"serve", "--machines", "/dev/zero", "--http", "0", "--duration", "1s"},
       env,
       2,
       "cannot read the machines file /dev/zero: it is no regular file"},
      {{"run", "--headless", "--http", "0", "--http-token-file", "/dev/zero", "--duration", "1s"},
       env,
       2,
       "the token file: /dev/zero is larger than 4096 bytes"},
      {{"check", "--project", project.dir().string(), "--resolution", "1280", "--language", "de"},
       {},
       1,
       "Parameter\\Program.ini: larger than 1048576 bytes"},
      {{"run", "--headless", "--link", "mqtt://127.0.0.1:1/q42", "--duration", "1s"},
       {{"Q42_PROJECT", BundledProject().string()},
        {"Q42_MQTT_USERNAME", "u"},
        {"Q42_MQTT_PASSWORD_FILE", "/proc/self/mem"}},
       2,
       "Q42_MQTT_PASSWORD_FILE: cannot read /proc/self/mem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> args = c.args;
    if (args.front() != "check") args.insert(args.end(), {"--out", (box.root() / "out").string()});
    const Outcome o = box.Run(args, c.env);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_NE((o.out + o.err).find(c.said), std::string::npos) << o.out << o.err;
  }
}

// --- signals and crashes ---

// Ctrl-C and `timeout` on a long run and a long script: the run stops, says
// so, removes its scratch copy and ends with 128 + the signal's number.
TEST(CarelessUse, InterruptedRunsEndCleanly) {
  struct Case {
    const char* command;
    int signal;
    const char* said;
  } cases[] = {
      {"run", SIGINT, "stopped by SIGINT"},
      {"run", SIGTERM, "stopped by SIGTERM"},
      {"script", SIGINT, "interrupted by SIGINT"},
      {"script", SIGTERM, "interrupted by SIGTERM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.said);
    Sandbox box;
    std::vector<std::string> args = {"run",  "--headless", "--duration",
                                     "700h", "--out",      (box.root() / "out").string()};
    if (std::string(c.command) == "script") args = {"script", box.Script("long.scn", LongScript()).string()};
    const pid_t pid = box.Start(args, {{"Q42_PROJECT", BundledProject().string()}});
    ASSERT_TRUE(Sandbox::Appears([&] { return !Debris(box.tmp()).empty(); }));
    std::this_thread::sleep_for(300ms);  // into the steps
    ::kill(pid, c.signal);
    const Outcome o = box.Wait(pid);
    EXPECT_EQ(o.code, 128 + c.signal) << o.err;
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    if (std::string(c.command) == "run") {
      EXPECT_NE(o.err.find("mainpicture run: ran "), std::string::npos) << o.err;
    }
    EXPECT_TRUE(Debris(box.tmp()).empty()) << Debris(box.tmp()).front();
  }
}

// Every signal that ends run or serve ends it cleanly (the scratch copy, Qt's
// runtime folder and the lock go), SIGUSR1 without a state file is ignored
// with one line saying so, and copies a crashed serve left are removed at the
// next start.
TEST(CarelessUse, EverySignalEndsRunAndServeCleanly) {
  struct Case {
    const char* name;
    bool serve;
    bool state;
    std::vector<int> signals;  // sent in order, 300 ms apart; SIGTERM twice without a pause
    int code;
  } cases[] = {
      {"run: SIGUSR1 without --state, then SIGTERM", false, false, {SIGUSR1, SIGTERM}, 143},
      {"serve: SIGUSR1, then SIGTERM", true, false, {SIGUSR1, SIGTERM}, 143},
      {"run: SIGUSR1 with --state, then SIGINT", false, true, {SIGUSR1, SIGINT}, 130},
      {"run: two SIGTERMs at once", false, false, {SIGTERM, SIGTERM}, 143},
      {"serve: two SIGTERMs at once", true, false, {SIGTERM, SIGTERM}, 143},
  };
  // A process id nobody has any more, for the folders a crash left.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    for (const char* prefix : {"q42-serve-", "q42-runtime-", "q42-run-"})
      fs::create_directories(box.tmp() / (prefix + std::to_string(dead) + "-abcdef") / "left");
    const fs::path out = box.root() / "out", state = box.root() / "state.json";
    std::vector<std::string> args = {"run", "--headless", "--duration", "700h", "--out", out.string()};
    if (c.serve) {
      args = {"serve",  "--machines", box.Script("machines.txt", "line1\n").string(),
              "--http", "0",          "--duration",
              "700h",   "--out",      out.string()};
    }
    if (c.state) args.insert(args.end(), {"--state", state.string()});
    // Without XDG_RUNTIME_DIR: the program makes Qt's runtime folder itself.
    const pid_t pid = box.Start(args, {{"Q42_PROJECT", BundledProject().string()}, {"XDG_RUNTIME_DIR", ""}});
    ASSERT_TRUE(Sandbox::Appears([&] { return fs::exists(out / "mainpicture.lock"); }));
    std::this_thread::sleep_for(300ms);
    for (size_t i = 0; i < c.signals.size(); ++i) {
      ::kill(pid, c.signals[i]);
      if (c.signals[i] == SIGUSR1) {
        std::this_thread::sleep_for(300ms);
        if (c.state) {
          EXPECT_TRUE(Sandbox::Appears([&] { return fs::exists(state); }, 10s));
        }
      }
    }
    const Outcome o = box.Wait(pid);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.code, c.code) << o.err;
    if (c.signals.front() == SIGUSR1 && !c.state) {
      EXPECT_NE(
          o.err.find(
              "mainpicture: SIGUSR1 asks for the state document, but this run has no --state FILE: ignored"),
          std::string::npos)
          << o.err;
    }
    const std::vector<std::string> left = Debris(box.tmp());
    EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.front());
    EXPECT_FALSE(fs::exists(out / "mainpicture.lock"));
  }
}

// A command that cannot reach its next step in time (here: waiting for a
// reader of its --json FIFO) still has its scratch copy removed.
TEST(CarelessUse, AStuckRunIsEndedWithoutDebris) {
  Sandbox box;
  const fs::path fifo = box.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const pid_t pid = box.Start(
      {"script", box.Script("s.scn", "dump fifo\n").string(), "--project", box.SmallProject().string()});
  ASSERT_TRUE(Sandbox::Appears([&] { return !Debris(box.tmp()).empty(); }));
  std::this_thread::sleep_for(300ms);
  ::kill(pid, SIGTERM);
  const Outcome o = box.Wait(pid, 30s);
  EXPECT_EQ(o.code, 128 + SIGTERM) << o.err;
  EXPECT_TRUE(Debris(box.tmp()).empty());
}

// A run that crashed leaves its copy; the next start removes it, and only
// the copies of this user's processes that are gone.
TEST(CarelessUse, CopiesOfCrashedRunsAreRemovedAtTheNextStart) {
  Sandbox box;
  const pid_t pid = box.Start(
      {"script", box.Script("long.scn", LongScript()).string(), "--project", BundledProject().string()});
  ASSERT_TRUE(Sandbox::Appears([&] { return !Debris(box.tmp()).empty(); }));
  ::kill(pid, SIGKILL);
  box.Wait(pid);
  const std::vector<std::string> crashed = Debris(box.tmp());
  ASSERT_EQ(crashed.size(), 1u);

  const pid_t alive = ::getpid();
  fs::create_directories(box.tmp() /
                         ("q42-run-" + std::to_string(alive) + "-AbCdEf"));  // this process: alive
  fs::create_directories(box.tmp() / "q42-run-notapid-AbCdEf");              // no scratch name
  fs::create_directories(box.tmp() / ("q42-script-" + std::to_string(pid) + "-long-name"));
  const Outcome o = box.Run(
      {"script", box.Script("s.scn", "var x 1\n").string(), "--project", box.SmallProject().string()});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_FALSE(fs::exists(box.tmp() / crashed.front()));
  EXPECT_TRUE(fs::exists(box.tmp() / ("q42-run-" + std::to_string(alive) + "-AbCdEf")));
  EXPECT_TRUE(fs::exists(box.tmp() / "q42-run-notapid-AbCdEf"));
  EXPECT_TRUE(fs::exists(box.tmp() / ("q42-script-" + std::to_string(pid) + "-long-name")));
}

// --- displays and platforms ---

// No display to be had: a window run goes headless with one line saying why;
// --headless never needs one; nothing is left behind either way.
TEST(CarelessUse, AnUnusableDisplayFallsBackToHeadless) {
  std::string dead = ":93";
  for (int n = 93; fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++n)
    dead = ":" + std::to_string(n + 1);
  struct Case {
    const char* name;
    bool headless;
    std::map<std::string, std::string> env;
    int fallbackLines;
  } cases[] = {
      {"dead display", false, {{"DISPLAY", dead}, {"QT_QPA_PLATFORM", ""}}, 1},
      {"dead display, bad platform", false, {{"DISPLAY", dead}, {"QT_QPA_PLATFORM", "bogus"}}, 1},
      {"headless, bad platform", true, {{"DISPLAY", dead}, {"QT_QPA_PLATFORM", "bogus"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    std::map<std::string, std::string> env = c.env;
    env["XDG_RUNTIME_DIR"] = "";  // Qt then makes a runtime folder of its own: it must go too
    env["Q42_PROJECT"] = BundledProject().string();
    std::vector<std::string> args = {"run", "--duration", "1s", "--out", (box.root() / "out").string()};
    if (c.headless) args.push_back("--headless");
    const Outcome o = box.Run(args, env);
    EXPECT_EQ(o.code, 0) << o.err;
    size_t lines = 0;
    for (size_t at = o.err.find("cannot open a window"); at != std::string::npos;
         at = o.err.find("cannot open a window", at + 1))
      ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(c.fallbackLines)) << o.err;
    EXPECT_EQ(o.err.find("qt.qpa"), std::string::npos) << o.err;
    EXPECT_TRUE(fs::exists(box.root() / "out" / "last.png"));
    EXPECT_TRUE(Debris(box.tmp()).empty());
  }
}

// --- scripts and set-up commands ---

TEST(CarelessUse, OnlyARegularFileIsAScript) {
  Sandbox box;
  const fs::path fifo = box.root() / "fifo.scn";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_directories(box.root() / "folder.scn");
  for (const char* name : {"fifo.scn", "folder.scn"}) {
    SCOPED_TRACE(name);
    const Outcome o = box.Run({"script", name, "--project", box.SmallProject().string()}, {}, box.root());
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.err.find(std::string("cannot read the script ") + name + ": it is"), std::string::npos)
        << o.err;
  }
}

TEST(CarelessUse, AFolderIsNeverCopiedIntoItself) {
  struct Case {
    const char* copy;
    int code;
  } cases[] = {
      {"file-copy standard standard\\sub", 2},         {"file-copy standard standard", 2},
      {"file-copy standard standard\\deep", 2},        {"file-copy STANDARD Standard\\deep\\x", 2},
      {"file-copy standard\\deep standard\\deep2", 0},  // beside itself is fine
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copy);
    Sandbox box;
    const Outcome o = box.Run({"script", box.Script("s.scn", std::string(c.copy) + "\n").string(),
                               "--project", box.SmallProject().string()},
                              {}, {});
    EXPECT_EQ(o.code, c.code) << o.err;
    if (c.code == 2) {
      EXPECT_NE(o.err.find("into itself"), std::string::npos) << o.err;
    }
    EXPECT_TRUE(Debris(box.tmp()).empty());
  }
}

// --- one run per output folder ---

TEST(CarelessUse, ASecondRunIntoTheSameFolderIsRefused) {
  Sandbox box;
  std::string error;
  {
    FolderLock first, second;
    ASSERT_TRUE(first.Acquire(box.root(), error)) << error;
    EXPECT_FALSE(second.Acquire(box.root(), error));
    EXPECT_NE(error.find("in use by another run (process " + std::to_string(::getpid())), std::string::npos)
        << error;
  }
  EXPECT_FALSE(fs::exists(box.root() / "mainpicture.lock"));

  const std::string out = (box.root() / "out").string();
  const std::map<std::string, std::string> env = {{"Q42_PROJECT", BundledProject().string()}};
  const pid_t pid = box.Start({"run", "--headless", "--duration", "700h", "--out", out}, env);
  ASSERT_TRUE(Sandbox::Appears([&] { return fs::exists(fs::path(out) / "mainpicture.lock"); }));
  Sandbox other;
  const Outcome refused = other.Run({"run", "--headless", "--duration", "1s", "--out", out}, env);
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("in use by another run (process " + std::to_string(pid)), std::string::npos)
      << refused.err;
  ::kill(pid, SIGTERM);
  EXPECT_EQ(box.Wait(pid).code, 128 + SIGTERM);
  EXPECT_FALSE(fs::exists(fs::path(out) / "mainpicture.lock"));
  // Every line of the first run's log is whole.
  std::ifstream log(fs::path(out) / "reports.log");
  for (std::string line; std::getline(log, line);) EXPECT_TRUE(!line.empty() && line.front() == '{') << line;
}

}  // namespace
}  // namespace q42::app
#endif  // Q42_MAINPICTURE
