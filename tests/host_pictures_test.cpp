#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/ScratchFolder.h"
#include "host/PictureCache.h"
#include "platform/Fault.h"

namespace fs = std::filesystem;
using q42::host::PictureCache;

namespace {

// A 2 x 1 GIF89a: pixel 0 red, pixel 1 the transparent colour (blue).
const std::vector<unsigned char> kTinyGif = {
    'G',  'I',  'F',  '8',  '9',  'a',  0x02, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00,  // screen, 2-colour table
    0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF,                                            // red, blue
    0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x01, 0x00,                                // colour 1 transparent
    0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00,                    // image 2 x 1
    0x02, 0x02, 0x44, 0x0A, 0x00,                                                  // codes: clear 0 1 end
    0x3B,
};

void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The 54-byte header of an uncompressed 24-bit BMP of the given size, with no pixels after it.
std::string BmpHeaderOnly(int32_t width, int32_t height) {
  std::string h(54, '\0');
  h[0] = 'B';
  h[1] = 'M';
  Put32(h, 2, 54);
  Put32(h, 10, 54);
  Put32(h, 14, 40);
  Put32(h, 18, static_cast<uint32_t>(width));
  Put32(h, 22, static_cast<uint32_t>(height));
  h[26] = 1;
  h[28] = 24;
  return h;
}

// A run-length coded 8-bit BMP with two palette colours (0 blue, 1 black).
// Painted: every line is coded as runs of colour 0; otherwise the codes are
// just "end of picture", so a picture of any size takes 64 bytes.
std::string BmpRle8(int32_t width, int32_t height, bool painted = false) {
  std::string codes;
  for (int32_t y = 0; painted && y < height; ++y) {
    for (int32_t left = width; left > 0; left -= 255) codes += {static_cast<char>(std::min(left, 255)), '\0'};
    codes += {'\0', '\0'};
  }
  codes += {'\0', '\x01'};
  std::string h = BmpHeaderOnly(width, height) + std::string(8, '\0') + codes;
  Put32(h, 2, static_cast<uint32_t>(h.size()));
  Put32(h, 10, 62);
  h[28] = 8;
  Put32(h, 30, 1);  // run-length coded, 8 bits
  Put32(h, 34, static_cast<uint32_t>(codes.size()));
  Put32(h, 46, 2);  // colours used
  h[54] = '\xFF';   // colour 0 blue
  return h;
}

class PictureCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("q42-pictures");
    dir_ = scratch_->root();
  }
  void TearDown() override { scratch_.reset(); }

  fs::path WriteBytes(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path WriteBmp(const std::string& name, int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    fs::path p = dir_ / name;
    EXPECT_TRUE(image.save(QString::fromStdString(p.string()), "BMP"));
    return p;
  }

  static int32_t FaultOf(PictureCache& cache, const fs::path& p) {
    try {
      cache.Load(p);
    } catch (const q42::Fault& f) {
      EXPECT_EQ(f.source, "PictureLoader");
      return f.number;
    }
    return 0;
  }

  std::optional<q42::app::ScratchFolder> scratch_;
  fs::path dir_;
  PictureCache cache_;
};

// Premultiplied pixels, but a bitmap without alpha stays opaque 32-bit: the
// renderer copies such a picture instead of blending it.
TEST_F(PictureCacheTest, DecodesBmpAndGifIntoPremultipliedOrOpaqueImages) {
  fs::path bmp = WriteBmp("Hintergrund.bmp", 84, 64, QColor(10, 200, 30));
  fs::path gif = WriteBytes("Countdown.gif", std::string(kTinyGif.begin(), kTinyGif.end()));

  auto b = cache_.Load(bmp);
  EXPECT_EQ(b->size(), QSize(84, 64));
  EXPECT_EQ(b->format(), QImage::Format_RGB32);
  EXPECT_EQ(b->pixel(83, 63), qRgb(10, 200, 30));

  auto r = cache_.Load(WriteBytes("rle.bmp", BmpRle8(8192, 2, true)));  // as large as allowed, one side
  EXPECT_EQ(r->size(), QSize(8192, 2));
  EXPECT_EQ(r->pixel(8191, 1), qRgb(0, 0, 255));

  auto g = cache_.Load(gif);
  ASSERT_EQ(g->size(), QSize(2, 1));
  EXPECT_EQ(g->format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(g->pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(qAlpha(g->pixel(1, 0)), 0);  // the transparent colour stays transparent
  EXPECT_EQ(cache_.decodes(), 3u);
  EXPECT_EQ(cache_.hits(), 0u);
}

// Uncompressed 24-bit bitmaps decode to the very pixels of Qt's own reader:
// rows padded to four bytes, bottom-up and top-down, a palette before the pixels.
TEST_F(PictureCacheTest, A24BitBitmapGivesThePixelsOfQtsReader) {
  struct Case {
    int32_t width, height;
    bool topDown;
    uint32_t paletteColours;
  };
  for (const Case c : {Case{7, 5, false, 0}, Case{6, 3, true, 0}, Case{1280, 4, false, 0},
                       Case{5, 9, false, 2}, Case{3, 2, true, 3}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.topDown ? " top-down" : "") +
                 " palette " + std::to_string(c.paletteColours));
    const uint32_t stride = (static_cast<uint32_t>(c.width) * 3 + 3) / 4 * 4;
    std::string bytes = BmpHeaderOnly(c.width, c.topDown ? -c.height : c.height);
    Put32(bytes, 46, c.paletteColours);
    bytes += std::string(4 * c.paletteColours, '\x11');
    Put32(bytes, 10, static_cast<uint32_t>(bytes.size()));
    for (int32_t y = 0; y < c.height; ++y) {
      std::string row(stride, '\0');
      for (size_t i = 0; i < static_cast<size_t>(c.width) * 3; ++i)
        row[i] = static_cast<char>(i * 37 + y * 101 + 5);
      bytes += row;
    }
    Put32(bytes, 2, static_cast<uint32_t>(bytes.size()));
    const fs::path p =
        WriteBytes("rows" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".bmp", bytes);

    QImage qt;
    ASSERT_TRUE(
        qt.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "BMP"));
    const auto image = cache_.Load(p);
    EXPECT_EQ(image->format(), QImage::Format_RGB32);
    EXPECT_EQ(*image, qt.convertToFormat(QImage::Format_RGB32));
  }
}

