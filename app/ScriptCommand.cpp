// `mainpicture script`: parse the whole script, copy the project to a scratch
// folder, run, and write the state document when asked.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

#include "app/AtomicFile.h"
#include "app/Commands.h"
#include "app/Interrupt.h"
#include "app/ScratchFolder.h"
#include "app/Script.h"
#include "app/ScriptRunner.h"
#include "view/Renderer.h"

namespace q42::app {

namespace fs = std::filesystem;

namespace {

// An empty string means the option was not given: no project sends RunScript to DefaultProject, no
// json means no state document is written.
struct ScriptOptions {
  std::string file;
  std::string project;
  std::string json;
  bool quiet = false;
};

// Opening the iterator is the real test: a folder can be a directory and still refuse to be
// listed. No entry is needed, so an empty folder passes, and the error_code overloads turn
// failures into false instead of exceptions.
bool ReadableFolder(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  fs::directory_iterator it(dir, ec);
  return !ec;
}

int RunScript(const ScriptOptions& o) {
  // Scripts never open a window, whatever platform the environment names.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  CatchInterrupts();

  // Checked before opening: opening a FIFO would wait for a writer for ever.
  std::error_code ec;
  // Follows links, so a link to a regular file passes. When the call itself fails, the status is
  // no regular file either, so the one test below covers both cases and ec picks the message.
  const fs::file_status status = fs::status(o.file, ec);
  if (!fs::is_regular_file(status)) {
    std::cerr << "mainpicture: cannot read the script " << o.file << ": "
              << (ec                         ? ec.message()
                  : fs::is_directory(status) ? std::string("it is a folder")
                                             : std::string("it is not a regular file"))
              << '\n';
    return 2;
  }
  std::ifstream in(o.file, std::ios::binary);
  if (!in) {
    std::cerr << "mainpicture: cannot read the script " << o.file << '\n';
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    std::cerr << "mainpicture: cannot read the script " << o.file << '\n';
    return 2;
  }

  // Parsed before the project is even looked up, so a script with errors costs no copy. The
  // message already names file and line, hence no program name in front.
  Script script;
  try {
    script = ParseScript(text.str(), o.file);
  } catch (const ScriptError& e) {
    std::cerr << e.what() << '\n';
    return 2;
  }

  const fs::path project = o.project.empty() ? DefaultProject() : fs::path(o.project);
  if (project.empty()) {
    std::cerr << "mainpicture: no project folder: give --project DIR or set Q42_PROJECT\n";
    return 2;
  }
  if (!ReadableFolder(project)) {
    std::cerr << "mainpicture: cannot read the project folder " << project.string() << '\n';
    return 2;
  }

  try {
    // Declared ahead of the runner, so it is destroyed after it: the runner works on the copy
    // until its own end.
    ScratchFolder scratch("q42-script");
    fs::path copy;
    if (std::string error; !scratch.CopyProject(project, copy, error)) {
      std::cerr << "mainpicture: " << error << '\n';
      return 2;
    }

    ScriptRunner runner(script, copy, std::cout, std::cerr);
    const int code = runner.Run();
    const int held = runner.expectsHeld(), failed = runner.expectsFailed();
    // On standard error, so that a `dump` to standard output stays plain JSON.
    if (code == 0 && !o.quiet) std::cerr << held << (held == 1 ? " expect held\n" : " expects held\n");
    // One held and one failed gives "1 of 2 expects failed"; a lone failure gives "1 of 1 expect
    // failed".
    if (code == 1)
      std::cerr << failed << " of " << held + failed << (held + failed == 1 ? " expect" : " expects")
                << " failed\n";
    // A failed expect still leaves a complete run, so its document is written too; after a script
    // error or a signal it is not. An exception from here changes the exit status to 2, even when
    // every expect held.
    if ((code == 0 || code == 1) && !o.json.empty()) {
      WriteOutputFile(o.json,
                      runner.Document().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    }
    return code;
  } catch (const std::exception& e) {
    std::cerr << "mainpicture: " << e.what() << '\n';
    return 2;
  }
}

}  // namespace

// The first choice that applies wins. A Q42_PROJECT that is set but empty counts as unset; one
// that names a bad folder is returned all the same, and ReadableFolder then reports it.
fs::path DefaultProject() {
  if (const char* env = std::getenv("Q42_PROJECT"); env && *env) return env;
  std::error_code ec;
  // The link leads to the real executable, so a start through a symbolic link still finds the
  // installed tree: /opt/q42/bin/mainpicture gives /opt/q42/share/q42/project.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = exe.parent_path() / ".." / "share" / "q42" / "project";
    if (fs::is_directory(installed, ec)) return installed.lexically_normal();
  }
#ifdef Q42_BUILD_PROJECT_DIR
  return Q42_BUILD_PROJECT_DIR;
#else
  return {};
#endif
}

void AddScriptCommand(CLI::App& app) {
  // CLI11 fills these fields through references after this function has returned. The callback's
  // copy of the pointer keeps them alive until then.
  auto options = std::make_shared<ScriptOptions>();
  CLI::App* sub = app.add_subcommand(
      "script",
      "Run a scenario script against an HMI project on simulated time. The whole script is checked "
      "first; the run works on a scratch copy of the project, so the original is never changed.");
  sub->add_option("FILE", options->file, "The scenario script (.scn) to run")->required()->type_name("");
  sub->add_option("--project", options->project,
                  "The HMI project folder. Default: $Q42_PROJECT, else <executable>/../share/q42/project, "
                  "else the project of the build tree")
      ->type_name("DIR");
  sub->add_option("--json", options->json,
                  "Write the final state document to this file (whole, at the end; not after a script error)")
      ->type_name("FILE");
  sub->add_flag("--quiet,-q", options->quiet, "Nothing on success: no \"N expects held\" line");
  sub->footer(
      "Exit status: 0 every expect held, 1 an expect failed (each is printed as FILE:LINE), 2 a script or "
      "usage error (FILE:LINE: expected ..., found ...), a missing project or script; 130 or 143 stopped by "
      "SIGINT or SIGTERM (nothing is left behind).");
  sub->callback([options] {
    const int code = RunScript(*options);
    // Has to come before the throw, which would otherwise skip it for every non-zero status.
    view::ReleaseGuiApplication();  // a snapshot may have made one; Qt's fonts go with it
    // A callback returns nothing, so the exit status travels as an exception; zero simply returns.
    if (code != 0) throw CLI::RuntimeError(code);
  });
}

}  // namespace q42::app
