// The brand-change countdown, the last step of every status cycle.
#include "control/MainPicture.h"

namespace q42 {

void MainPicture::MarkenwechselCountdown(Procedure& p) {
  Module& m = module_;
  for (int i = 1; i <= MaschinenAnzahl; ++i) {
    int32_t schwelle = 0, ist = 0, soll = 0, rest = 0;
    // 1-2: a threshold of 0 leaves the machine's display as it is.
    p.Step([&] { schwelle = CLng(ReadVar(m, "parameter<.markenwechcountdown_" + std::to_string(i) + ">")); });
    if (schwelle == 0) continue;
    // 3
    p.Step([&] {
      const std::string& M = MaschinenBez(i);
      ist = CLng(ReadVar(m, "Ch1." + M + "_T_zyk_mw_rd<.m" + M + "_plc_bm_pp>"));
    });
    p.Step([&] {
      const std::string& M = MaschinenBez(i);
      soll = CLng(ReadVar(m, "Ch1." + M + "_T_zyk_mw_wr<.m" + M + "_host_bm_sv>"));
    });
    p.Step([&] { rest = SubLng(soll, ist); });
    // 4: -T < remainder < T while a brand change is set.
    const bool aktiv = p.Test([&] {
      return rest < schwelle && schwelle != 0 && soll != 0 && rest > SubLng(0, schwelle);
    });
    if (aktiv) {
      // 5
      if (p.Test([&] { return !CountdownSymbol(i)->Visible(); })) {
        p.Step([&] { CountdownSymbol(i)->SetVisible(true); });
        p.Step([&] { Countdown(i)->SetVisible(true); });
      }
      if (p.Test([&] { return CDbl(Variant::Text(Countdown(i)->Caption())) != rest; }))
        p.Step([&] { Countdown(i)->SetCaption(std::to_string(rest)); });
    } else if (p.Test([&] { return CountdownSymbol(i)->Visible(); })) {
      // 6: the label's text is kept.
      p.Step([&] { CountdownSymbol(i)->SetVisible(false); });
      p.Step([&] { Countdown(i)->SetVisible(false); });
    }
  }
}

}  // namespace q42
