// libFuzzer target: an INI file read by the profile functions; the properties are in Targets.h.
#include "fuzz/Scratch.h"
#include "fuzz/Targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const q42::fuzz::Scratch scratch;
  q42::fuzz::Profile(input, scratch.dir());
  return 0;
}
