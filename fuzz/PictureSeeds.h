// Small BMP and GIF files of every kind the loader takes, built by
// PictureBytes.h: the picture fuzzer's seeds (written by fuzz_seeds) and
// inputs the regression test replays, so that no binary lives in the tree.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fuzz/PictureBytes.h"

namespace q42::fuzz {

// A square frame at (left, top), with a local palette when localBits > 0.
inline GifFrame Frame(uint16_t left, uint16_t top, uint16_t side, int localBits = 0) {
  GifFrame f;
  f.left = left;
  f.top = top;
  f.width = f.height = side;
  f.localBits = localBits;
  return f;
}

// File names and contents.
inline std::vector<std::pair<std::string, std::string>> PictureSeeds() {
  std::vector<std::pair<std::string, std::string>> seeds;

  for (uint16_t bits : {1, 4, 8, 16, 24, 32}) {
    Bmp b;
    b.bits = bits;
    b.width = 5;
    b.height = bits == 24 ? -3 : 3;
    seeds.push_back({"bits" + std::to_string(bits) + ".bmp", b.Bytes()});
  }
  Bmp rle8;
  rle8.bits = 8;
  rle8.compression = 1;
  rle8.colorsUsed = 4;
  // A run, a literal run (padded), a short run, a move, and the end.
  rle8.pixels = std::string(
      "\x04\x01\x00\x00"
      "\x00\x03\x01\x02\x03\x00"
      "\x00\x00"
      "\x02\x01"
      "\x00\x02\x01\x01"
      "\x00\x00"
      "\x00\x01",
      22);
  seeds.push_back({"rle8.bmp", rle8.Bytes()});
  Bmp rle4 = rle8;
  rle4.bits = 4;
  rle4.compression = 2;
  rle4.pixels = std::string("\x04\x12\x00\x00\x00\x02\x01\x02\x00\x01", 10);
  seeds.push_back({"rle4.bmp", rle4.Bytes()});
  Bmp fields;
  fields.bits = 16;
  fields.compression = 3;
  fields.masks = {0xF800, 0x07E0, 0x001F};
  seeds.push_back({"fields16.bmp", fields.Bytes()});
  Bmp v5;
  v5.infoSize = 124;
  v5.bits = 32;
  v5.compression = 3;
  seeds.push_back({"v5.bmp", v5.Bytes()});

  seeds.push_back({"plain.gif", Gif{}.Bytes()});
  Gif old;
  old.gif89 = false;
  seeds.push_back({"old.gif", old.Bytes()});
  Gif interlaced;
  interlaced.width = interlaced.height = 9;
  interlaced.frames[0] = Frame(0, 0, 9);
  interlaced.frames[0].interlaced = true;
  seeds.push_back({"interlaced.gif", interlaced.Bytes()});
  Gif frames;
  frames.width = frames.height = 4;
  frames.globalBits = 0;
  frames.frames = {Frame(0, 0, 4, 2), Frame(1, 1, 2, 3)};
  frames.frames[1].codeSize = 3;
  frames.frames[1].graphicControl = true;
  frames.frames[1].transparent = 1;
  seeds.push_back({"frames.gif", frames.Bytes()});
  Gif coded;  // real LZW strings, not only literals
  coded.globalBits = 2;
  coded.width = coded.height = 4;
  coded.frames[0] = Frame(0, 0, 4);
  coded.frames[0].data = q42::fuzz::PackCodes(q42::fuzz::WithWidths(2, {4, 1, 6, 6, 2, 9, 9, 7, 8, 5}));
  seeds.push_back({"coded.gif", coded.Bytes()});

  return seeds;
}

}  // namespace q42::fuzz
