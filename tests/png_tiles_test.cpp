// Tiles of pixels shown again (a blink's other state) come from the kept ones,
// byte for byte what encoding them again gives; other pixels are encoded anew;
// what is kept stays within its bound.
#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "view/Png.h"

namespace q42::view {
namespace {

QImage Frame() {
  QImage image(320, 200, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
  return image;
}

std::string Fresh(const QImage& frame, const QRect& r) {
  std::string png, error;
  EXPECT_TRUE(EncodePng(frame.copy(r), png, error)) << error;
  return png;
}

TEST(PngTiles, PixelsShownAgainAreTheKeptTileAndOthersAreEncodedAnew) {
  QImage frame = Frame();
  const QRect r(17, 23, 120, 80);
  PngTiles tiles;
  const std::string first = tiles.Encode(frame, r);
  EXPECT_EQ(first, Fresh(frame, r));
  EXPECT_EQ(tiles.misses(), 1u);

  // The other state of the blink, then this one again.
  const QRgb was = frame.pixel(60, 50);
  frame.setPixel(60, 50, qRgb(1, 2, 3));
  const std::string other = tiles.Encode(frame, r);
  EXPECT_EQ(other, Fresh(frame, r)) << "a tile for other pixels was taken from the kept ones";
  EXPECT_NE(other, first);
  frame.setPixel(60, 50, was);
  EXPECT_EQ(tiles.Encode(frame, r), first);
  EXPECT_EQ(tiles.hits(), 1u);

  // The same pixels elsewhere in the frame are the same tile; another size is not.
  QImage moved(frame.size(), QImage::Format_RGB32);
  moved.fill(Qt::black);
  for (int y = 0; y < r.height(); ++y)
    for (int x = 0; x < r.width(); ++x)
      moved.setPixel(x + 100, y + 110, frame.pixel(r.left() + x, r.top() + y));
  EXPECT_EQ(tiles.Encode(moved, QRect(100, 110, 120, 80)), first);
  EXPECT_EQ(tiles.Encode(frame, r.adjusted(0, 0, -1, 0)), Fresh(frame, r.adjusted(0, 0, -1, 0)));
}

TEST(PngTiles, WhatIsKeptStaysWithinItsBoundTheLeastRecentlyUsedGoingFirst) {
  QImage frame = Frame();
  const QRect r(0, 0, 256, 128);  // 128 kB of pixels a tile
  PngTiles tiles;
  for (int i = 0; i < 100; ++i) {
    frame.setPixel(0, 0, qRgb(i, 0, 0));
    tiles.Encode(frame, r);
    ASSERT_LE(tiles.keptBytes(), PngTiles::kMaxBytes);
  }
  const uint64_t misses = tiles.misses();
  tiles.Encode(frame, r);  // the latest: kept
  EXPECT_EQ(tiles.misses(), misses);
  frame.setPixel(0, 0, qRgb(0, 0, 0));
  tiles.Encode(frame, r);  // the first: gone
  EXPECT_EQ(tiles.misses(), misses + 1);
}

}  // namespace
}  // namespace q42::view
