#include "host/PictureCache.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/Fault.h"

namespace q42::host {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSource = "PictureLoader";
constexpr int kMaxSide = 8192;
constexpr qint64 kMaxPixelBytes = qint64{64} << 20;  // of the decoded 32-bit image
constexpr int kDecoderLimitMb = 128;                 // the decoder's own allocations
constexpr uintmax_t kMaxFileBytes = uintmax_t{256} << 20;
constexpr qint64 kCacheBudgetBytes = qint64{256} << 20;

[[noreturn]] void Fail(int32_t number) {
  throw Fault(number, FaultText(number), kSource);
}

// Which decoder the first bytes call for; nothing for anything but BMP and GIF,
// so that no other format's decoder ever sees a project file.
const char* FormatOf(const QByteArray& bytes) {
  if (bytes.startsWith("BM")) return "bmp";
  if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")) return "gif";
  return nullptr;
}

// --- the file's structure, checked before a decoder sees it ---
//
// The decoder is tolerant: it shows a cut-off, overrun or inconsistent file
// as a picture of whatever it made of it. The operator is to be told instead,
// so every field and every code is checked against the file first. The
// result is the picture's size, which also bounds the decoder's work.

class Bytes {
 public:
  explicit Bytes(const QByteArray& b)
      : p_(reinterpret_cast<const uint8_t*>(b.constData())), n_(size_t(b.size())) {}
  size_t size() const { return n_; }
  uint8_t U8(size_t at) const {
    if (at >= n_) Fail(kInvalidPicture);
    return p_[at];
  }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(U8(at) | U8(at + 1) << 8); }
  uint32_t U32(size_t at) const { return uint32_t{U16(at)} | uint32_t{U16(at + 2)} << 16; }

 private:
  const uint8_t* p_;
  size_t n_;
};

void Require(bool ok) {
  if (!ok) Fail(kInvalidPicture);
}

bool SidesFit(int64_t w, int64_t h) {
  return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h * 4 <= kMaxPixelBytes;
}

// One mask of a bit-field bitmap: not empty, one run of bits, within the pixel.
void CheckMask(uint32_t m, uint16_t bits) {
  Require(m != 0 && (bits == 32 || (m >> bits) == 0));
  const uint32_t run = m >> __builtin_ctz(m);
  Require((run & (run + 1)) == 0);
}

// Walks the run-length codes: every pixel inside its line and inside the
// picture, every colour in the palette, and the codes complete.
void CheckRle(const Bytes& b, size_t at, int64_t w, int64_t h, uint16_t bits, uint32_t colors) {
  int64_t x = 0, y = 0;
  auto pixels = [&](int64_t n) {
    Require(y < h && x + n <= w);
    x += n;
  };
  auto colour = [&](uint8_t c) {
    if (bits == 8)
      Require(c < colors);
    else
      Require((c >> 4) < colors && (c & 0x0F) < colors);
  };
  for (;;) {
    if (at + 1 >= b.size()) {
      Require(y >= h);  // codes that stop after the last line end the picture too
      return;
    }
    const uint8_t n = b.U8(at), c = b.U8(at + 1);
    at += 2;
    if (n > 0) {
      pixels(n);
      colour(c);
    } else if (c == 0) {
      Require(y < h);
      ++y;
      x = 0;
    } else if (c == 1) {
      return;
    } else if (c == 2) {
      x += b.U8(at);
      y += b.U8(at + 1);
      at += 2;
      Require(x <= w && y <= h);
    } else {
      pixels(c);
      const size_t length = bits == 8 ? c : (c + 1u) / 2;
      for (size_t i = 0; i < length; ++i) colour(b.U8(at + i));
      at += (length + 1) & ~size_t{1};
    }
  }
}

