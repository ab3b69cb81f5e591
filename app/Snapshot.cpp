#include "app/Snapshot.h"

#include <QBuffer>
#include <QByteArray>
#include <stdexcept>

#include "app/AtomicFile.h"
#include "host/Renderer.h"

namespace q42::app {

bool WriteSnapshot(q42::host::Host& host, const std::filesystem::path& file, std::string& error) {
  host::EnsureGuiApplication();
  host::Renderer renderer(host);
  const QImage& image = renderer.Render();
  if (image.isNull()) {
    error = "there is no picture to write";
    return false;
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) {
    error = "cannot encode " + file.string() + " as PNG";
    return false;
  }
  try {
    WriteOutputFile(file, std::string(png.constData(), static_cast<size_t>(png.size())));
  } catch (const std::runtime_error& e) {
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace q42::app
