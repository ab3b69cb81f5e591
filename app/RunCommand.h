// `mainpicture run`: the main picture live on a scratch copy of a project,
// driven by the built-in machine simulator, in a window or headless with PNG
// snapshots.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace q42::app {

// mainpicture run [--headless] [--snapshot-every SECONDS] [--out DIR] [--duration DURATION] ...
void AddRunCommand(CLI::App& app);

// The picture configuration word `word` with its layout bits (2, 4, 8) set for
// layout 1 to 4 as operators name them (L1 to L4); the other bits (labels,
// tear tape) stay as they are.
int StatusWordWithLayout(int word, int layout);

// Why `text` is no interval for --snapshot-every (seconds of simulated time, a
// multiple of the 100 ms step, at most 31 days), or empty when it is one.
std::string SnapshotEveryError(const std::string& text);

}  // namespace q42::app
