// Writing GIF files: Qt reads GIF but cannot write it, so the colour table
// and the pixel indices go out through giflib.
#pragma once

#include <QColor>
#include <QImage>
#include <filesystem>

namespace genpictures {

// Writes `image` as a GIF89a file. Pixels with alpha below 128 become the one
// transparent index; the others are blended over `matte` (what the picture is
// usually shown on) so that soft edges keep a sensible colour. Throws q42::Fault.
void WriteGif(const QImage& image, const std::filesystem::path& path, QColor matte);

}  // namespace genpictures
