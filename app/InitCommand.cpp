/*
 * Makes a new project by copying an existing one, as the init subcommand. The callback runs
 * RunInit, which picks the source and reports; InitProject checks source and target before
 * anything is made, then has a Copier walk the tree. Failures travel as exceptions: InitProject
 * clears what was copied and rethrows, and RunInit turns them into a message and status 2.
 */
#include "app/InitCommand.h"

#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "app/AtomicFile.h"
#include "app/Commands.h"

namespace q42::app {

namespace fs = std::filesystem;

namespace {

// Bounds on what is taken for a project: a panel's project is some megabytes.
constexpr int kMaxDepth = 32;
constexpr size_t kMaxEntries = 20'000;
// 64 MiB, or 67,108,864 bytes. The limits are inclusive: a file of exactly this size is still
// copied.
constexpr uintmax_t kMaxFileBytes = 64u << 20;
constexpr uintmax_t kMaxTotalBytes = 1u << 30;

[[noreturn]] void Refuse(const std::string& why) {
  throw std::runtime_error(why);
}

// Compares whole path components, not text: /a/b holds /a/b/c and itself, but not /a/bc. Both
// paths must be absolute and free of dots, since nothing is resolved here.
bool Inside(const fs::path& p, const fs::path& root) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

// Serves one copy: the entry and byte counts run on through the recursion, so their limits apply
// to the whole tree and not to each folder. The root must be canonical, because canonical paths
// are compared with it.
class Copier {
 public:
  Copier(const fs::path& root) : root_(root) {}

  void Tree(const fs::path& from, const fs::path& to, int depth) {
    if (depth > kMaxDepth) Refuse(from.string() + ": folders nested too deep");
    std::error_code ec;
    // For a folder that already exists create_directory returns false without an error, so the
    // user's empty folder is accepted, and counted like a new one.
    if (!fs::create_directory(to, ec) && ec) Refuse("cannot make " + to.string() + ": " + ec.message());
    ++result.folders;
    fs::directory_iterator it(from, ec), end;
    if (ec) Refuse("cannot read " + from.string() + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
      if (ec) Refuse("cannot read " + from.string() + ": " + ec.message());
      if (++entries_ > kMaxEntries)
        Refuse(root_.string() + ": more than " + std::to_string(kMaxEntries) + " entries");
      const fs::path source = it->path();
      // The copy keeps the name of the entry, even where a link's target is called something else.
      const fs::path target = to / source.filename();
      // What a link leads to, which must stay inside the project.
      const fs::path real = fs::canonical(source, ec);
      if (ec) Refuse(source.string() + ": a link that leads nowhere");
      if (!Inside(real, root_)) Refuse(source.string() + ": leads outside the project " + root_.string());
      const fs::file_status status = fs::status(real, ec);
      if (fs::is_directory(status)) {
        // As real is already known to lie inside root_, this holds for a link to the project
        // folder itself. A link to a folder further down that contains the link is followed until
        // the depth or another limit refuses it.
        if (fs::is_symlink(it->symlink_status(ec)) && Inside(root_, real))
          Refuse(source.string() + ": a link to a folder around it");
        Tree(real, target, depth + 1);
      } else if (fs::is_regular_file(status)) {
        File(real, target);
      } else {
        Refuse(source.string() + " is no folder or file; a project holds only those");
      }
    }
  }

  InitResult result;

