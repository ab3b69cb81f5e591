#include "view/Png.h"

#include <zlib.h>

#include <QImage>
#include <QSaveFile>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace q42::view {

namespace {

constexpr int kMinRowsPerStripe = 64;
constexpr unsigned kMaxStripes = 8;

void PutBig32(std::string& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

void Chunk(std::string& out, const char* type, const std::string& data) {
  PutBig32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out += data;
  PutBig32(out, static_cast<uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start))));
}

// One band of rows, filtered ("up": each byte less the one above it, which
// turns the flat areas of a frame into zeros) and deflated on its own as a raw
// stream that ends on a byte boundary, so the bands join into one zlib stream.
struct Stripe {
  int from = 0, to = 0;
  std::string deflated;
  uLong adler = 1;
  z_off_t rawLength = 0;
  bool ok = false;

  void Encode(const QImage& source, bool alpha, bool last) {
    const int width = source.width();
    const size_t bpp = alpha ? 4 : 3;
    std::vector<uint8_t> above(static_cast<size_t>(width) * bpp), here(above.size());
    std::vector<uint8_t> line(1 + above.size());
    line[0] = 2;  // filter type "up"
    auto bytesOf = [&](int y, std::vector<uint8_t>& into) {
      const uchar* s = source.constScanLine(y);
      if (alpha) {
        std::memcpy(into.data(), s, into.size());
        return;
      }
      // 0xffRRGGBB words to R, G, B bytes.
      const auto* px = reinterpret_cast<const QRgb*>(s);
      uint8_t* o = into.data();
      for (int x = 0; x < width; ++x, o += 3) {
        o[0] = static_cast<uint8_t>(qRed(px[x]));
        o[1] = static_cast<uint8_t>(qGreen(px[x]));
        o[2] = static_cast<uint8_t>(qBlue(px[x]));
      }
    };
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    // Row by row into a growing output: a band never holds more than one row uncompressed.
    deflated.resize(std::max<size_t>(4096, line.size() * static_cast<size_t>(to - from) / 16));
    auto pump = [&](int flush) {
      int rc;
      do {
        if (z.total_out == deflated.size()) deflated.resize(deflated.size() * 2);
        z.next_out = reinterpret_cast<Bytef*>(deflated.data() + z.total_out);
        z.avail_out = static_cast<uInt>(deflated.size() - z.total_out);
        rc = deflate(&z, flush);
      } while (rc == Z_OK && (z.avail_out == 0 || (flush == Z_FINISH)));
      return rc == Z_BUF_ERROR ? Z_OK : rc;  // nothing was pending: not an error
    };
    if (from > 0) bytesOf(from - 1, above);  // the first row of the picture has zeros above it
    bool fine = true;
    for (int y = from; fine && y < to; ++y) {
      bytesOf(y, here);
      for (size_t i = 0; i < here.size(); ++i) line[1 + i] = static_cast<uint8_t>(here[i] - above[i]);
      std::swap(above, here);
      adler = adler32(adler, line.data(), static_cast<uInt>(line.size()));
      rawLength += static_cast<z_off_t>(line.size());
      z.next_in = line.data();
      z.avail_in = static_cast<uInt>(line.size());
      fine = pump(Z_NO_FLUSH) == Z_OK && z.avail_in == 0;
    }
    if (fine) {
      const int rc = pump(last ? Z_FINISH : Z_SYNC_FLUSH);
      ok = last ? rc == Z_STREAM_END : rc == Z_OK;
    }
    deflated.resize(z.total_out);
    deflateEnd(&z);
  }
};

}  // namespace

bool EncodePng(const QImage& image, std::string& png, std::string& error) {
  png.clear();
  if (image.isNull()) {
    error = "there is no picture to write";
    return false;
  }
  const bool alpha = image.hasAlphaChannel();
  // Rendered frames are RGB32 already; anything else is brought to one of the two forms read here.
  const QImage::Format want = alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB32;
  const QImage converted = image.format() == want ? QImage() : image.convertToFormat(want);
  const QImage& source = converted.isNull() ? image : converted;
  const int height = source.height();

  // Bands encoded side by side: a snapshot costs the picture's thread a fraction of one encode.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned count =
      std::clamp<unsigned>(static_cast<unsigned>(height / kMinRowsPerStripe), 1u, std::min(cores, kMaxStripes));
  std::vector<Stripe> stripes(count);
  for (unsigned i = 0; i < count; ++i) {
    stripes[i].from = static_cast<int>(static_cast<int64_t>(height) * i / count);
    stripes[i].to = static_cast<int>(static_cast<int64_t>(height) * (i + 1) / count);
  }
  std::vector<std::thread> helpers;
  try {
    for (unsigned i = 1; i < count; ++i)
      helpers.emplace_back([&, i] { stripes[i].Encode(source, alpha, i + 1 == count); });
  } catch (const std::system_error&) {
    // No more threads to be had: the rest on this one.
    for (unsigned i = static_cast<unsigned>(helpers.size()) + 1; i < count; ++i)
      stripes[i].Encode(source, alpha, i + 1 == count);
  }
  stripes[0].Encode(source, alpha, count == 1);
  for (std::thread& t : helpers) t.join();

  std::string idat = "\x78\x01";  // zlib: deflate, 32 KiB window, fastest
  uLong adler = 1;
  for (const Stripe& s : stripes) {
    if (!s.ok) {
      error = "cannot compress the picture";
      return false;
    }
    idat += s.deflated;
    adler = adler32_combine(adler, s.adler, s.rawLength);
  }
  PutBig32(idat, static_cast<uint32_t>(adler));

  std::string ihdr;
  PutBig32(ihdr, static_cast<uint32_t>(source.width()));
  PutBig32(ihdr, static_cast<uint32_t>(height));
  ihdr += {8, static_cast<char>(alpha ? 6 : 2), 0, 0, 0};  // 8 bits, RGB(A), deflate, filtered, no interlace
  png.reserve(idat.size() + 64);
  png = "\x89PNG\r\n\x1a\n";
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", idat);
  Chunk(png, "IEND", {});
  return true;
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
