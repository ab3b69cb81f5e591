// The periodic status cycle: ejection key 4, line display key 11, summary key 10.
#include <string_view>

#include "control/MainPicture.h"

namespace q42 {

namespace {

constexpr int32_t kGrey = 0xC0C0C0, kYellow = 0x00FFFF, kRed = 0x0000FF, kWhite = 0xFFFFFF,
                  kDarkGrey = 0x808080, kGreen = 0x00FF00;

// A 16-bit sum that reports an overflow instead of wrapping.
int16_t AddToSum(int16_t sum, int64_t amount) {
  int64_t s = sum + amount;
  if (s < INT16_MIN || s > INT16_MAX) Raise(kOverflow);
  return static_cast<int16_t>(s);
}

bool NonZero(const Variant& v) {
  return !v.IsEmpty() && !v.IsNull() && CDbl(v) != 0;
}

// Whether `s` is a + b + c, without making the joined text (the cycle asks every run).
bool IsJoined(const std::string& s, std::string_view a, std::string_view b, std::string_view c) {
  return s.size() == a.size() + b.size() + c.size() && s.compare(0, a.size(), a) == 0 &&
         s.compare(a.size(), b.size(), b) == 0 && s.compare(a.size() + b.size(), c.size(), c) == 0;
}

const std::string kLinienStatus = "Ch-1.int_linie<.li_status>";
const std::string kLinienBits = "Ch-1.int_linie<.li_a_bits>";

}  // namespace

// Names are made when the designation differs from the one they were made for,
// and ejection words are added when more are asked for: reads stay as they were.
const MainPicture::MaschinenNamen& MainPicture::MaschinenNamen::Mache(const std::string& M, int worte) {
  if (ist.empty() || bez != M) {
    bez = M;
    auswurf.clear();
    ist = "Ch1." + M + "_T_zyk_mw_rd<.m" + M + "_plc_bm_pp>";
    soll = "Ch1." + M + "_T_zyk_mw_wr<.m" + M + "_host_bm_sv>";
  }
  for (int j = static_cast<int>(auswurf.size()) + 1; j <= worte; ++j)
    auswurf.push_back("Ch1." + M + "_T_auswurf<.m" + M + "_ausw_statt_" + std::to_string(j) + ">");
  return *this;
}

void MainPicture::Timer_Timer() noexcept {
  Procedure p(module_, "Timer_Timer");
  Module& m = module_;

  // 1
  if (!BildGezeigt) return;

  bool auswurf = false;
  int16_t summe1 = 0, summe2 = 0;
  int16_t linienStatus = 0, linienCode = 0;
  int32_t anzahl1 = 0, anzahl2 = 0;
  // Counts of a failing call stay those of the previous call of this run.
  auto counts = [&](int32_t screen, int32_t mode) {
    int32_t a = anzahl1, b = anzahl2;
    bool present = m.Screens().GetScreenCounts(screen, mode, a, b);
    anzahl1 = a;
    anzahl2 = b;
    return present;
  };

  // 2: every ejection word of every machine, every run.
  const int words = AuswurfAnzahl / 16;
  for (int i = 1; i <= MaschinenAnzahl; ++i) {
    // Machines 1 to 5 have their names kept; a further one has no designation
    // and fails at every word, as MaschinenBez(i) does.
    const std::vector<std::string>* worte =
        i <= 5 ? &namen_(i).Fuer(MaschinenBez(i), words).auswurf : nullptr;
    for (int j = 1; j <= words; ++j) {
      if (p.Test([&] {
            return NonZero(ReadVar(m, worte ? (*worte)[static_cast<size_t>(j - 1)] : MaschinenBez(i)));
          })) {
        auswurf = true;
      }
    }
  }
  if (auswurf && ServiceZustand != "service_gelb") {
    ServiceZustand = "service_gelb";
    p.Step([&] { Fußzeile->SetKeyColor(4, kYellow); });
  }
  if (!auswurf && ServiceZustand != "service") {
    ServiceZustand = "service";
    p.Step([&] { Fußzeile->SetKeyColor(4, kGrey); });
  }

  // 3: what the machine's own screens account for.
  for (int32_t screen : {1102, 2101, 2102, 2103}) {
    if (p.Test([&] { return counts(screen, 0); })) {
      p.Step([&] { summe1 = AddToSum(summe1, anzahl1); });
      p.Step([&] { summe2 = AddToSum(summe2, anzahl2); });
    }
  }

  // 4: the line display.
  if (LinienDisplay) {
    p.Step([&] { linienStatus = CInt(ReadVar(m, kLinienStatus)); });
    switch (linienStatus) {
      case 2: LinienFarbe = kWhite; break;
      case 3: LinienFarbe = kYellow; break;
      case 4: LinienFarbe = kRed; break;
      case 5: LinienFarbe = kDarkGrey; break;
      case 6: LinienFarbe = kGreen; break;
      default: LinienFarbe = kGrey; break;
    }
    if (p.Test([&] { return Fußzeile->ShownKeyColor(11) != LinienFarbe; }))
      p.Step([&] { Fußzeile->SetKeyColor(11, LinienFarbe); });
    const std::string_view stamm =
        linienStatus == 7 ? "Standard\\LineDisplayNotOk_" : "Standard\\LineDisplay_";
    if (!IsJoined(LinienBild, stamm, m.AufloesungText, ".gif")) {
      LinienBild = std::string(stamm) + m.AufloesungText + ".gif";
      p.Step([&] { Fußzeile->SetKeyPicture(11, LinienBild); });
    }
    p.Step([&] { linienCode = CInt(ReadVar(m, kLinienBits)); });
    if (linienCode == 1) {
      p.Step([&] { summe1 = AddToSum(summe1, 1); });
    } else if (linienCode == 2 || linienCode == 4) {
      p.Step([&] { summe2 = AddToSum(summe2, 1); });
    }
  }

  // 5: items of the whole project not accounted for; red wins over yellow.
  int32_t farbe = kGrey;
  if (p.Test([&] { return counts(0, 1); })) {
    if (p.Test([&] { return SubLng(anzahl1, summe1) > 0; })) {
      farbe = kRed;
    } else if (p.Test([&] { return SubLng(anzahl2, summe2) > 0; })) {
      farbe = kYellow;
    } else {
      farbe = kGrey;
    }
  } else {
    farbe = kGrey;
  }
  if (p.Test([&] { return Fußzeile->ShownKeyColor(10) != farbe; }))
    p.Step([&] { Fußzeile->SetKeyColor(10, farbe); });

  // 6
  MarkenwechselCountdown(p);
}

}  // namespace q42
