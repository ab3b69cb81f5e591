// mainpicture: runs the Q42 main picture on the host runtime.
#include <CLI/CLI.hpp>
#include <exception>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include "app/AlarmsCommand.h"
#include "app/Commands.h"
#include "app/OptionChecks.h"
#include "app/RunCommand.h"

#ifndef Q42_VERSION
#define Q42_VERSION "unknown"
#endif

namespace {

// The subcommand the parse reached ("mainpicture run"), for naming it in an error.
std::string CommandName(const CLI::App& app) {
  std::string name = "mainpicture";
  for (const CLI::App* sub : app.get_subcommands()) name += " " + sub->get_name();
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "The Q42 main picture on the host runtime: the live picture with a machine simulator, and scenario "
      "scripts against an HMI project.",
      "mainpicture"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "mainpicture " Q42_VERSION, "Print the version and exit");
  app.footer("Exit status: 0 success, 1 an expectation failed, 2 a usage or script error.");

  // One registration call per subcommand (declared in app/Commands.h).
  q42::app::AddScriptCommand(app);
  q42::app::AddRunCommand(app);
  q42::app::AddServeCommand(app);
  q42::app::AddSimulateCommand(app);
  q42::app::AddCheckCommand(app);
  q42::app::AddInitCommand(app);
  q42::app::AddAlarmsCommand(app);
  q42::app::AddUserCommand(app);
  q42::app::AddAuditCommand(app);

  // A word that names no subcommand is named in the error, not taken for a missing one.
  const std::function<bool(const CLI::App*)> every = [](const CLI::App*) { return true; };
  const auto known = [&](const std::string& word) {
    for (const CLI::App* sub : std::as_const(app).get_subcommands(every))
      if (sub->get_name() == word) return true;
    return false;
  };
  if (argc == 1 || (argv[1][0] != '-' && !known(argv[1]))) {
    std::vector<std::string> names;
    for (const CLI::App* sub : std::as_const(app).get_subcommands(every)) names.push_back(sub->get_name());
    const std::string meant = argc == 1 ? std::string() : q42::app::Nearest(argv[1], names);
    std::cerr << "mainpicture: "
              << (argc == 1 ? std::string("a subcommand is required")
                            : "unknown subcommand '" + std::string(argv[1]) + "'" +
                                  (meant.empty() ? "" : " (did you mean '" + meant + "'?)"))
              << " (the subcommands are";
    const char* sep = " ";
    for (const CLI::App* sub : std::as_const(app).get_subcommands(every)) {
      std::cerr << sep << sub->get_name();
      sep = ", ";
    }
    std::cerr << ")\nRun mainpicture --help for more information.\n";
    return 2;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::RuntimeError& e) {
    return e.get_exit_code();  // a subcommand ran and said how it ended
  } catch (const CLI::ExtrasError& e) {
    // CLI11 lists what was left over; an option gets its own words.
    const std::string name = CommandName(app);
    std::string what = e.what();
    const std::string prefix = "The following argument was not expected: ";
    const std::string prefixes = "The following arguments were not expected: ";
    std::string arg;
    if (what.rfind(prefix, 0) == 0) arg = what.substr(prefix.size());
    if (what.rfind(prefixes, 0) == 0) {
      // Several left over ("3 --layot"): the option among them is what went wrong.
      std::istringstream words(what.substr(prefixes.size()));
      for (std::string w; words >> w;)
        if (w.rfind("-", 0) == 0 && arg.empty()) arg = w;
    }
    if (!arg.empty()) {
      what = (arg.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + arg;
      if (arg.rfind("--", 0) == 0) {
        // The nearest option of the subcommand the parse reached, as it would be typed.
        const CLI::App* command = &app;
        while (!command->get_subcommands().empty()) command = command->get_subcommands().front();
        std::vector<std::string> options;
        for (const CLI::Option* o : command->get_options())
          for (const std::string& name : o->get_lnames()) options.push_back("--" + name);
        const std::string word = arg.substr(0, arg.find('='));
        if (const std::string meant = q42::app::Nearest(word, options); !meant.empty())
          what += " (did you mean " + meant + "?)";
      }
    }
    std::cerr << name << ": " << what << "\nRun " << name << " --help for more information.\n";
    return 2;
  } catch (const CLI::ParseError& e) {
    const std::string name = CommandName(app);
    std::cerr << name << ": " << q42::app::ValidationText(e.what()) << "\nRun " << name
              << " --help for more information.\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "mainpicture: " << e.what() << '\n';
    return 2;
  }
  return 0;
}
