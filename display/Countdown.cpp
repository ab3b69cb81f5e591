// The brand-change countdown, the last step of every status cycle.
#include <charconv>
#include <string_view>

#include "control/MainPicture.h"

namespace q42 {

void MainPicture::MarkenwechselCountdown(Procedure& p) {
  Module& m = module_;
  // Per-machine values for five machines: a sixth fails at every step that uses them.
  FixedArray<int32_t, 1, 5> schwelle, ist, soll, rest;
  for (int i = 1; i <= MaschinenAnzahl; ++i) {
    // 1-2: a threshold of 0 leaves the machine's display as it is.
    p.Step([&] {
      if (i > 5) {  // a sixth machine: no kept name, and no place for its value (9)
        schwelle(i) = CLng(ReadVar(m, "parameter<.markenwechcountdown_" + std::to_string(i) + ">"));
        return;
      }
      std::string& name = namen_(i).schwelle;
      if (name.empty()) name = "parameter<.markenwechcountdown_" + std::to_string(i) + ">";
      schwelle(i) = CLng(ReadVar(m, name));
    });
    if (p.Test([&] { return schwelle(i) == 0; })) continue;
    // 3
    p.Step([&] {
      const std::string& M = MaschinenBez(i);
      ist(i) = CLng(ReadVar(m, namen_(i).Fuer(M, 0).ist));
    });
    p.Step([&] {
      const std::string& M = MaschinenBez(i);
      soll(i) = CLng(ReadVar(m, namen_(i).Fuer(M, 0).soll));
    });
    p.Step([&] { rest(i) = SubLng(soll(i), ist(i)); });
    // 4: -T < remainder < T while a brand change is set.
    const bool aktiv = p.Test([&] {
      return rest(i) < schwelle(i) && schwelle(i) != 0 && soll(i) != 0 && rest(i) > SubLng(0, schwelle(i));
    });
    if (aktiv) {
      // 5
      if (p.Test([&] { return !CountdownSymbol(i)->Visible(); })) {
        p.Step([&] { CountdownSymbol(i)->SetVisible(true); });
        p.Step([&] { Countdown(i)->SetVisible(true); });
      }
      if (p.Test([&] {
            // The caption the last run wrote reads as its number: no need to parse it again.
            const std::string caption = Countdown(i)->Caption();
            char text[16];
            const char* end = std::to_chars(text, text + sizeof text, rest(i)).ptr;
            if (caption == std::string_view(text, static_cast<size_t>(end - text))) return false;
            return CDbl(Variant::Text(caption)) != rest(i);
          }))
        p.Step([&] { Countdown(i)->SetCaption(std::to_string(rest(i))); });
    } else if (p.Test([&] { return CountdownSymbol(i)->Visible(); })) {
      // 6: the label's text is kept.
      p.Step([&] { CountdownSymbol(i)->SetVisible(false); });
      p.Step([&] { Countdown(i)->SetVisible(false); });
    }
  }
}

}  // namespace q42
