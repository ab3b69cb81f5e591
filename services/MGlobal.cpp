#include "services/MGlobal.h"

#include <new>

namespace q42 {

HmiRuntime& Module::CreateRuntime() {
  runtime = toolkit.CreateHmiRuntime();
  if (!runtime) Raise(kObjectMissing);
  return *runtime;
}

ScreenService& Module::CreateScreens() {
  screens = toolkit.CreateScreenService();
  if (!screens) Raise(kObjectMissing);
  return *screens;
}

void ErrMessage(Module& m, double number, std::string description, std::string source,
                std::string procedure) noexcept {
  // A reporter released at teardown while the count is above 0 is created
  // anew, and its first report says so.
  bool first = false;
  try {
    if (m.MeldungsZaehler == 0 || !m.reporter) {
      m.reporter = m.toolkit.CreateErrorReporter();
      first = true;
    }
  } catch (...) {
    return;  // nowhere to report to; the failing procedure goes on regardless
  }
  if (!m.reporter) return;
  try {
    m.reporter->ErrMessage(number, description, source, procedure, first);
  } catch (...) {
  }
  // Only ever tested for 0 and for > 0: saturate rather than wrap.
  if (m.MeldungsZaehler < INT16_MAX) ++m.MeldungsZaehler;
}

void Procedure::Report() noexcept {
  int32_t number = kInternalError;
  std::string description, source = "Q42_MainPicture";
  try {
    throw;  // cppcheck-suppress rethrowNoCurrentException ; only called from a catch block
  } catch (const Fault& f) {
    number = f.number;
    description = f.description;
    source = f.source;
  } catch (const std::bad_alloc&) {
    number = kOutOfMemory;
    description = FaultText(kOutOfMemory);
  } catch (const std::exception& e) {
    description = e.what();
  } catch (...) {
    description = FaultText(kInternalError);
  }
  ErrMessage(module_, static_cast<double>(number), std::move(description), std::move(source), name_);
}

void WriteVar(Module& m, const std::string& name, const Variant& value) {
  int32_t out = 0;
  m.Runtime().WriteVariable(name, value, out);
}

int16_t AddInt(int16_t a, int16_t b) {
  int32_t s = int32_t{a} + int32_t{b};
  if (s < INT16_MIN || s > INT16_MAX) Raise(kOverflow);
  return static_cast<int16_t>(s);
}

int32_t SubLng(int32_t a, int32_t b) {
  int64_t s = int64_t{a} - int64_t{b};
  if (s < INT32_MIN || s > INT32_MAX) Raise(kOverflow);
  return static_cast<int32_t>(s);
}

bool BitSet(const Variant& word, int bit) {
  if (word.IsEmpty() || word.IsNull()) return false;
  return (CLng(word) & (int32_t{1} << bit)) != 0;
}

}  // namespace q42
