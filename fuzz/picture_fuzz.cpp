// libFuzzer target: a file loaded as a picture; the properties are in Targets.h.
#include "fuzz/Scratch.h"
#include "fuzz/Targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const q42::fuzz::Scratch scratch;
  q42::fuzz::Picture(input, scratch.dir());
  return 0;
}
