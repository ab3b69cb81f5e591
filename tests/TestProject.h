// A small HMI project in a temporary folder, declaring every variable the
// control reads or writes, for tests that run the control on the real host.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/ScratchFolder.h"
#include "host/Host.h"

namespace q42::testing {

// The bundled project as the build assembles it (Q42_PROJECT when the build tree has none).
inline std::filesystem::path BundledProjectDir() {
#ifdef Q42_BUILD_PROJECT_DIR
  return std::filesystem::path(Q42_BUILD_PROJECT_DIR);
#else
  const char* env = std::getenv("Q42_PROJECT");
  return env != nullptr ? std::filesystem::path(env) : std::filesystem::path();
#endif
}

class TestProject {
 public:
  TestProject() : scratch_("q42-test"), dir_(scratch_.root()) {
    // Defaults of a plain one-machine panel at 1280 pixels.
    Int("Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>", 0);
    Long("Ch1.Q42_T_zyk_allge<.mQ42_p_gut>", 0);
    Long("Ch1.Q42_T_zyk_allge<.mQ42_p_sch>", 0);
    for (int w = 1; w <= 6; ++w) Int("Ch1.Q42_T_warnung<.mQ42_warn_0" + std::to_string(w) + ">", 0);
    Int("tr1<.immeran>", 1);
    Text("Ch-1.intern<.ocxname>", "");
    Int("Ch-1.intern<.aktuelle_maschine>", 1);
    Int("Ch-1.intern<.hilfe_fehler>", 0);
    Text("Ch-1.intern<.bildname>", "x");
    Int("Ch-1.intern<.angewaehlteschicht>", 3);
    Bool("parameter<.liniendisplay>", false);
    Bool("parameter<.mit_navi>", false);
    Bool("Ch-1.param_client<.hinter_detail>", false);
    Bool("Ch-1.param_client<.arabisch>", false);
    Int("parameter<.maschinenanzahl>", 1);
    Text("parameter<.maschinenbez_1>", "Q42");
    for (int n = 2; n <= 7; ++n)
      Text("parameter<.maschinenbez_" + std::to_string(n) + ">", "M" + std::to_string(n));
    Int("parameter<.drehfak_1>", 1);
    Int("parameter<.aufloesung>", 1280);
    for (int j = 1; j <= 31; ++j) Int("Ch1.Q42_T_auswurf<.mQ42_ausw_statt_" + std::to_string(j) + ">", 0);
    Int("Ch-1.int_linie<.li_status>", 0);
    Int("Ch-1.int_linie<.li_a_bits>", 0);
    for (int n = 1; n <= 5; ++n) Long("parameter<.markenwechcountdown_" + std::to_string(n) + ">", 0);
    Long("Ch1.Q42_T_zyk_mw_rd<.mQ42_plc_bm_pp>", 0);
    Long("Ch1.Q42_T_zyk_mw_wr<.mQ42_host_bm_sv>", 0);
  }
  TestProject(const TestProject&) = delete;
  TestProject& operator=(const TestProject&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  void Int(const std::string& n, int v) { vars_[n] = {"Integer", std::to_string(v)}; }
  void Long(const std::string& n, long v) { vars_[n] = {"Long", std::to_string(v)}; }
  void Bool(const std::string& n, bool v) { vars_[n] = {"Boolean", v ? "true" : "false"}; }
  void Text(const std::string& n, const std::string& v) { vars_[n] = {"String", "\"" + v + "\""}; }
  void Remove(const std::string& n) { vars_.erase(n); }

  // Writes a project file (folders created), relative to the project.
  void File(const std::string& relative, const std::string& content) {
    auto path = dir_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  // Writes Project.json and makes a host on the project (not yet created).
  std::unique_ptr<host::Host> MakeHost(float twips = 15) {
    std::string json = "{\"language\":\"de\",\"variables\":[";
    bool first = true;
    for (const auto& [name, tv] : vars_) {
      json += (first ? "" : ",");
      json += "{\"name\":\"" + name + "\",\"type\":\"" + tv.first + "\",\"value\":" + tv.second + "}";
      first = false;
    }
    json += "]}";
    File("Project.json", json);
    host::HostOptions o;
    o.project = dir_;
    o.twipsPerPixelX = o.twipsPerPixelY = twips;
    o.libraryFileName = "/opt/q42/Q42_MainPicture.so";
    return std::make_unique<host::Host>(o);
  }

 private:
  app::ScratchFolder scratch_;  // removed with everything in it
  std::filesystem::path dir_;
  std::map<std::string, std::pair<std::string, std::string>> vars_;
};

// Log entries of one kind whose fields all match.
inline int CountLog(const host::Host& h, const std::string& kind,
                    const std::map<std::string, std::string>& fields = {}) {
  int n = 0;
  for (const auto& e : h.Log()) {
    if (e.kind != kind) continue;
    bool ok = true;
    for (const auto& [f, v] : fields) {
      const Variant* x = e.Find(f);
      if (!x) {
        ok = false;
        break;
      }
      std::string text = x->IsNull()                           ? "null"
                         : x->kind() == Variant::Kind::Boolean ? (x->whole() ? "true" : "false")
                                                               : CStr(*x);
      if (text != v) ok = false;
    }
    n += ok;
  }
  return n;
}

// A property of an element of the main control, as the state document shows it.
inline Variant Property(host::Host& h, const std::string& element, const std::string& property) {
  for (const auto& e : h.Elements())
    if (e.name == element)
      for (const auto& [n, v] : e.properties)
        if (n == property) return v;
  ADD_FAILURE() << element << "." << property << " not found";
  return Variant();
}

}  // namespace q42::testing
