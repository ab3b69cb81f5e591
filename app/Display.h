// Where a run paints: a window on the display, or offscreen. A display that
// cannot be reached is no reason to abort: the run goes headless and says why.
#pragma once

#include <string>

namespace q42::app {

// Makes the Qt application of a run. `window` false: always the offscreen
// platform, whatever $QT_QPA_PLATFORM says. `window` true: the display's
// platform, or offscreen when none of those can be used; then false with
// `why` saying what Qt reported. True when a window can be shown.
bool StartGui(bool window, std::string& why);

}  // namespace q42::app