QSize CheckBmp(const QByteArray& bytes) {
  const Bytes b(bytes);
  const uint32_t infoSize = b.U32(14);
  Require(infoSize == 12 || infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 64 ||
          infoSize == 108 || infoSize == 124);
  Require(b.size() >= 14 + size_t{infoSize});
  const bool core = infoSize == 12;
  const int64_t w = core ? b.U16(18) : static_cast<int32_t>(b.U32(18));
  const int64_t rawHeight = core ? b.U16(20) : static_cast<int32_t>(b.U32(22));
  const int64_t h = rawHeight < 0 ? -rawHeight : rawHeight;
  Require(SidesFit(w, h));
  const uint16_t planes = b.U16(core ? 22 : 26), bits = b.U16(core ? 24 : 28);
  Require(planes == 1);
  Require(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const uint32_t compression = core ? 0 : b.U32(30);
  Require(compression == 0 || (compression == 1 && bits == 8) || (compression == 2 && bits == 4) ||
          (compression == 3 && (bits == 16 || bits == 32)));
  // Run-length codes run bottom-up only.
  Require(compression == 0 || compression == 3 || rawHeight > 0);

  size_t header = 14 + size_t{infoSize};
  if (compression == 3) {
    const size_t masks = infoSize == 40 ? header : 54;
    if (infoSize == 40) header += 12;
    Require(b.size() >= header);
    const uint32_t r = b.U32(masks), g = b.U32(masks + 4), bl = b.U32(masks + 8);
    for (uint32_t m : {r, g, bl}) CheckMask(m, bits);
    Require((r & g) == 0 && (r & bl) == 0 && (g & bl) == 0);
  }
  const uint32_t used = core ? 0 : b.U32(46);
  uint32_t colors = used;
  if (bits <= 8) {
    const uint32_t most = 1u << bits;
    Require(used <= most);  // a palette larger than the pixels can index
    if (colors == 0) colors = most;
  }
  Require(colors <= 256);
  const size_t palette = header + size_t{colors} * (core ? 3 : 4);
  const uint32_t offset = b.U32(10);
  Require(offset >= palette && offset < b.size());

  if (compression == 1 || compression == 2) {
    CheckRle(b, offset, w, h, bits, colors);
  } else {
    const uint64_t stride = (static_cast<uint64_t>(w) * bits + 31) / 32 * 4;
    Require(stride * static_cast<uint64_t>(h) <= b.size() - offset);
    if (bits <= 8 && colors < (1u << bits)) {
      for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
          const uint64_t bit = static_cast<uint64_t>(x) * bits;
          const uint8_t byte =
              b.U8(offset + static_cast<size_t>(stride * static_cast<uint64_t>(y) + bit / 8));
          Require(((byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1)) < colors);
        }
      }
    }
  }
  return QSize(static_cast<int>(w), static_cast<int>(h));
}

// Skips a sequence of sub-blocks; returns the position after its terminator.
size_t SkipBlocks(const Bytes& b, size_t at) {
  for (;;) {
    const uint8_t n = b.U8(at);
    ++at;
    if (n == 0) return at;
    Require(at + n <= b.size());
    at += n;
  }
}

