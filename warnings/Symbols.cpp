// Warning symbols: three dedicated images and six paged, blinking slots.
#include <cstdio>

#include "control/MainPicture.h"
#include "services/Pictures.h"

namespace q42 {

namespace {

// NN: two digits, a leading zero for one-digit numbers.
std::string NN(int n) {
  // Every blink that pages builds names with it: no formatted printing for the common case.
  if (n >= 0 && n < 100) return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// The fourth word's warnings carry the machine type in their picture names.
std::string SlotPicture(int n, const std::string& res) {
  if (n <= 48) return "standard\\warn_" + NN(n) + "_" + res + ".bmp";
  return "standard\\warn_" + NN(n - 48) + "_Q42_" + res + ".bmp";
}

bool Blinks(int n) {
  return n == 6 || n == 13 || n == 14 || n == 18;
}

}  // namespace

void MainPicture::WarnungSymbolAnzeigen() noexcept {
  Procedure p(module_, "WarnungSymbolAnzeigen");
  Module& m = module_;
  const std::string& res = m.AufloesungText;

  // 1: warnings 1, 3, 4 of word 1, each with its own image.
  struct Dedicated {
    PictureBox* box;
    int bit;
    const char* prefix;
    int entry;
  };
  const Dedicated dedicated[] = {
      {NotAus, 0, "warn_01_", 1}, {Vorlaufende, 2, "warn_03_", 2}, {Nachlaufende, 3, "warn_04_", 3}};
  for (const Dedicated& d : dedicated) {
    if (p.Test([&] { return BitSet(Warn_Q42_Server(1)->Value(), d.bit); })) {
      const std::string kurz = d.prefix + res + ".bmp";
      if (p.Test([&] { return SymbolDatei(d.entry) != kurz; })) {
        p.Step([&] { d.box->SetPicture(HoleBild(m, "standard\\" + kurz)); });
        p.Step([&] { SymbolDatei(d.entry) = kurz; });
      }
    } else if (p.Test([&] { return SymbolDatei(d.entry) != "empty.gif"; })) {
      p.Step([&] { d.box->SetPicture(HoleBild(m, "standard\\empty.gif")); });
      p.Step([&] { SymbolDatei(d.entry) = "empty.gif"; });
    }
  }

  // 2: the targets on the current page. Positions beyond 64 (page 10) are empty.
  for (int s = 1; s <= 6; ++s) {
    p.Step([&] {
      const int q = s + 6 * WarnungSeite;
      const uint8_t n = q > 64 ? 0 : WarnungListe(q);
      if (WarnungEnde <= 6) {
        SymbolSoll(s) = n;
      } else if (n != 0) {
        SymbolSoll(s) = n;  // the last page's empty slots keep what they showed
      }
    });
  }

  // 3: load only what changed, and the dark phase of blinking warnings.
  for (int s = 1; s <= 6; ++s) {
    p.Step([&] {
      const uint8_t n = SymbolSoll(s);
      const bool dunkel = n == SymbolIst(s) && BlinkPhase;
      if (dunkel && Blinks(n)) {
        if (SymbolIst(s) != 0) {
          p.Step([&] { WarnungQ42(s)->SetPicture(HoleBild(m, "standard\\empty.gif")); });
          SymbolIst(s) = 0;
        }
      } else if (n != SymbolIst(s)) {
        p.Step([&] { WarnungQ42(s)->SetPicture(HoleBild(m, SlotPicture(n, res))); });
        SymbolIst(s) = n;
      }
    });
  }
}

}  // namespace q42
