// Resize and teardown.
#include "control/MainPicture.h"
#include "services/Geometry.h"

namespace q42 {

void MainPicture::UserControl_Resize() noexcept {
  Procedure p(module_, "UserControl_Resize");
  Module& m = module_;
  // Whatever extent the host proposed, the control keeps the one of its panel.
  HoleAufloesung(m, 1280);
  p.Step([&] { self_.SetHeight(15360.0f * m.FaktorY); });
  p.Step([&] { self_.SetWidth(19200.0f * m.FaktorX); });
}

void MainPicture::UserControl_Terminate() noexcept {
  {
    Procedure p(module_, "UserControl_Terminate");
    // First, so no status cycle runs during or after teardown.
    p.Step([&] { Timer->SetEnabled(false); });
  }
  // From here on failures are ignored: the reporter is what would report them.
  Module& m = module_;
  if (m.MeldungsZaehler > 0) {
    try {
      if (m.reporter) m.reporter->CloseMe();
    } catch (...) {
    }
    m.reporter.reset();
  }
}

}  // namespace q42
