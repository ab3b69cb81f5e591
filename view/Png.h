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
class QRect;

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

// PNG tiles of rectangles of frames, kept for pixels encoded lately: a blinking
// element or a value toggling between two states shows the same pixels again
// and again, and their tile is looked up (a checksum, then the pixels
// themselves compared), not encoded again. At most kMaxBytes of pixels and PNG
// kept, the least recently used going first.
class PngTiles {
 public:
  static constexpr size_t kMaxBytes = 8u << 20;
  // The PNG of `r` (inside `frame`, a 32-bit image); empty when it cannot be encoded.
  std::string Encode(const QImage& frame, const QRect& r);
  uint64_t hits() const { return hits_; }
  uint64_t misses() const { return misses_; }
  size_t keptBytes() const { return bytes_; }

 private:
  struct Tile {
    QSize size;
    uint32_t crc = 0;
    std::vector<uint32_t> pixels;
    std::string png;
    uint64_t used = 0;
  };
  std::vector<Tile> tiles_;
  size_t bytes_ = 0;
  uint64_t clock_ = 0, hits_ = 0, misses_ = 0;
};

// Writes the picture to `path` as PNG, atomically (a reader never sees half a
// file); false with a reason in `error`.
bool WritePng(const QImage& image, const std::filesystem::path& path, std::string& error);

}  // namespace q42::view
