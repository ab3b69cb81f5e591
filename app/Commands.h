// The subcommands of `mainpicture`, each added to the command line by one call.
#pragma once

#include <filesystem>

namespace CLI {
class App;
}

namespace q42::app {

// mainpicture script FILE [--project DIR] [--json OUT]
void AddScriptCommand(CLI::App& app);

// mainpicture serve --machines FILE [--http [ADDR:]PORT] ...
void AddServeCommand(CLI::App& app);
// mainpicture simulate [--link URL]... [--serve-modbus ADDRESS:PORT] [--seed N] [--duration D]
void AddSimulateCommand(CLI::App& app);

// mainpicture check [--project DIR] [--resolution R|all] [--language L|all] [--format text|json]
void AddCheckCommand(CLI::App& app);

// mainpicture init DIR [--from PROJECT]
void AddInitCommand(CLI::App& app);

// Further subcommands follow the same pattern: void AddRunCommand(CLI::App& app);

// The project folder scripts run on when --project is not given: Q42_PROJECT,
// then <executable>/../share/q42/project, then the build tree's project.
// Empty when there is none.
std::filesystem::path DefaultProject();

}  // namespace q42::app
