// mainpicture: runs the Q42 main picture on the host runtime.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "app/Commands.h"
#include "app/RunCommand.h"

int main(int argc, char** argv) {
  CLI::App app{"The Q42 main picture on the host runtime: the live picture with a machine simulator, and scenario scripts against an HMI project.",
               "mainpicture"};
  app.require_subcommand(1);
  app.footer("Exit status: 0 success, 1 an expectation failed, 2 a usage or script error.");

  // One registration call per subcommand (declared in app/Commands.h).
  q42::app::AddScriptCommand(app);
  q42::app::AddRunCommand(app);
  q42::app::AddServeCommand(app);
  q42::app::AddSimulateCommand(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);  // prints help, or the usage error
    if (e.get_name() == "RuntimeError" || code == 0) return code;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "mainpicture: " << e.what() << '\n';
    return 2;
  }
  return 0;
}
