// The boxes around the pixels a repaint really changed: only pixels that
// differ, every one of them, near changes as one box and far ones apart.
#include <gtest/gtest.h>

#include <QImage>
#include <QRegion>
#include <random>
#include <vector>

#include "view/ChangedArea.h"

namespace q42::view {
namespace {

// Exercises ChangedArea as a before-and-after comparison: Keep takes an image and the painted
// region, the test alters pixels, and Changed returns the boxes around the differences. Keep has
// to run before the pixels are altered, or there is nothing to compare with. One test pins exact
// boxes, one the answer for an RGB888 image, and the last checks random changes against a
// pixel-by-pixel comparison.
QImage Flat(QImage::Format format = QImage::Format_RGB32) {
  QImage image(200, 120, format);
  image.fill(QColor(20, 30, 40));
  return image;
}

TEST(ChangedArea, BoxesHoldTheChangedPixelsOnlyNearOnesJoinedFarOnesApart) {
  const QRegion whole(0, 0, 200, 120);
  struct Case {
    const char* what;
    QRegion painted;
    std::vector<QPoint> changed;
    // Above this limit the boxes fall back to one per painted rectangle. In the last case the
    // first rectangle's changes span x 5 to 60 and y 5 to 45, which gives 56 x 41.
    int maxBoxes;
    QRegion expected;
  } cases[] = {
      {"painted as it was", whole, {}, 24, QRegion()},
      {"one pixel", whole, {{50, 40}}, 24, QRegion(50, 40, 1, 1)},
      {"far apart in a row",
       whole,
       {{10, 10}, {150, 10}},
       24,
       QRegion(10, 10, 1, 1) + QRegion(150, 10, 1, 1)},
      {"near each other", whole, {{10, 10}, {20, 12}}, 24, QRegion(10, 10, 11, 3)},
      {"far apart in a column",
       whole,
       {{10, 5}, {10, 100}},
       24,
       QRegion(10, 5, 1, 1) + QRegion(10, 100, 1, 1)},
      {"beside what was painted", QRegion(0, 0, 100, 120), {{150, 10}}, 24, QRegion()},
      {"too many boxes: one per painted rectangle",
       QRegion(0, 0, 100, 50) + QRegion(100, 60, 100, 60),
       {{5, 5}, {60, 5}, {5, 40}, {60, 45}, {110, 70}, {190, 110}},
       2,
       QRegion(5, 5, 56, 41) + QRegion(110, 70, 81, 41)},
  };
  for (const Case& c : cases) {
    QImage image = Flat();
    ChangedArea area;
    area.Keep(image, c.painted);
    for (const QPoint& p : c.changed) image.setPixelColor(p, QColor(200, 0, 0));
    EXPECT_EQ(area.Changed(image, c.maxBoxes), c.expected) << c.what;
  }
}

TEST(ChangedArea, AnImageItCannotCompareIsTakenAsChangedWherePainted) {
  QImage image = Flat(QImage::Format_RGB888);
  ChangedArea area;
  area.Keep(image, QRegion(10, 10, 50, 50));
  EXPECT_EQ(area.Changed(image, 24), QRegion(10, 10, 50, 50));
}

// Scattered changes of every shape: none is missed, none reported outside the painting.
TEST(ChangedArea, EveryChangedPixelIsInABoxAndEveryBoxInThePainting) {
  // The fixed seed repeats the same rounds in each run, so a round number in a failure can be
  // replayed.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    QImage image = Flat();
    QRegion painted;
    for (int i = 0; i < 1 + static_cast<int>(random() % 4); ++i)
      painted += QRect(static_cast<int>(random() % 180), static_cast<int>(random() % 100),
                       1 + static_cast<int>(random() % 60), 1 + static_cast<int>(random() % 60));
    ChangedArea area;
    area.Keep(image, painted);
    const QImage before = image.copy();
    for (int i = 0; i < static_cast<int>(random() % 40); ++i) {
      const QPoint p(static_cast<int>(random() % 200), static_cast<int>(random() % 120));
      // Changes stay inside the painting, since those beside it are not reported. The new colour
      // never equals the flat one (green 1 against 30), so each is a real difference.
      if (painted.contains(p)) image.setPixelColor(p, QColor(static_cast<int>(random() % 256), 1, 2));
    }
    const QRegion boxes = area.Changed(image, 24);
    // Painted rectangles may reach past the image's edge, hence the cut with its bounds.
    EXPECT_TRUE((boxes - (painted & QRegion(image.rect()))).isEmpty()) << "round " << round;
    EXPECT_LE(boxes.rectCount(), 24) << "round " << round;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, y) != before.pixel(x, y)) {
          ASSERT_TRUE(boxes.contains(QPoint(x, y))) << round;
        }
      }
    }
  }
}

}  // namespace
}  // namespace q42::view
