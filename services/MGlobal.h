// Module state shared by every control instance of a host (one copy per
// process in the original), the error-reporting wrapper and the failure
// convention every procedure of the control follows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/Fault.h"
#include "platform/Toolkit.h"

namespace q42 {

struct Module {
  explicit Module(Toolkit& t) : toolkit(t) {}
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  Toolkit& toolkit;

  // Error reporting.
  std::unique_ptr<ErrorReporter> reporter;
  int16_t MeldungsZaehler = 0;

  // Screen geometry, settled by HoleAufloesung.
  int16_t Aufloesung = 0;
  std::string AufloesungText;
  float FaktorX = 0;
  float FaktorY = 0;
  float TwipsProPixelX = 0;
  float TwipsProPixelY = 0;
  bool Arabisch = false;

  // Outside objects, created on first use and kept for the module's life.
  std::unique_ptr<HmiRuntime> runtime;
  std::unique_ptr<ScreenService> screens;

  // Each throws Fault when it cannot be created. Inline: the status cycle asks
  // for them at every read; only the first call creates.
  HmiRuntime& Runtime() { return runtime ? *runtime : CreateRuntime(); }
  ScreenService& Screens() { return screens ? *screens : CreateScreens(); }

 private:
  HmiRuntime& CreateRuntime();
  ScreenService& CreateScreens();
};

// Passes one report to the error reporter; never fails, never throws.
void ErrMessage(Module& m, double number, std::string description, std::string source,
                std::string procedure) noexcept;

// One run of a procedure under the failure convention: a failing step is
// reported with the procedure's name and the run goes on with the next step.
class Procedure {
 public:
  Procedure(Module& m, const char* name) noexcept : module_(m), name_(name) {}
  Procedure(const Procedure&) = delete;
  Procedure& operator=(const Procedure&) = delete;

  // Runs one step; a failure inside it is reported and swallowed. An
  // assignment inside a failing step leaves its target as it was, as long as
  // the value is computed before it is stored.
  template <class F>
  void Step(F&& step) noexcept {
    try {
      std::forward<F>(step)();
    } catch (...) {
      Report();
    }
  }

  // The test of a decision: a failing test is reported and counts as met.
  template <class F>
  bool Test(F&& test) noexcept {
    try {
      return static_cast<bool>(std::forward<F>(test)());
    } catch (...) {
      Report();
      return true;
    }
  }

  Module& module() const { return module_; }
  const char* name() const { return name_; }

 private:
  void Report() noexcept;  // reports the exception in flight

  Module& module_;
  const char* name_;
};

// Reads a variable through the module's runtime (creating it on first use).
// Inline: the status cycle reads every ejection word of every machine each run.
inline Variant ReadVar(Module& m, const std::string& name) {
  Variant v;
  m.Runtime().ReadVariable(name, v);
  return v;
}
void WriteVar(Module& m, const std::string& name, const Variant& value);

// Whole-number arithmetic that fails with Fault 6 instead of overflowing.
int16_t AddInt(int16_t a, int16_t b);
int32_t SubLng(int32_t a, int32_t b);

// Bit b (0..15) of a warning word: the value as a signed 32-bit number ANDed
// with 2^b. Empty and Null have no bit set.
bool BitSet(const Variant& word, int bit);

}  // namespace q42
