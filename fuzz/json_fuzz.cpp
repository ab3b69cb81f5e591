// libFuzzer target: JSON text as a link file and a payload, under the nesting bound; the properties are in
// Targets.h.
#include "fuzz/Targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  q42::fuzz::Json(input);
  return 0;
}
