// `mainpicture check`: lists what is wrong with an HMI project, like a
// compiler lists errors, before the project reaches the machine.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "app/AtomicFile.h"
#include "app/Commands.h"
#include "app/OptionChecks.h"
#include "check/Check.h"
#include "check/Reference.h"
#include "platform/Fault.h"
#include "view/Renderer.h"

namespace q42::app {

namespace {

// Here "all" means no restriction: RunCheck then leaves the matching list in the check's options
// empty.
struct CheckCommandOptions {
  std::string project;
  std::string resolution = "all";
  std::string language = "all";
  std::string format = "text";
  std::string machines;
  std::string reference;
  bool quiet = false;
};

// Returns the exit code: 0 without problems, 1 with at least one, 2 when the check could not run.
// Findings go to stdout and everything else to stderr, so JSON output can be piped on undisturbed.
int RunCheck(const CheckCommandOptions& o) {
  check::CheckOptions options;
  options.project = o.project.empty() ? DefaultProject() : std::filesystem::path(o.project);
  if (options.project.empty()) {
    std::cerr << "mainpicture check: no project folder: give --project DIR or set Q42_PROJECT\n";
    return 2;
  }
  // std::stoi meets only digits here, because the option's own check lets through nothing but all,
  // 1280, 1024 and 800. "1024" puts the single number 1024 in the list.
  if (o.resolution != "all") options.resolutions.push_back(std::stoi(o.resolution));
  if (o.language != "all") options.languages.push_back(o.language);

  check::Findings findings;
  try {
    view::EnsureGuiApplication();  // text is measured in the picture's fonts
    // Qt's fonts leak when its application outlives main; nothing of Qt is left once the check is done.
    struct GuiRelease {
      // A destructor does this so that the release happens on each way out of the try block: the
      // early return after the reference, the normal end, and an exception, where it runs before
      // the handler prints.
      ~GuiRelease() { view::ReleaseGuiApplication(); }
    } release;
    if (!o.reference.empty()) {
      // The reference is of the project as it is: its problems are for the check itself.
      check::Findings ignored;
      WriteOutputFile(o.reference, check::Reference(check::ReadProject(options, ignored)));
      if (o.reference != "-") std::cerr << "mainpicture check: wrote the reference " << o.reference << '\n';
      return 0;
    }
    // The order matters: this assignment replaces whatever `findings` held, so the machines file
    // has to be checked after it. Its findings are then sorted and counted along with the
    // project's.
    findings = check::CheckProject(options);
    if (!o.machines.empty()) check::CheckMachinesFile(o.machines, o.machines, findings);
  } catch (const check::CheckError& e) {
    std::cerr << "mainpicture check: " << e.what() << '\n';
    return 2;
  } catch (const Fault& f) {
    std::cerr << "mainpicture check: " << f.description << '\n';
    return 2;
  } catch (const std::runtime_error& e) {  // the reference could not be written
    std::cerr << "mainpicture check: " << e.what() << '\n';
    return 2;
  }
  const std::vector<check::Finding> sorted = findings.Sorted();
  if (o.format == "json") {
    std::cout << check::FormatJson(sorted);
  } else {
    for (const check::Finding& f : sorted) std::cout << check::FormatText(f) << '\n';
  }
  // Notes are counted for the summary only; the exit code depends on problems alone.
  const size_t problems = findings.problems(), notes = findings.notes();
  // The sources of the bundled project have no pictures: the build draws them.
  std::error_code ec;
  // Both spellings are tried, since a file system may tell upper from lower case. The error code
  // keeps an unreadable folder from throwing here, outside the try block. The hint is an addition
  // to the findings and doesn't change the exit code.
  if (problems > 0 && !std::filesystem::exists(options.project / "standard", ec) &&
      !std::filesystem::exists(options.project / "Standard", ec))
    std::cerr << "mainpicture check: the project has no pictures; if it is projects/q42-sources, that holds "
                 "only the "
                 "sources of the bundled project, whose pictures the build draws: start from mainpicture "
                 "init DIR\n";
  // Only the summary is dropped; the findings, the hint above and the exit code stay as they are.
  if (o.quiet) return problems == 0 ? 0 : 1;
  // Singular and plural are chosen separately for each count, as in "1 problem, 2 notes".
  std::cerr << "mainpicture check: " << options.project.string() << ": " << problems
            << (problems == 1 ? " problem, " : " problems, ") << notes
            << (notes == 1 ? " note\n" : " notes\n");
  return problems == 0 ? 0 : 1;
}

}  // namespace

void AddCheckCommand(CLI::App& app) {
  // Shared with the callback below, so the fields the options write to are still there when the
  // callback reads them.
  auto o = std::make_shared<CheckCommandOptions>();
  CLI::App* sub = app.add_subcommand(
      "check",
      "Check an HMI project before it reaches the machine: the INI settings the control reads (and names it "
      "does not read, with the nearest one it does), every picture it or the footer can ask for, the texts "
      "in "
      "every language and whether they fit, the variables of Project.json and whether their types hold what "
      "the control takes, the link file (everything a run would refuse, and the variables it does not feed). "
      "Lists each problem as FILE:LINE: what is wrong, sorted; notes say what is legal and behaves as "
      "written. "
      "The project is only read.");
  sub->add_option("--project", o->project,
                  "The HMI project folder. Default: $Q42_PROJECT, else <executable>/../share/q42/project, "
                  "else the project of the build tree")
      ->type_name("DIR");
  // Kept as text because "all" is a legal value; RunCheck turns the others into a number.
  sub->add_option("--resolution", o->resolution,
                  "The panel width to check: 1280, 1024, 800 or all. Default: all")
      ->type_name("WIDTH")
      ->check(OneOf({"all", "1280", "1024", "800"}));
  // Unlike the width, the code is not compared with a fixed list here, since the languages depend
  // on the project's files.
  sub->add_option("--language", o->language,
                  "The language to check (a file Languages/CODE.txt), or all. Default: all")
      ->type_name("CODE");
  sub->add_option("--machines", o->machines,
                  "Also check a machines file of serve (every line serve would not start, with its line)")
      ->type_name("FILE");
  // With this option RunCheck returns before any checking, so --machines, --format and --quiet
  // have no effect.
  sub->add_option(
         "--reference", o->reference,
         "Instead of checking, write the reference of the project's variables (Markdown) to FILE, - for "
         "standard output: every variable the control uses, what it drives, its unit, topic and register; "
         "the warning words bit by bit; the footer keys; the INI settings")
      ->type_name("FILE");
  sub->add_option("--format", o->format, "text: one finding a line; json: one document. Default: text")
      ->type_name("FORMAT")
      ->check(OneOf({"text", "json"}));
  sub->add_flag("--quiet,-q", o->quiet, "No summary line: only the findings");
  sub->footer("Exit status: 0 no problems (notes allowed), 1 problems found, 2 the check could not run.");
  sub->callback([o] {
    const int code = RunCheck(*o);
    // Thrown because a callback can't return a code; 0 simply returns.
    if (code != 0) throw CLI::RuntimeError(code);
  });
}

}  // namespace q42::app
