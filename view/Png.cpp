#include "view/Png.h"

#include <libdeflate.h>
#include <zlib.h>

#include <QImage>
#include <QRegion>
#include <QSaveFile>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace q42::view {

namespace {

void PutBig32(std::string& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

// A chunk whose data is already in `out` after the room for its length and type.
void CloseChunk(std::string& out, size_t start, const char* type) {
  const uint32_t length = static_cast<uint32_t>(out.size() - start - 8);
  for (int i = 0; i < 4; ++i) out[start + static_cast<size_t>(i)] = static_cast<char>(length >> (24 - 8 * i));
  std::memcpy(out.data() + start + 4, type, 4);
  PutBig32(out, libdeflate_crc32(0, out.data() + start + 4, out.size() - start - 4));
}

void Chunk(std::string& out, const char* type, const std::string& data) {
  const size_t start = out.size();
  out.append(8, '\0');
  out += data;
  CloseChunk(out, start, type);
}

// The fixed code of each literal/length symbol, its bits reversed as deflate sends them.
struct FixedCodes {
  uint16_t code[288];
  uint8_t length[288];
  constexpr FixedCodes() : code(), length() {
    for (unsigned s = 0; s < 288; ++s) {
      unsigned c = 0, n = 0;
      if (s < 144)
        c = 0x30 + s, n = 8;
      else if (s < 256)
        c = 0x190 + (s - 144), n = 9;
      else if (s < 280)
        c = s - 256, n = 7;
      else
        c = 0xc0 + (s - 280), n = 8;
      unsigned reversed = 0;
      for (unsigned k = 0; k < n; ++k) reversed |= ((c >> k) & 1u) << (n - 1 - k);
      code[s] = static_cast<uint16_t>(reversed);
      length[s] = static_cast<uint8_t>(n);
    }
  }
};
constexpr FixedCodes kFixed;

// A deflate stream of one block with the fixed codes, whose only matches are
// runs of the byte before (distance 1). Filtered frames are long runs of zeros
// between short stretches of edges: this takes a few cycles per run, where a
// general deflater looks at every byte (zlib and libdeflate took 4 to 6 times
// as long on a whole frame, for files a third smaller).
class RunDeflater {
 public:
  explicit RunDeflater(std::string& out) : out_(out) {}

  // A block that is not the last, ended on a byte boundary (an empty stored
  // block after it), so that blocks deflated apart join into one stream.
  void Write(const uint8_t* p, size_t n) {
    Bits(0, 1);  // not the last block
    Bits(1, 2);  // fixed codes
    size_t i = 0;
    while (i < n) {
      const uint8_t b = p[i];
      size_t run = 0;
      if (i > 0 && p[i - 1] == b) run = RunOf(p + i, n - i, b);
      if (run < 3) {
        Literal(b);
        ++i;
        continue;
      }
      i += run;
      for (; run >= 3; run -= std::min<size_t>(run, 258)) Match(std::min<size_t>(run, 258));
      for (; run > 0; --run) Literal(b);  // too short for a match
    }
    Code(256);   // end of block
    Bits(0, 3);  // an empty stored block: not the last, stored
    Bits(0, (8 - count_ % 8) % 8);
    Drain(true);
    out_.append("\x00\x00\xff\xff", 4);
  }

 private:
  static size_t RunOf(const uint8_t* p, size_t n, uint8_t b) {
    uint64_t pattern;
    std::memset(&pattern, b, sizeof pattern);
    size_t r = 0;
    for (uint64_t word; r + 8 <= n; r += 8) {
      std::memcpy(&word, p + r, 8);
      if (word != pattern) break;
    }
    while (r < n && p[r] == b) ++r;
    return r;
  }

  void Code(unsigned s) { Bits(kFixed.code[s], kFixed.length[s]); }
  void Literal(uint8_t b) { Code(b); }
  void Match(size_t length) {
    static constexpr uint16_t kBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr uint8_t kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    unsigned k = 28;
    while (kBase[k] > length) --k;
    Code(257 + k);
    Bits(static_cast<uint32_t>(length - kBase[k]), kExtra[k]);
    Bits(0, 5);  // distance code 0: one byte back
  }
  void Bits(uint32_t value, unsigned n) {
    bits_ |= static_cast<uint64_t>(value) << count_;
    count_ += n;
    if (count_ >= 32) Drain(false);
  }
  void Drain(bool all) {
    while (count_ >= 8 || (all && count_ > 0)) {
      out_.push_back(static_cast<char>(bits_ & 0xff));
      bits_ >>= 8;
      count_ = count_ >= 8 ? count_ - 8 : 0;
    }
  }

  std::string& out_;
  uint64_t bits_ = 0;
  unsigned count_ = 0;
};

// The last block of every stream: empty, fixed codes.
constexpr char kLastBlock[] = "\x03\x00";

// Rows [from, to) of `source` (RGB888 or RGBA8888) filtered "up": each byte
// less the one above it, which turns the flat areas of a frame into zeros; a
// row equal to the one above is all zeros without a look at its bytes. Row
// `from - 1` is the one above the first (none for row 0).
void FilterRows(const QImage& source, int from, int to, std::vector<uint8_t>& raw) {
  const size_t row = static_cast<size_t>(source.width()) * (source.depth() / 8);
  const size_t stride = 1 + row;
  raw.resize(stride * static_cast<size_t>(to - from));
  for (int y = from; y < to; ++y) {
    uint8_t* line = raw.data() + stride * static_cast<size_t>(y - from);
    line[0] = 2;  // filter type "up"
    const uchar* here = source.constScanLine(y);
    if (y == 0) {
      std::memcpy(line + 1, here, row);
      continue;
    }
    const uchar* above = source.constScanLine(y - 1);
    if (std::memcmp(here, above, row) == 0) {
      std::memset(line + 1, 0, row);
      continue;
    }
    // Eight bytes at a time, each less its own, no borrow across bytes.
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    size_t i = 0;
    for (uint64_t a, b; i + 8 <= row; i += 8) {
      std::memcpy(&a, here + i, 8);
      std::memcpy(&b, above + i, 8);
      const uint64_t d = ((a | kHigh) - (b & ~kHigh)) ^ ((a ^ ~b) & kHigh);
      std::memcpy(line + 1 + i, &d, 8);
    }
    for (; i < row; ++i) line[1 + i] = static_cast<uint8_t>(here[i] - above[i]);
  }
}

// As FilterRows, straight from the rows [from, to) of a frame in Qt's RGB32
// (0xffRRGGBB words) without a converted copy: the frame's own pixels are
// compared, and only pixels that differ from the one above are spelled out.
void FilterRgb32Rows(const QImage& source, int from, int to, std::vector<uint8_t>& raw) {
  const int width = source.width();
  const size_t stride = 1 + static_cast<size_t>(width) * 3;
  raw.resize(stride * static_cast<size_t>(to - from));
  for (int y = from; y < to; ++y) {
    uint8_t* line = raw.data() + stride * static_cast<size_t>(y - from);
    line[0] = 2;  // filter type "up"
    uint8_t* out = line + 1;
    const auto* here = reinterpret_cast<const uint32_t*>(source.constScanLine(y));
    if (y == 0) {
      for (int x = 0; x < width; ++x, out += 3) {
        const uint32_t p = here[x];
        out[0] = static_cast<uint8_t>(p >> 16), out[1] = static_cast<uint8_t>(p >> 8),
        out[2] = static_cast<uint8_t>(p);
      }
      continue;
    }
    const auto* above = reinterpret_cast<const uint32_t*>(source.constScanLine(y - 1));
    if (std::memcmp(here, above, static_cast<size_t>(width) * 4) == 0) {
      std::memset(out, 0, stride - 1);
      continue;
    }
    for (int x = 0; x < width; ++x, out += 3) {
      const uint32_t a = here[x], b = above[x];
      if (a == b) {
        out[0] = out[1] = out[2] = 0;
        continue;
      }
      out[0] = static_cast<uint8_t>((a >> 16) - (b >> 16));
      out[1] = static_cast<uint8_t>((a >> 8) - (b >> 8));
      out[2] = static_cast<uint8_t>(a - b);
    }
  }
}

}  // namespace

bool PngEncoder::Encode(const QImage& image, const QRegion& changed, std::string& png, std::string& error) {
  png.clear();
  if (image.isNull()) {
    error = "there is no picture to write";
    return false;
  }
  const bool alpha = image.hasAlphaChannel();
  const int width = image.width(), height = image.height();
  const int count = (height + kBandRows - 1) / kBandRows;
  // Another size or kind of picture: nothing kept is of use.
  if (image.size() != size_ || alpha != alpha_ || static_cast<int>(bands_.size()) != count) {
    bands_.assign(static_cast<size_t>(count), Band{});
    size_ = image.size();
    alpha_ = alpha;
  }
  // Qt's own (vectorised) conversion to the byte order PNG stores, of the bands that changed
  // and the row above each (the "up" filter reads it).
  const QImage::Format want = alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
  std::vector<uint8_t> raw;
  uLong adler = 1;
  size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    Band& band = bands_[static_cast<size_t>(i)];
    const int from = i * kBandRows, to = std::min(height, from + kBandRows);
    // A band shows what it showed when its first row and the one above it are as they were too.
    const QRect rows(0, std::max(0, from - 1), width, to - std::max(0, from - 1));
    if (!band.valid || changed.intersects(rows)) {
      if (image.format() == QImage::Format_RGB32) {
        FilterRgb32Rows(image, from, to, raw);
      } else {
        const QImage part = image.copy(rows).convertToFormat(want);
        FilterRows(part, from == 0 ? 0 : 1, part.height(), raw);
      }
      band.deflated.clear();
      RunDeflater(band.deflated).Write(raw.data(), raw.size());
      band.adler = libdeflate_adler32(1, raw.data(), raw.size());
      band.rawLength = raw.size();
      band.valid = true;
      ++encoded_;
    } else {
      ++reused_;
    }
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rawLength));
    bytes += band.deflated.size();
  }

  std::string ihdr;
  PutBig32(ihdr, static_cast<uint32_t>(width));
  PutBig32(ihdr, static_cast<uint32_t>(height));
  ihdr += {8, static_cast<char>(alpha ? 6 : 2), 0, 0, 0};  // 8 bits, RGB(A), deflate, filtered, no interlace
  png.reserve(bytes + 64);
  png = "\x89PNG\r\n\x1a\n";
  Chunk(png, "IHDR", ihdr);
  // Straight into the IDAT chunk: zlib header, the bands, the last block, the Adler-32.
  const size_t start = png.size();
  png.append(8, '\0');
  png += "\x78\x01";
  for (const Band& band : bands_) png += band.deflated;
  png.append(kLastBlock, 2);
  PutBig32(png, static_cast<uint32_t>(adler));
  CloseChunk(png, start, "IDAT");
  Chunk(png, "IEND", {});
  return true;
}

bool EncodePng(const QImage& image, std::string& png, std::string& error) {
  PngEncoder encoder;
  return encoder.Encode(image, QRegion(image.rect()), png, error);
}

bool WritePng(const QImage& image, const std::filesystem::path& path, std::string& error) {
  std::string png;
  if (!EncodePng(image, png, error)) {
    if (!image.isNull()) error = "cannot encode " + path.string() + " as PNG: " + error;
    return false;
  }
  // QSaveFile writes next to the target and renames over it on commit.
  QSaveFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::WriteOnly)) {
    error = "cannot write " + path.string() + ": " + file.errorString().toStdString();
    return false;
  }
  if (file.write(png.data(), static_cast<qint64>(png.size())) != static_cast<qint64>(png.size())) {
    file.cancelWriting();
    error = "cannot write " + path.string() + ": " + file.errorString().toStdString();
    return false;
  }
  if (!file.commit()) {
    error = "cannot write " + path.string() + ": " + file.errorString().toStdString();
    return false;
  }
  return true;
}

}  // namespace q42::view
