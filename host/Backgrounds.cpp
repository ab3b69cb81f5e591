/*
 * Writes a project's prepared PNG drawing over the main control's bitmap file, as BMP.
 * InstallBackground takes the file name from BackgroundName, resolves both paths inside the
 * project, then checks, decodes and writes. A missing control, OCX name or drawing counts as
 * success and leaves the bitmap alone; other failures fill `error` and return false.
 */
#include "host/Backgrounds.h"

#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <filesystem>

#include "control/LayoutChoice.h"
#include "control/MainPicture.h"
#include "host/Host.h"
#include "host/ProjectPaths.h"
#include "platform/Fault.h"
#include "services/MGlobal.h"

namespace q42::host {

namespace fs = std::filesystem;

// Layout 2, detailed, width 1024 gives "L2_detailed_1024"; a drawing with any other name is not
// found.
std::string BackgroundName(int layout, bool detailed, int width) {
  return "L" + std::to_string(layout) + (detailed ? "_detailed_" : "_plain_") + std::to_string(width);
}

bool InstallBackground(Host& host, std::string& error) {
  const MainPicture* control = host.Control();
  if (!control || control->OcxName.empty()) return true;
  const std::string& ocx = control->OcxName;
  const std::string name =
      BackgroundName(LayoutOf(control->MainPictureStatus(1)), control->HinterDetail, host.module().Aufloesung);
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

  QImageReader reader(QString::fromStdString(drawing.string()), "png");
  // The size is asked for before decoding, so an oversized picture is refused without reading its
  // pixels.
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
  // QSaveFile replaces the bitmap only on commit, so a failed write leaves the old one in place.
  QSaveFile file(QString::fromStdString(bitmap.string()));
  if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "BMP") || !file.commit()) {
    error = "cannot write " + bitmap.string() + ": " + file.errorString().toStdString();
    return false;
  }
  return true;
}

}  // namespace q42::host
