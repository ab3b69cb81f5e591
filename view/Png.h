// PNG files of rendered pictures, for snapshots and for anything that sends
// frames on. Fast rather than small: the "up" filter (a frame is mostly flat
// colour, which it turns into zeros) and libdeflate's fastest level, on the
// calling thread alone (a whole frame costs a few milliseconds of one core).
#pragma once

#include <filesystem>
#include <string>

class QImage;

namespace q42::view {

// The picture as PNG bytes: 8-bit RGB, or RGBA when the picture has an alpha
// channel. False with a reason in `error` when there is nothing to encode.
bool EncodePng(const QImage& image, std::string& png, std::string& error);

// Writes the picture to `path` as PNG, atomically (a reader never sees half a
// file); false with a reason in `error`.
bool WritePng(const QImage& image, const std::filesystem::path& path, std::string& error);

}  // namespace q42::view
