// `mainpicture run`: the main picture live on a scratch copy of a project,
// driven by the built-in machine simulator, in a window or headless with PNG
// snapshots.
#pragma once

namespace CLI {
class App;
}

namespace q42::app {

// mainpicture run [--headless] [--snapshot-every S] [--out DIR] [--duration D] ...
void AddRunCommand(CLI::App& app);

}  // namespace q42::app
