// PNG files of rendered pictures, for snapshots and for anything that sends
// frames on. Fast rather than small: the "up" filter (a frame is mostly flat
// colour, which it turns into zeros), runs of the byte before deflated with
// the fixed codes, on the calling thread alone (a whole frame costs a few
// milliseconds of one core, a frame of which little changed much less).
#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class QRegion;

namespace q42::view {

// The picture as PNG bytes: 8-bit RGB, or RGBA when the picture has an alpha
// channel. False with a reason in `error` when there is nothing to encode.
bool EncodePng(const QImage& image, std::string& png, std::string& error);

// The frames of one picture, one after the other: bands of rows outside the
// region that changed since the frame before keep their deflated bytes, so a
// frame costs what changed on it.
class PngEncoder {
 public:
  static constexpr int kBandRows = 32;
  // As EncodePng; `changed` holds every pixel that differs from the frame this
  // encoder was last given (all of it the first time, or for another size).
  bool Encode(const QImage& image, const QRegion& changed, std::string& png, std::string& error);
  uint64_t bandsEncoded() const { return encoded_; }
  uint64_t bandsReused() const { return reused_; }

 private:
  struct Band {
    bool valid = false;
    std::string deflated;  // a block ended on a byte boundary
    uint32_t adler = 1;
    size_t rawLength = 0;
  };
  std::vector<Band> bands_;
  QSize size_;
  bool alpha_ = false;
  uint64_t encoded_ = 0, reused_ = 0;
};

// Writes the picture to `path` as PNG, atomically (a reader never sees half a
// file); false with a reason in `error`.
bool WritePng(const QImage& image, const std::filesystem::path& path, std::string& error);

}  // namespace q42::view
