// Showing the picture: background, the mark the status cycle waits for, footer keys.
#include "control/MainPicture.h"
#include "services/MService.h"
#include "services/Pictures.h"

namespace q42 {

void MainPicture::UserControl_Show() noexcept {
  Procedure p(module_, "UserControl_Show");
  Module& m = module_;

  // 1-2
  p.Step([&] { self_.SetPicture(HoleBild(m, OcxName + "\\" + OcxName + ".bmp")); });
  BildGezeigt = true;

  // 3: keys 1 to 11 for the machine selected at start-up. Show never makes a
  // key inactive or clears its picture; keys 1 and 2 follow the header events.
  const std::string ini = OcxName + "\\" + OcxName + ".ini";
  const std::string section = "Machine" + std::to_string(StartMaschine);
  const int16_t base = static_cast<int16_t>(1000 + 100 * StartMaschine);
  for (int k = 1; k <= 11; ++k) {
    const uint8_t key = static_cast<uint8_t>(k);
    const std::string entry = "F" + std::to_string(k);
    if (k <= 10) {
      if (p.Test([&] { return LoadIniBoolean(m, section, entry, ini, true, false); })) {
        if (k != 1 && k != 2) p.Step([&] { Fußzeile->SetKeyActive(key, true); });
        if (k != 4)
          p.Step([&] { Fußzeile->SetKeyPicture(key, LoadIniString(m, "Footer", entry, ini, true, false)); });
      }
      p.Step([&] { Fußzeile->SetKeyScreen(key, static_cast<int16_t>(base + k)); });
    } else if (p.Test([&] { return LoadIniBoolean(m, section, entry, ini, true, false); })) {
      p.Step([&] { Fußzeile->SetKeyPicture(key, LoadIniString(m, "Footer", entry, ini, true, false)); });
      p.Step([&] { Fußzeile->SetKeyActive(key, true); });
      p.Step([&] { Fußzeile->SetKeyScreen(key, static_cast<int16_t>(base + k)); });
    } else if (MitNavi && !LinienDisplay) {
      p.Step([&] { Fußzeile->SetKeyPicture(key, "Navigator\\Navigator_" + m.AufloesungText + ".gif"); });
      p.Step([&] { Fußzeile->SetKeyScreen(key, 1131); });
      p.Step([&] { Fußzeile->SetKeyActive(key, true); });
    }
  }

  // 4
  p.Step([&] { Fußzeile->SetKeyScreen(1, 10000); });
  p.Step([&] { Fußzeile->SetKeyScreen(6, 10000); });
}

}  // namespace q42