 private:
  // Checks the size before reading, as the whole content is held in memory.
  void File(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(from, ec);
    if (ec) Refuse("cannot read " + from.string() + ": " + ec.message());
    if (size > kMaxFileBytes)
      Refuse(from.string() + ": larger than " + std::to_string(kMaxFileBytes) + " bytes");
    // Cannot overflow: a single size is at most 64 MiB here, and the sum is checked after each
    // addition.
    total_ += size;
    if (total_ > kMaxTotalBytes)
      Refuse(root_.string() + ": larger than " + std::to_string(kMaxTotalBytes) + " bytes");
    std::ifstream in(from, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Catches a file that could not be opened; without this it would be copied as an empty one.
    if (!in && !in.eof()) Refuse("cannot read " + from.string());
    WriteFileAtomically(to, content);
    ++result.files;
  }

  fs::path root_;
  size_t entries_ = 0;
  uintmax_t total_ = 0;
};

struct InitOptions {
  std::string dir;
  std::string from;
};

int RunInit(const InitOptions& o) {
  const fs::path from = o.from.empty() ? DefaultProject() : fs::path(o.from);
  if (from.empty()) {
    std::cerr << "mainpicture init: no project to start from: give --from PROJECT or set Q42_PROJECT\n";
    return 2;
  }
  try {
    const InitResult r = InitProject(from, o.dir);
    std::error_code ec;
    // Missing pictures only bring a note: the copy stands and the status stays 0.
    if (!fs::exists(fs::path(o.dir) / "standard", ec) && !fs::exists(fs::path(o.dir) / "Standard", ec))
      std::cerr << "mainpicture init: " << from.string()
                << " has no pictures (the sources of the bundled project have none: the build draws them); "
                   "mainpicture check lists what is missing\n";
    std::cout << "mainpicture init: " << o.dir << ": a new project from " << from.string() << " (" << r.files
              << " files)\n"
              << "  mainpicture check --project " << o.dir << "    # what would break the panel\n"
              << "  mainpicture run --project " << o.dir
              << "      # the picture with the built-in simulator\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "mainpicture init: " << e.what() << '\n';
    return 2;
  }
}

}  // namespace

InitResult InitProject(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) Refuse("no project folder " + from.string());
  const fs::path root = fs::canonical(from, ec);
  if (ec) Refuse("cannot read " + from.string() + ": " + ec.message());
  if (!fs::exists(root / "Project.json", ec))
    Refuse(from.string() + " is no HMI project: it has no Project.json");
  // Looks at the link itself, so a target that is a link, even a dangling one, is refused and not
  // written through.
  const fs::file_status target = fs::symlink_status(to, ec);
  bool made = true;
  if (fs::exists(target)) {
    if (!fs::is_directory(target)) Refuse(to.string() + " exists and is no folder");
    if (!fs::is_empty(to, ec))
      Refuse(to.string() + " is not empty; init makes a new project in a new or empty folder");
    made = false;
  }
  // The target may not exist yet, so its path is normalised as text: /p/x/../new becomes /p/new. A
  // target inside the project would turn up in the walk as a source.
  const fs::path absolute = fs::absolute(to, ec).lexically_normal();
  if (Inside(absolute, root)) Refuse(to.string() + " is inside the project it would copy");
  Copier copier(root);
  try {
    copier.Tree(root, to, 0);
  } catch (...) {
    // Tells whose folder it is: one that was missing before goes entirely, while one that was
    // there stays and is emptied, as it was found.
    if (made) {
      fs::remove_all(to, ec);
    } else {  // the folder was the user's: only what went into it goes
      for (const auto& entry : fs::directory_iterator(to, ec)) fs::remove_all(entry.path(), ec);
    }
    throw;
  }
  return copier.result;
}

void AddInitCommand(CLI::App& app) {
  // CLI11 fills the options during parsing, after this function has returned. The callback's copy
  // of the pointer keeps them alive until then.
  auto o = std::make_shared<InitOptions>();
  CLI::App* sub = app.add_subcommand(
      "init",
      "Make a new HMI project to start from: a whole copy of the bundled project (Project.json, the INI "
      "files, "
      "the texts in de, en and ar, every picture, the link file), which check passes and run shows at once.");
  sub->add_option("DIR", o->dir, "The new project's folder: it must not exist, or be empty")
      ->required()
      ->type_name("DIR");
  sub->add_option(
         "--from", o->from,
         "The project to copy. Default: $Q42_PROJECT, else <executable>/../share/q42/project, else the "
         "project of the build tree")
      ->type_name("PROJECT");
  sub->footer("Exit status: 0 the project is made, 2 it could not be (nothing is left behind).");
  sub->callback([o] {
    const int code = RunInit(*o);
    // Carries the exit status out of CLI11's parse; RunInit has already printed the reason.
    if (code != 0) throw CLI::RuntimeError(code);
  });
}

}  // namespace q42::app
