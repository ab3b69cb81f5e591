// Project.json: every variable the control binds, reads or writes, declared
// with a type its value converts from as the control converts it, and that can
// hold the values the control takes (a speed is no Boolean).
#include <functional>

#include "check/Catalogue.h"
#include "check/Check.h"
#include "check/Ini.h"
#include "platform/Fault.h"

namespace q42::check {

namespace {

constexpr const char* kFile = "Project.json";

bool Numeric(Variant::Kind k) {
  using K = Variant::Kind;
  return k == K::Boolean || k == K::Byte || k == K::Integer || k == K::Long || k == K::Single ||
         k == K::Double;
}

// Whether the declared value converts as the control converts it: numbers for
// numbers (a text would convert only while it happens to hold digits), texts for texts.
bool Fits(const Variant& v, Use use) {
  const Variant::Kind k = v.kind();
  try {
    switch (use) {
      case Use::Any: return true;
      case Use::Number: return k == Variant::Kind::String || Numeric(k);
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

// A declared kind that converts, but cannot hold the values the control takes:
// what it cannot hold; empty when it can.
std::string CannotHold(Variant::Kind k, Use use) {
  using K = Variant::Kind;
  const bool wide = use == Use::Number || use == Use::Integer || use == Use::Long;
  if (k == K::Boolean && (wide || use == Use::Byte)) return "which holds only True and False";
  if (k == K::Byte && wide) return "which holds only 0 to 255";
  return {};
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
    for (const UsedVariable& w : UsedVariables(p)) {
      auto it = p.variables.find(w.name);
      if (it == p.variables.end()) {
        // Variable names are matched exactly: one in another case is another variable.
        std::string spelt;
        for (const auto& declared : p.variables) {
          if (SameName(declared.first, w.name))
            spelt = " (\"" + declared.first + "\" is, spelt in another case)";
        }
        out.Problem(kFile, 0,
                    "\"" + w.name + "\" is not declared" + spelt + "; the control fails to reach " + w.why);
        continue;
      }
      if (!Fits(it->second, w.use)) {
        out.Problem(kFile, 0,
                    "\"" + w.name + "\" is declared " + Variant::KindName(it->second.kind()) + " " +
                        CStrOr(it->second) + "; the control takes " + w.why + " as " + UseName(w.use));
      } else if (const std::string cannot = CannotHold(it->second.kind(), w.use); !cannot.empty()) {
        out.Problem(kFile, 0,
                    "\"" + w.name + "\" is declared " + Variant::KindName(it->second.kind()) + ", " + cannot +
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
