#include "app/Snapshot.h"

#include "host/Renderer.h"

namespace q42::app {

bool WriteSnapshot(q42::host::Host& host, const std::filesystem::path& file, std::string& error) {
  host::EnsureGuiApplication();
  host::Renderer renderer(host);
  return host::WritePng(renderer.Render(), file, error);
}

}  // namespace q42::app
