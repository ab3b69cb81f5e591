// libFuzzer target: values converted and multiplied by the variant rules; the properties are in Targets.h.
#include "fuzz/Targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  q42::fuzz::Variants(input);
  return 0;
}