// Walks a frame's LZW codes without keeping its pixels: every code known
// when it comes, every colour in the palette, the frame's pixels complete.
size_t CheckLzw(const Bytes& b, size_t at, uint8_t codeSize, uint64_t pixelsWanted, uint32_t colors) {
  Require(codeSize >= 2 && codeSize <= 8);
  const int clear = 1 << codeSize, end = clear + 1;
  std::vector<uint32_t> length(4096);
  std::vector<uint8_t> first(4096), highest(4096);
  for (int i = 0; i < clear; ++i) {
    length[size_t(i)] = 1;
    first[size_t(i)] = highest[size_t(i)] = static_cast<uint8_t>(i);
  }
  int width = codeSize + 1, next = clear + 2, prev = -1;
  uint64_t pixels = 0;
  uint32_t acc = 0;
  int have = 0;
  size_t blockLeft = 0;
  for (;;) {
    while (have < width) {
      if (blockLeft == 0) {
        blockLeft = b.U8(at++);
        Require(blockLeft > 0);  // the data ended before its end code
      }
      acc |= uint32_t{b.U8(at++)} << have;
      --blockLeft;
      have += 8;
    }
    const int code = static_cast<int>(acc & ((1u << width) - 1));
    acc >>= width;
    have -= width;
    if (code == clear) {
      width = codeSize + 1;
      next = clear + 2;
      prev = -1;
      continue;
    }
    if (code == end) break;
    if (prev < 0) {
      Require(code < clear);
    } else {
      Require(next < 4096);  // a full table goes on only after a clear
      Require(code <= next);
      const auto e = size_t(next), p = size_t(prev);
      const uint8_t added = code == next ? first[p] : first[size_t(code)];
      length[e] = length[p] + 1;
      first[e] = first[p];
      highest[e] = std::max(highest[p], added);
      if (++next == (1 << width) && width < 12) ++width;
    }
    Require(highest[size_t(code)] < colors);
    pixels += length[size_t(code)];
    prev = code;
  }
  Require(pixels >= pixelsWanted);
  // What follows the end code in its block, and the blocks' terminator.
  Require(at + blockLeft <= b.size());
  return SkipBlocks(b, at + blockLeft);
}

QSize CheckGif(const QByteArray& bytes) {
  const Bytes b(bytes);
  const uint16_t w = b.U16(6), h = b.U16(8);
  Require(SidesFit(w, h));
  const uint8_t flags = b.U8(10);
  size_t at = 13;
  uint32_t global = 0;
  if (flags & 0x80) {
    global = 2u << (flags & 7);
    Require(b.U8(11) < global);  // the background is a colour of the palette
    at += 3 * size_t{global};
  }
  int frames = 0;
  for (;;) {
    const uint8_t kind = b.U8(at++);
    if (kind == 0x3B) break;
    if (kind == 0x21) {
      b.U8(at);  // the label
      at = SkipBlocks(b, at + 1);
      continue;
    }
    Require(kind == 0x2C);
    const uint16_t left = b.U16(at), top = b.U16(at + 2), fw = b.U16(at + 4), fh = b.U16(at + 6);
    const uint8_t f = b.U8(at + 8);
    at += 9;
    Require(fw > 0 && fh > 0 && left + fw <= w && top + fh <= h);
    uint32_t colors = global;
    if (f & 0x80) {
      colors = 2u << (f & 7);
      at += 3 * size_t{colors};
    }
    Require(colors > 0);
    at = CheckLzw(b, at + 1, b.U8(at), uint64_t{fw} * fh, colors);
    ++frames;
  }
  Require(frames > 0);
  return QSize(w, h);
}

// A checked, uncompressed 24-bit bitmap (what the project's backgrounds are):
// its rows are BGR bytes, bottom-up, so Qt's vectorised conversion turns them
// into pixels at once, where its bitmap reader goes pixel by pixel (a 1280 x
// 1024 background: a third of a fresh start). Such a bitmap has no alpha: its
// pixels stay opaque 32-bit ones, which the renderer copies where a
// premultiplied picture would be blended.
std::optional<QImage> DecodeBgrRows(const QByteArray& bytes, QSize size) {
  const Bytes b(bytes);
  if (b.U32(14) != 40 || b.U16(28) != 24 || b.U32(30) != 0) return std::nullopt;
  const auto rawHeight = static_cast<int32_t>(b.U32(22));
  const qsizetype stride = (qsizetype{size.width()} * 24 + 31) / 32 * 4;
  const QImage rows(reinterpret_cast<const uchar*>(bytes.constData()) + b.U32(10), size.width(),
                    size.height(), stride, QImage::Format_BGR888);
  QImage image = rows.convertToFormat(QImage::Format_RGB32);
  if (image.isNull()) Fail(kOutOfMemory);
  return rawHeight > 0 ? std::move(image).mirrored(false, true) : image;
}

