// Project.json: every variable the control binds, reads or writes, declared
// with a type its value converts from as the control converts it.
#include <functional>

#include "check/Check.h"
#include "check/Ini.h"
#include "platform/Fault.h"

namespace q42::check {

namespace {

constexpr const char* kFile = "Project.json";

// What the control does with a variable's value.
enum class Use {
  Any,      // shown as text or compared with 0: every value works
  Boolean,  // converted to a Boolean
  Byte,     // to a whole number of 8, 16 or 32 bits
  Integer,
  Long,
  Text,     // taken or written as a text
};

struct Wanted {
  std::string name;
  Use use;
  std::string why;  // "the speed factor"
};

const char* UseName(Use u) {
  switch (u) {
    case Use::Any: return "any value";
    case Use::Boolean: return "a Boolean";
    case Use::Byte: return "a Byte";
    case Use::Integer: return "an Integer";
    case Use::Long: return "a Long";
    case Use::Text: return "a String";
  }
  return "";
}

bool Numeric(Variant::Kind k) {
  using K = Variant::Kind;
  return k == K::Boolean || k == K::Byte || k == K::Integer || k == K::Long || k == K::Single || k == K::Double;
}

// Whether the declared value converts as the control converts it: numbers for
// numbers (a text would convert only while it happens to hold digits), texts for texts.
bool Fits(const Variant& v, Use use) {
  const Variant::Kind k = v.kind();
  try {
    switch (use) {
      case Use::Any: return true;
      case Use::Boolean: return Numeric(k) && (CBool(v), true);
      case Use::Byte: return Numeric(k) && (CByte(v), true);
      case Use::Integer: return Numeric(k) && (CInt(v), true);
      case Use::Long: return Numeric(k) && (CLng(v), true);
      case Use::Text: return k == Variant::Kind::String;
    }
  } catch (const Fault&) {
  }
  return false;
}

std::vector<Wanted> WantedVariables(const Project& p) {
  std::vector<Wanted> w = {
      {"Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", Use::Long, "the speed"},
      {"Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", Use::Any, "the good-pack count"},
      {"Ch1.Q42_T_zyk_allge<.mQ42_p_sch>", Use::Any, "the reject count"},
      {"tr1<.immeran>", Use::Any, "the blink clock of the machine elements"},
      {"parameter<.liniendisplay>", Use::Boolean, "whether a line display is present"},
      {"parameter<.mit_navi>", Use::Boolean, "whether a navigator is present"},
      {"Ch-1.param_client<.hinter_detail>", Use::Boolean, "the background choice"},
      {"Ch-1.param_client<.arabisch>", Use::Boolean, "the right-to-left layout"},
      {"Ch-1.intern<.aktuelle_maschine>", Use::Byte, "the machine selected at start-up"},
      {"parameter<.maschinenanzahl>", Use::Byte, "the number of machines"},
      {"parameter<.drehfak_1>", Use::Integer, "the speed factor"},
      {"parameter<.aufloesung>", Use::Integer, "the panel width"},
      {"Ch-1.intern<.ocxname>", Use::Text, "the control's name it writes"},
      {"Ch-1.intern<.hilfe_fehler>", Use::Integer, "the help error number key 1 writes"},
      {"Ch-1.intern<.bildname>", Use::Text, "the picture name key 2 clears"},
      {"Ch-1.intern<.angewaehlteschicht>", Use::Integer, "the shift key 6 resets"},
  };
  for (int n = 1; n <= 6; ++n) {
    w.push_back({"Ch1.Q42_T_warnung<.mQ42_warn_0" + std::to_string(n) + ">", Use::Long,
                 "warning word " + std::to_string(n)});
  }
  for (int i = 1; i <= static_cast<int>(p.maschinenBez.size()); ++i) {
    const std::string n = std::to_string(i);
    const std::string& m = p.maschinenBez[i - 1];
    w.push_back({"parameter<.maschinenbez_" + n + ">", Use::Text, "the designation of machine " + n});
    for (int j = 1; j <= p.auswurfAnzahl / 16; ++j) {
      w.push_back({"Ch1." + m + "_T_auswurf<.m" + m + "_ausw_statt_" + std::to_string(j) + ">", Use::Any,
                   "ejection word " + std::to_string(j) + " of machine " + n});
    }
    const std::string threshold = "parameter<.markenwechcountdown_" + n + ">";
    w.push_back({threshold, Use::Long, "the brand-change threshold of machine " + n});
    // The two counts are read only while the threshold is not 0.
    auto t = p.variables.find(threshold);
    if (t != p.variables.end() && Fits(t->second, Use::Long) && CLng(t->second) != 0) {
      w.push_back({"Ch1." + m + "_T_zyk_mw_rd<.m" + m + "_plc_bm_pp>", Use::Long, "the brand-change count of machine " + n});
      w.push_back({"Ch1." + m + "_T_zyk_mw_wr<.m" + m + "_host_bm_sv>", Use::Long, "the brand-change set value of machine " + n});
    }
  }
  if (p.linienDisplay) {
    w.push_back({"Ch-1.int_linie<.li_status>", Use::Integer, "the line status"});
    w.push_back({"Ch-1.int_linie<.li_a_bits>", Use::Integer, "the line count code"});
  }
  return w;
}

class Variables final : public Check {
 public:
  void Run(const Project& p, Findings& out) const override {
    if (!p.variablesLoaded) return;
    if (p.maschinenAnzahl > 5) {
      out.Problem(kFile, 0,
                  "\"parameter<.maschinenanzahl>\" is " + std::to_string(p.maschinenAnzahl) +
                      "; the control keeps five machines, and every status cycle fails for the others");
    }
    for (const Wanted& w : WantedVariables(p)) {
      auto it = p.variables.find(w.name);
      if (it == p.variables.end()) {
        // Variable names are matched exactly: one in another case is another variable.
        std::string spelt;
        for (const auto& declared : p.variables) {
          if (SameName(declared.first, w.name)) spelt = " (\"" + declared.first + "\" is, spelt in another case)";
        }
        out.Problem(kFile, 0, "\"" + w.name + "\" is not declared" + spelt + "; the control fails to reach " + w.why);
        continue;
      }
      if (!Fits(it->second, w.use)) {
        out.Problem(kFile, 0,
                    "\"" + w.name + "\" is declared " + Variant::KindName(it->second.kind()) + " " + CStrOr(it->second) +
                        "; the control takes " + w.why + " as " + UseName(w.use));
      }
    }
  }

 private:
  static std::string CStrOr(const Variant& v) {
    try {
      return "(" + CStr(v) + ")";
    } catch (const Fault&) {
      return "";
    }
  }
};

}  // namespace

std::unique_ptr<Check> VariablesCheck() {
  return std::make_unique<Variables>();
}

}  // namespace q42::check
