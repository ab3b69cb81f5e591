#include "app/Snapshot.h"

namespace q42::app {

// Placeholder until the renderer lands: writes nothing.
bool WriteSnapshot(q42::host::Host&, const std::filesystem::path&, std::string& error) {
  error = "rendering is not available yet";
  return false;
}

}  // namespace q42::app