QImage Decode(const QByteArray& bytes) {
  const char* format = FormatOf(bytes);
  if (!format) Fail(kInvalidPicture);
  const QSize size = format[0] == 'b' ? CheckBmp(bytes) : CheckGif(bytes);
  if (format[0] == 'b') {
    if (std::optional<QImage> image = DecodeBgrRows(bytes, size)) return *std::move(image);
  }

  QBuffer device;
  device.setData(bytes);
  if (!device.open(QIODevice::ReadOnly)) Fail(kInvalidPicture);
  QImageReader reader(&device, format);
  reader.setAutoDetectImageFormat(false);
  reader.setDecideFormatFromContent(false);

  QImage image;
  if (!reader.read(&image) || image.isNull()) Fail(kInvalidPicture);
  if (image.size() != size) Fail(kInvalidPicture);
  // In place: a 32-bit bitmap only changes its format's name, no second copy
  // of a background's megabytes.
  image.convertTo(QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) Fail(kOutOfMemory);
  return image;
}

QByteArray ReadFile(const fs::path& path, uintmax_t size) {
  if (size > kMaxFileBytes) Fail(kInvalidPicture);
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(kInvalidPicture);
  QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<qsizetype>(in.gcount()));
  return bytes;
}

}  // namespace

struct PictureCache::Impl {
  struct Entry {
    uintmax_t size = 0;
    int64_t modified = 0;  // nanoseconds since the epoch
    std::shared_ptr<const QImage> image;
    std::list<std::string>::iterator use;  // place in `recent`
  };

  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
  std::list<std::string> recent;  // most recently used first
  qint64 bytes = 0;
  uint64_t decodes = 0;
  uint64_t hits = 0;

  void Drop(std::unordered_map<std::string, Entry>::iterator it) {
    bytes -= it->second.image->sizeInBytes();
    recent.erase(it->second.use);
    entries.erase(it);
  }

  // Keeps the decoded pictures under the budget, dropping the least recently used.
  void Trim() {
    while (bytes > kCacheBudgetBytes && recent.size() > 1) Drop(entries.find(recent.back()));
  }
};

PictureCache::PictureCache() : impl_(std::make_unique<Impl>()) {
  static std::once_flag limitSet;
  std::call_once(limitSet, [] { QImageReader::setAllocationLimit(kDecoderLimitMb); });
}

PictureCache::~PictureCache() = default;

std::shared_ptr<const QImage> PictureCache::Load(const fs::path& path) {
  // One stat answers existence, kind, size and time: a cache hit costs no more.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    Fail(errno == ENOENT || errno == ENOTDIR ? kFileNotFound : kInvalidPicture);
  if (!S_ISREG(st.st_mode)) Fail(kInvalidPicture);
  auto size = static_cast<uintmax_t>(st.st_size);
  int64_t modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  std::error_code ec;
  std::string key = fs::absolute(path, ec).lexically_normal().string();

  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->entries.find(key);
    if (it != impl_->entries.end()) {
      if (it->second.size == size && it->second.modified == modified) {
        ++impl_->hits;
        impl_->recent.splice(impl_->recent.begin(), impl_->recent, it->second.use);
        return it->second.image;
      }
      impl_->Drop(it);
    }
  }

  // Decoded outside the lock: a slow picture does not hold up the others.
  auto image = std::make_shared<const QImage>(Decode(ReadFile(path, size)));

  std::lock_guard lock(impl_->mutex);
  ++impl_->decodes;
  auto it = impl_->entries.find(key);
  if (it != impl_->entries.end()) impl_->Drop(it);
  impl_->recent.push_front(key);
  impl_->entries.emplace(key, Impl::Entry{size, modified, image, impl_->recent.begin()});
  impl_->bytes += image->sizeInBytes();
  impl_->Trim();
  return image;
}

uint64_t PictureCache::decodes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->decodes;
}

uint64_t PictureCache::hits() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->hits;
}

}  // namespace q42::host
