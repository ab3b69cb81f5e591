// Where a repaint really changed pixels. Elements are painted again whole
// when their value moves (the header for its clock, a blinking text twice a
// second), but often only a few of their pixels differ, or none: what goes to
// a browser, a window or the PNG encoder is only the boxes around the pixels
// that differ, so that their cost follows what changed on the screen.
#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>
#include <cstdint>
#include <vector>

namespace q42::view {

class ChangedArea {
 public:
  // Unchanged columns or rows at most this many pixels wide inside one box:
  // two changes closer than this go as one box (each box has its own cost).
  static constexpr int kGap = 24;

  // Keeps the pixels of `image` inside `region` (before they are painted over).
  // Only 32-bit images are compared; for others Changed gives the region back.
  void Keep(const QImage& image, const QRegion& region);
  // The boxes inside the kept region whose pixels now differ in `image`; every
  // differing pixel is in one. At most `maxBoxes` boxes when the kept region
  // has no more rectangles than that (a rectangle's changes go as their
  // bounding box then); empty when nothing differs.
  QRegion Changed(const QImage& image, int maxBoxes) const;
  // Frees what Keep held (a large region's copy is not kept between paints).
  void Release();

 private:
  // The boxes of changes inside `r`, whose kept pixels start at `kept`.
  void BoxesIn(const QImage& image, const QRect& r, const uint32_t* kept, bool split,
               std::vector<QRect>& out) const;

  QRegion region_;
  bool compared_ = false;
  std::vector<QRect> rects_;
  std::vector<uint32_t> pixels_;  // the rectangles' pixels one after the other, row by row
};

}  // namespace q42::view
