/*
 * Renders the host to PNG bytes in memory and only then writes them out, so a failed encoding
 * leaves the file untouched.
 */
#include "app/Snapshot.h"

#include <stdexcept>

#include "app/AtomicFile.h"
#include "view/Png.h"
#include "view/Renderer.h"

namespace q42::app {

bool WriteSnapshot(q42::host::Host& host, const std::filesystem::path& file, std::string& error) {
  view::EnsureGuiApplication();
  view::Renderer renderer(host);
  std::string png;
  if (!view::EncodePng(renderer.Render(), png, error)) return false;
  // Other exception types, and any from rendering, reach the caller.
  try {
    WriteOutputFile(file, png);
  } catch (const std::runtime_error& e) {
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace q42::app
