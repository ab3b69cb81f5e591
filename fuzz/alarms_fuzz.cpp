// libFuzzer target: a project's Alarms.json; the properties are in Targets.h.
#include "fuzz/Targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  q42::fuzz::AlarmsFile(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
