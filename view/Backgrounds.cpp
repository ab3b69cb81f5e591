#include "view/Backgrounds.h"

#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

#include "control/LayoutChoice.h"
#include "control/MainPicture.h"
#include "host/Host.h"
#include "host/ProjectPaths.h"
#include "platform/Fault.h"
#include "services/MGlobal.h"

namespace q42::view {

using namespace q42::host;  // the runtime whose picture this draws

namespace fs = std::filesystem;

std::string BackgroundName(int layout, bool detailed, int width) {
  return "L" + std::to_string(layout) + (detailed ? "_detailed_" : "_plain_") + std::to_string(width);
}

namespace {

// Where a project notes which drawing its bitmap already is.
fs::path NoteOf(const fs::path& bitmap) {
  return bitmap.parent_path() / "Backgrounds" / "installed.txt";
}

// A file's bytes hashed a piece at a time; 0 when it cannot be read (never
// matches a note). A piece that stays in the cache, not a buffer of the whole
// bitmap: a fresh process pays the kernel for every new page of one.
size_t HashOfFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  constexpr size_t kPiece = 64 * 1024;
  static thread_local std::vector<char> piece(kPiece);
  size_t hash = 0, total = 0;
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(kPiece));
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    total += got;
    if (total > (64u << 20)) return 0;
    hash = hash * 1099511628211u ^ std::hash<std::string_view>{}(std::string_view(piece.data(), got));
  }
  if (in.bad()) return 0;
  return hash ^ total;
}

std::string Note(const std::string& name, const fs::path& drawing, const fs::path& bitmap) {
  std::ostringstream note;
  note << name << ' ' << HashOfFile(drawing) << ' ' << HashOfFile(bitmap) << '\n';
  return note.str();
}

// Whether the bitmap is, byte for byte as noted, the drawing `name` already:
// then decoding the drawing and writing the bitmap again would change nothing.
bool AlreadyInstalled(const std::string& name, const fs::path& drawing, const fs::path& bitmap) {
  std::ifstream in(NoteOf(bitmap), std::ios::binary);
  if (!in) return false;
  std::string noted(256, '\0');
  in.read(noted.data(), static_cast<std::streamsize>(noted.size()));
  noted.resize(static_cast<size_t>(in.gcount()));
  return noted == Note(name, drawing, bitmap);
}

}  // namespace

void NoteInstalledBackground(const fs::path& folder, const std::string& name) {
  const fs::path bitmap = folder / (folder.filename().string() + ".bmp");
  const fs::path drawing = folder / "Backgrounds" / (name + ".png");
  std::ofstream(NoteOf(bitmap), std::ios::binary | std::ios::trunc) << Note(name, drawing, bitmap);
}

bool BitmapIsNotedDrawing(Host& host) {
  const MainPicture* control = host.Control();
  if (!control || control->OcxName.empty()) return false;
  const std::string& ocx = control->OcxName;
  fs::path bitmap;
  try {
    bitmap = ResolveInProject(host.options().project, ocx + "\\" + ocx + ".bmp");
  } catch (const Fault&) {
    return false;
  }
  std::error_code ec;
  if (!fs::is_regular_file(bitmap, ec)) return false;
  std::ifstream in(NoteOf(bitmap), std::ios::binary);
  std::string name, drawingHash, bitmapHash;
  if (!(in >> name >> drawingHash >> bitmapHash)) return false;
  return bitmapHash == std::to_string(HashOfFile(bitmap));
}

bool InstallBackground(Host& host, std::string& error) {
  const MainPicture* control = host.Control();
  if (!control || control->OcxName.empty()) return true;
  const std::string& ocx = control->OcxName;
  const std::string name = BackgroundName(LayoutOf(control->MainPictureStatus(1)), control->HinterDetail,
                                          host.module().Aufloesung);
  fs::path drawing, bitmap;
  try {
    drawing = ResolveInProject(host.options().project, ocx + "\\Backgrounds\\" + name + ".png");
    bitmap = ResolveInProject(host.options().project, ocx + "\\" + ocx + ".bmp");
  } catch (const Fault& f) {
    error = f.description;
    return false;
  }
  std::error_code ec;
  if (!fs::is_regular_file(drawing, ec)) return true;
  // The project's bitmap is made from the drawing of its own set-up: a run that keeps it skips a decode
  // and a 4 MB write, half of its start-up.
  if (AlreadyInstalled(name, drawing, bitmap)) return true;

  QImageReader reader(QString::fromStdString(drawing.string()), "png");
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > 4096 || size.height() > 4096) {
    error = "the drawing " + drawing.string() + " is not a PNG picture of a panel's size";
    return false;
  }
  const QImage image = reader.read().convertToFormat(QImage::Format_RGB888);
  if (image.isNull()) {
    error = "cannot read the drawing " + drawing.string() + ": " + reader.errorString().toStdString();
    return false;
  }
  QSaveFile file(QString::fromStdString(bitmap.string()));
  if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "BMP") || !file.commit()) {
    error = "cannot write " + bitmap.string() + ": " + file.errorString().toStdString();
    return false;
  }
  return true;
}

}  // namespace q42::view
