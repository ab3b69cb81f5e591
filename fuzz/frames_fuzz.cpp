// libFuzzer target: a WebSocket client's bytes through the opening request's reader and the
// frame gate; the properties are in Targets.h.
#include "fuzz/Targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  q42::fuzz::Frames(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
