/*
 * Compares a copy of pixels taken before a repaint with the image after it, and returns boxes
 * around the differences. Keep has to run first: it packs the region's rectangles one after the
 * other into one buffer. Changed walks the same rectangles in the same order, so the place in that
 * buffer is all that ties a kept pixel to its place in the image. BoxesIn marks the differing rows
 * and columns of one rectangle, and Runs joins the marks into boxes.
 */
#include "view/ChangedArea.h"

#include <algorithm>
#include <cstring>

namespace q42::view {

namespace {

bool Comparable(const QImage& image) {
  return !image.isNull() && image.depth() == 32;
}

const uint32_t* Row(const QImage& image, int y, int x) {
  return reinterpret_cast<const uint32_t*>(image.constScanLine(y)) + x;
}

// Runs of true in `marks`, joined across gaps of at most `gap` false: [begin, end) pairs.
std::vector<std::pair<int, int>> Runs(const std::vector<char>& marks, int gap) {
  std::vector<std::pair<int, int>> runs;
  for (int i = 0, n = static_cast<int>(marks.size()); i < n; ++i) {
    if (!marks[static_cast<size_t>(i)]) continue;
    // The end of a run is one past its last mark, so the difference counts the unmarked places
    // between. With a gap of 24, marks at 3 and 28 give 28 - 4 = 24 and join as [3, 29); marks at
    // 3 and 29 give 25 and stay two runs.
    if (!runs.empty() && i - runs.back().second <= gap) {
      runs.back().second = i + 1;
    } else {
      runs.emplace_back(i, i + 1);
    }
  }
  return runs;
}

}  // namespace

void ChangedArea::Keep(const QImage& image, const QRegion& region) {
  region_ = region & QRegion(image.rect());
  compared_ = Comparable(image);
  rects_.clear();
  pixels_.clear();
  if (!compared_) return;
  rects_.assign(region_.begin(), region_.end());
  size_t total = 0;
  for (const QRect& r : rects_) total += static_cast<size_t>(r.width()) * static_cast<size_t>(r.height());
  pixels_.resize(total);
  uint32_t* out = pixels_.data();
  for (const QRect& r : rects_) {
    for (int y = r.top(); y <= r.bottom(); ++y, out += r.width())
      std::memcpy(out, Row(image, y, r.left()), static_cast<size_t>(r.width()) * 4);
  }
}

void ChangedArea::Release() {
  region_ = QRegion();
  rects_.clear();
  // Swapping with an empty vector gives the memory back, where clear alone would keep the
  // capacity.
  std::vector<QRect>().swap(rects_);
  std::vector<uint32_t>().swap(pixels_);
}

QRegion ChangedArea::Changed(const QImage& image, int maxBoxes) const {
  if (!compared_ || !Comparable(image)) return region_;
  std::vector<QRect> boxes;
  const uint32_t* kept = pixels_.data();
  for (const QRect& r : rects_) {
    BoxesIn(image, r, kept, true, boxes);
    kept += static_cast<size_t>(r.width()) * static_cast<size_t>(r.height());
  }
  // The second pass gives at most one box per rectangle, so it is worth making only when the
  // rectangles themselves are within maxBoxes.
  if (static_cast<int>(boxes.size()) > maxBoxes && static_cast<int>(rects_.size()) <= maxBoxes) {
    // Too many pieces: one box per rectangle painted, around what changed in it.
    boxes.clear();
    kept = pixels_.data();
    for (const QRect& r : rects_) {
      BoxesIn(image, r, kept, false, boxes);
      kept += static_cast<size_t>(r.width()) * static_cast<size_t>(r.height());
    }
  }
  QRegion out;
  for (const QRect& b : boxes) out += b;
  return out;
}

void ChangedArea::BoxesIn(const QImage& image, const QRect& r, const uint32_t* kept, bool split,
                          std::vector<QRect>& out) const {
  const int w = r.width(), h = r.height();
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  // Which rows and which columns differ anywhere in the rectangle.
  std::vector<char> rows(static_cast<size_t>(h), 0), columns(static_cast<size_t>(w), 0);
  for (int y = 0; y < h; ++y) {
    const uint32_t* now = Row(image, r.top() + y, r.left());
    const uint32_t* was = kept + static_cast<size_t>(y) * static_cast<size_t>(w);
    if (std::memcmp(now, was, rowBytes) == 0) continue;
    rows[static_cast<size_t>(y)] = 1;
    for (int x = 0; x < w; ++x) columns[static_cast<size_t>(x)] |= static_cast<char>(now[x] != was[x]);
  }
  const auto columnRuns = Runs(columns, split ? kGap : w);
  if (!split) {
    if (columnRuns.empty()) return;
    // A marked column comes from a marked row, so rowRuns cannot be empty here.
    const auto rowRuns = Runs(rows, h);
    out.emplace_back(r.left() + columnRuns.front().first, r.top() + rowRuns.front().first,
                     columnRuns.back().second - columnRuns.front().first,
                     rowRuns.back().second - rowRuns.front().first);
    return;
  }
  // Per run of columns, its own runs of rows.
  for (const auto& [x0, x1] : columnRuns) {
    // A row marked above may differ only in another run of columns, so each run compares its own
    // part of the row again.
    std::vector<char> inRun(static_cast<size_t>(h), 0);
    for (int y = 0; y < h; ++y) {
      if (!rows[static_cast<size_t>(y)]) continue;
      const uint32_t* now = Row(image, r.top() + y, r.left() + x0);
      const uint32_t* was = kept + static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x0);
      inRun[static_cast<size_t>(y)] = std::memcmp(now, was, static_cast<size_t>(x1 - x0) * 4) != 0;
    }
    for (const auto& [y0, y1] : Runs(inRun, kGap))
      out.emplace_back(r.left() + x0, r.top() + y0, x1 - x0, y1 - y0);
  }
}

}  // namespace q42::view
