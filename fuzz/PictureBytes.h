// Small BMP and GIF files built byte by byte, every field at hand: the seeds
// of the picture fuzzer and the fixtures of the malformed-picture tests (each
// of which changes one field of a file that decodes).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace q42::fuzz {

inline void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
inline void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A Windows bitmap with a 40-byte information header (or a larger one).
struct Bmp {
  int32_t width = 4;
  int32_t height = 4;        // negative: top-down
  uint16_t bits = 24;        // 1, 4, 8, 16, 24, 32
  uint32_t compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
  uint32_t infoSize = 40;
  std::optional<uint32_t> colorsUsed;   // default: none written for more than 8 bits, else 2^bits
  std::optional<uint32_t> paletteSize;  // palette entries written; default: colorsUsed
  std::array<uint32_t, 3> masks = {0x00FF0000, 0x0000FF00, 0x000000FF};  // red, green, blue
  std::optional<uint32_t> dataOffset;                                    // default: right after the header
  std::optional<std::string> pixels;  // default: zero rows of the right size
  uint16_t planes = 1;

  static uint32_t Stride(int32_t width, uint16_t bits) {
    return static_cast<uint32_t>(
        ((static_cast<uint64_t>(width < 0 ? -int64_t{width} : width) * bits + 31) / 32) * 4);
  }

  uint32_t Colors() const {
    if (colorsUsed) return *colorsUsed;
    return bits <= 8 ? (1u << bits) : 0;
  }

  std::string Bytes() const {
    const uint32_t colors = Colors();
    const uint32_t entries = paletteSize.value_or(colors);
    const bool withMasks = compression == 3 && infoSize == 40;
    const uint32_t header = 14 + infoSize + (withMasks ? 12 : 0) + 4 * entries;
    std::string data;
    if (pixels) {
      data = *pixels;
    } else {
      const int64_t rows = height < 0 ? -int64_t{height} : height;
      data.assign(static_cast<size_t>(std::min<int64_t>(int64_t{Stride(width, bits)} * rows, 1 << 20)), '\0');
    }
    std::string s = "BM";
    Put32(s, header + static_cast<uint32_t>(data.size()));
    Put32(s, 0);
    Put32(s, dataOffset.value_or(header));
    Put32(s, infoSize);
    Put32(s, static_cast<uint32_t>(width));
    Put32(s, static_cast<uint32_t>(height));
    Put16(s, planes);
    Put16(s, bits);
    Put32(s, compression);
    Put32(s, compression == 1 || compression == 2 ? static_cast<uint32_t>(data.size()) : 0);
    Put32(s, 2835);  // 72 dpi
    Put32(s, 2835);
    Put32(s, colors);
    Put32(s, 0);
    // A larger information header carries the masks in its first bytes past 40;
    // a claimed size beyond the largest known header is not written out.
    for (uint32_t i = 40; i < std::min<uint32_t>(infoSize, 124); i += 4) {
      const uint32_t k = (i - 40) / 4;
      Put32(s, compression == 3 && k < 3 ? masks[k] : 0);
    }
    if (withMasks)
      for (uint32_t m : masks) Put32(s, m);
    for (uint32_t i = 0; i < entries; ++i) Put32(s, (i * 0x00251A3Bu) & 0x00FFFFFF);
    return s + data;
  }
};

// LZW codes packed least significant bit first, each with its width.
inline std::string PackCodes(const std::vector<std::pair<int, int>>& codes) {
  std::string out;
  uint32_t acc = 0;
  int have = 0;
  for (auto [code, width] : codes) {
    acc |= static_cast<uint32_t>(code) << have;
    have += width;
    while (have >= 8) {
      out += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      have -= 8;
    }
  }
  if (have > 0) out += static_cast<char>(acc & 0xFF);
  return out;
}

// The widths a decoder reads `codes` with: codeSize + 1 after a clear, one
// more each time the next free code reaches the width's limit, at most 12.
inline std::vector<std::pair<int, int>> WithWidths(int codeSize, const std::vector<int>& codes) {
  const int clear = 1 << codeSize;
  std::vector<std::pair<int, int>> out;
  int width = codeSize + 1, next = clear + 2;
  bool afterClear = true;
  for (int c : codes) {
    out.push_back({c, width});
    if (c == clear) {
      width = codeSize + 1;
      next = clear + 2;
      afterClear = true;
      continue;
    }
    if (!afterClear && next < 4096) ++next;
    afterClear = false;
    if (next == (1 << width) && width < 12) ++width;
  }
  return out;
}

// Pixels coded as literals only: a clear before the table would widen the codes.
inline std::string LzwLiterals(int codeSize, const std::vector<uint8_t>& pixels) {
  const int clear = 1 << codeSize;
  std::vector<int> codes = {clear};
  int sinceClear = 0;
  for (uint8_t p : pixels) {
    if (sinceClear == clear - 2) {
      codes.push_back(clear);
      sinceClear = 0;
    }
    codes.push_back(p);
    ++sinceClear;
  }
  codes.push_back(clear + 1);
  return PackCodes(WithWidths(codeSize, codes));
}

struct GifFrame {
  uint16_t left = 0, top = 0, width = 2, height = 2;
  int localBits = 0;  // > 0: a local palette of 2^localBits colours
  bool interlaced = false;
  uint8_t codeSize = 2;
  std::optional<std::string> data;  // LZW bytes; default: literals of colour index 1
  bool graphicControl = false;
  int transparent = -1;
  bool endOfData = true;  // the empty sub-block after the data
};

struct Gif {
  bool gif89 = true;
  uint16_t width = 2, height = 2;
  int globalBits = 1;  // > 0: a global palette of 2^globalBits colours
  uint8_t background = 0;
  std::vector<GifFrame> frames = {GifFrame{}};
  bool trailer = true;

  std::string Bytes() const {
    std::string s = gif89 ? "GIF89a" : "GIF87a";
    Put16(s, width);
    Put16(s, height);
    s += static_cast<char>(globalBits > 0 ? 0x80 | 0x70 | (globalBits - 1) : 0x70);
    s += static_cast<char>(background);
    s += '\0';
    for (int i = 0; i < (globalBits > 0 ? 1 << globalBits : 0); ++i) s += Colour(i);
    for (const GifFrame& f : frames) {
      if (f.graphicControl) {
        s += "\x21\xF9\x04";
        s += static_cast<char>(f.transparent >= 0 ? 1 : 0);
        Put16(s, 0);
        s += static_cast<char>(f.transparent >= 0 ? f.transparent : 0);
        s += '\0';
      }
      s += '\x2C';
      Put16(s, f.left);
      Put16(s, f.top);
      Put16(s, f.width);
      Put16(s, f.height);
      s += static_cast<char>((f.localBits > 0 ? 0x80 | (f.localBits - 1) : 0) | (f.interlaced ? 0x40 : 0));
      for (int i = 0; i < (f.localBits > 0 ? 1 << f.localBits : 0); ++i) s += Colour(i + 7);
      s += static_cast<char>(f.codeSize);
      const std::string data =
          f.data ? *f.data
                 : LzwLiterals(f.codeSize, std::vector<uint8_t>(size_t{f.width} * f.height, uint8_t{1}));
      for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        s += static_cast<char>(n);
        s += data.substr(at, n);
      }
      if (f.endOfData) s += '\0';
    }
    if (trailer) s += '\x3B';
    return s;
  }

  static std::string Colour(int i) {
    return {static_cast<char>(i * 73), static_cast<char>(255 - i * 41), static_cast<char>(i * 29 + 17)};
  }
};

}  // namespace q42::fuzz