TEST_F(PictureCacheTest, ASecondLoadIsAHitAndAChangedFileDecodesAgain) {
  fs::path bmp = WriteBmp("Symbol.bmp", 84, 64, Qt::red);
  auto first = cache_.Load(bmp);
  auto again = cache_.Load(dir_ / "." / "Symbol.bmp");  // the same file by another spelling
  EXPECT_EQ(again, first);
  EXPECT_EQ(cache_.decodes(), 1u);
  EXPECT_EQ(cache_.hits(), 1u);

  // Same size, new modification time.
  WriteBmp("Symbol.bmp", 84, 64, Qt::blue);
  fs::last_write_time(bmp, fs::last_write_time(bmp) + std::chrono::seconds(5));
  auto blue = cache_.Load(bmp);
  EXPECT_EQ(cache_.decodes(), 2u);
  EXPECT_EQ(blue->pixel(0, 0), qRgb(0, 0, 255));
  EXPECT_EQ(first->pixel(0, 0), qRgb(255, 0, 0));  // a picture handed out earlier is untouched

  // New size, modification time put back to what the cache saw.
  auto stamp = fs::last_write_time(bmp);
  WriteBmp("Symbol.bmp", 42, 32, Qt::green);
  fs::last_write_time(bmp, stamp);
  EXPECT_EQ(cache_.Load(bmp)->size(), QSize(42, 32));
  EXPECT_EQ(cache_.decodes(), 3u);
  EXPECT_EQ(cache_.hits(), 1u);
}

TEST_F(PictureCacheTest, MissingUndecodableAndOversizedFilesFail) {
  fs::create_directories(dir_ / "folder.bmp");
  std::string gif(kTinyGif.begin(), kTinyGif.end());
  struct Case {
    const char* name;
    std::string bytes;  // empty name: not written
    int32_t number;
  } cases[] = {
      {"text.bmp", "this is no picture", q42::kInvalidPicture},
      {"empty.bmp", "", q42::kInvalidPicture},
      {"garbage.bmp", "BM" + std::string(60, '\x7F'), q42::kInvalidPicture},
      {"cut.bmp", BmpHeaderOnly(84, 64), q42::kInvalidPicture},
      {"cut.gif", gif.substr(0, 20), q42::kInvalidPicture},
      {"huge.bmp", BmpRle8(100000, 100000), q42::kInvalidPicture},
      {"wide.bmp", BmpRle8(8193, 1), q42::kInvalidPicture},
      {"tall.bmp", BmpRle8(1, 8193), q42::kInvalidPicture},
      {"many.bmp", BmpRle8(4097, 4097), q42::kInvalidPicture},  // over 64 MiB as 32-bit pixels
      {"negative.bmp", BmpHeaderOnly(-84, 64), q42::kInvalidPicture},
      {"png.bmp", "\x89PNG\r\n\x1a\n", q42::kInvalidPicture},
  };
  for (const Case& c : cases) {
    fs::path p = WriteBytes(c.name, c.bytes);
    EXPECT_EQ(FaultOf(cache_, p), c.number) << c.name;
    EXPECT_EQ(FaultOf(cache_, p), c.number) << c.name << ", again";  // failures are not cached
  }
  EXPECT_EQ(FaultOf(cache_, dir_ / "absent.bmp"), q42::kFileNotFound);
  EXPECT_EQ(FaultOf(cache_, dir_ / "no" / "such.gif"), q42::kFileNotFound);
  EXPECT_EQ(FaultOf(cache_, dir_ / "folder.bmp"), q42::kInvalidPicture);
  EXPECT_EQ(cache_.decodes(), 0u);
  EXPECT_EQ(cache_.hits(), 0u);
}

}  // namespace
