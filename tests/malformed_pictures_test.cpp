// Damaged BMP and GIF files through HoleBild: each is one field away from a
// file that decodes, and each must end in the operator's message and no
// picture, returning promptly and without a large allocation.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <string>
#include <vector>

#include "fuzz/PictureBytes.h"
#include "host/Host.h"
#include "host/ProjectPaths.h"
#include "services/Pictures.h"
#include "tests/TestProject.h"

namespace {

using q42::fuzz::Bmp;
using q42::fuzz::Gif;
using q42::fuzz::GifFrame;
using q42::fuzz::LzwLiterals;
using q42::fuzz::PackCodes;
using q42::fuzz::WithWidths;

// The peak resident size of the process so far, which Linux gives in KiB. It never falls, so a
// difference of two readings shows only growth beyond the earlier peak: a case that allocates less
// than one before it did reads as 0. Memory reserved but not touched is not counted either.
long PeakKb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The name labels failures and also names the file: the loading test puts the extension in it,
// while ExpectRefused appends one. Names must differ within a test, because the cases share one
// project directory.
struct Case {
  std::string name;
  std::string bytes;
};

class MalformedPicturesTest : public ::testing::Test {
 protected:
  struct Loaded {
    bool picture = false;
    std::vector<std::string> messages;
  };

  // HoleBild of `file` under standard\ holding `bytes`, on a fresh host.
  Loaded Load(const std::string& file, const std::string& bytes) {
    project_.File("standard/" + file, bytes);
    // A new host for each load keeps the log down to this picture's messages, so ExpectRefused can
    // compare the whole list.
    auto host = project_.MakeHost();
    Loaded out;
    // The result is reduced to a bool here because the host is destroyed on return.
    out.picture = q42::HoleBild(host->module(), "standard\\" + file) != nullptr;
    for (const auto& e : host->Log()) {
      if (e.kind == "message") out.messages.push_back(e.Find("text")->text());
    }
    return out;
  }

  // The text names the resolved path inside the project, not the backslash name HoleBild was
  // given, so the expected text goes through the same resolver.
  std::string Message(const std::string& file) {
    return "Picture '" + q42::host::ResolveInProject(project_.dir(), "standard\\" + file).string() +
           "' can not be loaded !";
  }

  // The checks are EXPECT, not ASSERT, so one failing case does not hide those after it.
  void ExpectRefused(const std::vector<Case>& cases, const char* extension) {
    for (const Case& c : cases) {
      const std::string file = c.name + extension;
      const long before = PeakKb();
      const Loaded r = Load(file, c.bytes);
      EXPECT_FALSE(r.picture) << c.name;
      // Comparing the whole vector demands exactly one message: silence, a repeated message or a
      // second one of another wording all fail.
      EXPECT_EQ(r.messages, std::vector<std::string>{Message(file)}) << c.name;
      // The ceiling is 200 MiB, written in KiB to match PeakKb.
      EXPECT_LT(PeakKb() - before, 200 * 1024)
          << c.name << ": peak memory grew by " << (PeakKb() - before) << " KiB";
    }
  }

  q42::testing::TestProject project_;
};

// Codes of an 8-bit RLE bitmap, 4 x 2 pixels, bottom-up unless told.
Bmp Rle8(std::string codes, int32_t height = 2) {
  Bmp b;
  b.width = 4;
  b.height = height;
  b.bits = 8;
  b.compression = 1;
  // Four colours make indexes 0 to 3 valid, which covers the index bytes used in the good codes.
  b.colorsUsed = 4;
  b.pixels = std::move(codes);
  return b;
}

Bmp Fields(uint16_t bits, std::array<uint32_t, 3> masks) {
  Bmp b;
  b.bits = bits;
  // Compression 3 means the channels are given by bit masks, in the order red, green, blue.
  b.compression = 3;
  b.masks = masks;
  return b;
}

// Pairs of count and index: 04 01 is four pixels of 1, 00 00 ends the line, 02 02 02 03 is two of
// 2 and two of 3, and 00 01 ends the picture. The lengths are passed explicitly because a zero
// byte would otherwise end the string. The first 8 of the 10 bytes are the codes without the end
// mark.
const std::string kRle8Good = std::string("\x04\x01", 2) + std::string("\x00\x00", 2) +  // line 1: four of 1
                              std::string("\x02\x02\x02\x03", 4) + std::string("\x00\x01", 2);

// The fixtures' starting points decode: what the other cases break is the one field they change.
TEST_F(MalformedPicturesTest, TheUnbrokenFixturesLoad) {
  // In 4-bit RLE one byte holds two alternating indexes: 04 12 gives 1 2 1 2 and 04 30 gives 3 0 3
  // 0, again within the four colours.
  Bmp rle4 = Rle8(std::string("\x04\x12\x00\x00\x04\x30\x00\x01", 8));
  rle4.bits = 4;
  rle4.compression = 2;
  Bmp topDown;
  // A negative height means the rows are stored from the top down.
  topDown.height = -4;
  Bmp indexed;
  indexed.bits = 8;
  Bmp mono;
  mono.bits = 1;
  Bmp v5;
  v5.infoSize = 124;
  v5.bits = 32;
  v5.compression = 3;
  Gif interlaced;
  // Eight rows are enough for each of the four interlace passes to carry some: row 0, row 4, rows
  // 2 and 6, then the odd rows.
  interlaced.width = interlaced.height = 8;
  interlaced.frames[0].width = interlaced.frames[0].height = 8;
  interlaced.frames[0].interlaced = true;
  Gif local;
  // With no global palette the frame's own must be used; the no_palette case further down has
  // neither.
  local.globalBits = 0;
  local.frames[0].localBits = 2;
  Gif transparent;
  transparent.frames[0].graphicControl = true;
  transparent.frames[0].transparent = 1;
  Gif twoFrames;
  twoFrames.frames.push_back(GifFrame{});
  Gif old;
  old.gif89 = false;
  Gif eight;
  eight.globalBits = 8;
  eight.frames[0].codeSize = 8;
  Gif cleared;  // 64 x 64 literals with a clear whenever the table would run full
  cleared.globalBits = 8;
  cleared.width = cleared.height = 64;
  cleared.frames[0] = GifFrame{0, 0, 64, 64, 0, false, 8, LzwLiterals(8, std::vector<uint8_t>(4096, 7))};

  const std::vector<Case> cases = {
      {"plain.bmp", Bmp{}.Bytes()},
      {"topdown.bmp", topDown.Bytes()},
      {"indexed.bmp", indexed.Bytes()},
      {"mono.bmp", mono.Bytes()},
      {"rle8.bmp", Rle8(kRle8Good).Bytes()},
      {"rle4.bmp", rle4.Bytes()},
      {"fields16.bmp", Fields(16, {0xF800, 0x07E0, 0x001F}).Bytes()},
      {"fields32.bmp", Fields(32, {0x00FF0000, 0x0000FF00, 0x000000FF}).Bytes()},
      {"v5.bmp", v5.Bytes()},
      {"plain.gif", Gif{}.Bytes()},
      {"old.gif", old.Bytes()},
      {"interlaced.gif", interlaced.Bytes()},
      {"local.gif", local.Bytes()},
      {"transparent.gif", transparent.Bytes()},
      {"frames.gif", twoFrames.Bytes()},
      {"eight.gif", eight.Bytes()},
      {"cleared.gif", cleared.Bytes()},
  };
  for (const Case& c : cases) {
    const Loaded r = Load(c.name, c.bytes);
    EXPECT_TRUE(r.picture) << c.name;
    // A picture that loads but also logs a message counts as a failure.
    EXPECT_TRUE(r.messages.empty()) << c.name << ": " << (r.messages.empty() ? "" : r.messages[0]);
  }
}

TEST_F(MalformedPicturesTest, DamagedBitmapsGiveTheMessageAndNoPicture) {
  // Each call starts from a new default Bmp, so no change carries over into another case.
  auto with = [](auto change) {
    Bmp b;
    change(b);
    return b.Bytes();
  };
  const std::string good = Bmp{}.Bytes();
  // A depth of 1 bit can address 2 colours and 8 bits can address 256, so 200 and 300 entries are
  // more than the pixels can use.
  Bmp bigPalette;
  bigPalette.bits = 1;
  bigPalette.colorsUsed = 200;
  Bmp bigPalette8;
  bigPalette8.bits = 8;
  bigPalette8.colorsUsed = 300;

  // The two headers take 14 + 40 = 54 bytes, so a data offset of 20 points into them, and cutting
  // at 54 leaves headers without pixels. INT_MIN has no positive counterpart in an int, so a
  // height cannot simply be negated to get the row count.
  const std::vector<Case> cases = {
      {"width0", with([](Bmp& b) { b.width = 0; })},
      {"height0", with([](Bmp& b) { b.height = 0; })},
      {"height_min", with([](Bmp& b) { b.height = INT_MIN; })},
      {"width_min", with([](Bmp& b) { b.width = INT_MIN; })},
      {"product_overflows", with([](Bmp& b) {
         // 65536 x 65537 is 2^32 + 65536, which wraps to 65536 in 32 bits. A size check on the
         // wrapped product would see a small picture.
         b.width = 65536;
         b.height = 65537;
         b.pixels = std::string(64, '\0');
       })},
      {"product_overflows_small_sides", with([](Bmp& b) {
         // 0x40000001 x 4 is 0x100000004, which wraps to 4 although one side is tiny, so a limit
         // on the height alone would not catch it.
         b.width = 0x40000001;
         b.height = 4;
         b.pixels = std::string(64, '\0');
       })},
      {"offset_past_end", with([](Bmp& b) { b.dataOffset = 100000; })},
      {"offset_inside_header", with([](Bmp& b) { b.dataOffset = 20; })},
      {"header_cut", good.substr(0, 30)},
      {"info_header_cut", good.substr(0, 40)},
      {"pixels_cut", good.substr(0, good.size() - 20)},
      {"no_pixels", good.substr(0, 54)},
      {"masks_zero", Fields(32, {0, 0, 0}).Bytes()},
      {"masks_all_ones", Fields(32, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}).Bytes()},
      {"masks16_zero", Fields(16, {0, 0, 0}).Bytes()},
      {"masks16_all_ones", Fields(16, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}).Bytes()},
      {"rle_run_past_line", Rle8(std::string("\xFF\x01\x00\x00\x04\x01\x00\x01", 8)).Bytes()},
      {"rle_literal_past_line",
       Rle8(std::string("\x00\x0A", 2) + std::string(10, '\x01') + std::string("\x00\x00\x04\x01\x00\x01", 6))
           .Bytes()},
      {"rle_delta_past_picture", Rle8(std::string("\x00\x02\x09\x00\x00\x00\x04\x01\x00\x01", 10)).Bytes()},
      {"rle_too_many_lines",
       Rle8(kRle8Good.substr(0, 8) + std::string("\x04\x01\x00\x00\x04\x01\x00\x01", 8)).Bytes()},
      {"rle_no_end", Rle8(kRle8Good.substr(0, 8)).Bytes()},
      {"rle_negative_height", Rle8(kRle8Good, -2).Bytes()},
      {"rle_on_24_bits", with([](Bmp& b) { b.compression = 1; })},
      {"palette_larger_than_depth_1", bigPalette.Bytes()},
      {"palette_larger_than_depth_8", bigPalette8.Bytes()},
      {"planes2", with([](Bmp& b) { b.planes = 2; })},
      {"bits7", with([](Bmp& b) { b.bits = 7; })},
      {"compression9", with([](Bmp& b) { b.compression = 9; })},
      {"info_size_huge", with([](Bmp& b) { b.infoSize = 0x7FFFFFF0; })},
  };
  ExpectRefused(cases, ".bmp");
}

TEST_F(MalformedPicturesTest, DamagedGifsGiveTheMessageAndNoPicture) {
  auto with = [](auto change) {
    Gif g;
    change(g);
    return g.Bytes();
  };
  // Takes plain code numbers, the clear and end codes included, so a case can spell out a stream
  // that a regular encoder would not write.
  auto codes = [](int codeSize, std::vector<int> c) { return PackCodes(WithWidths(codeSize, c)); };
  const std::string good = Gif{}.Bytes();
  // 64 x 64 literals of an 8-bit code with no clear: the table runs full.
  Gif full;
  full.globalBits = 8;
  full.width = full.height = 64;
  std::vector<int> noClear = {256};
  // After the clear, the first literal adds no table entry and each later one adds one. Codes 258
  // to 4095 are 3838 entries, so the table is full after 3839 literals and 257 more follow.
  for (int i = 0; i < 4096; ++i) noClear.push_back(7);
  noClear.push_back(257);
  full.frames[0] = GifFrame{0, 0, 64, 64, 0, false, 8, codes(8, noClear)};

  const std::vector<Case> cases = {
      {"code_size_0", with([](Gif& g) { g.frames[0].codeSize = 0; })},
      {"code_size_1", with([](Gif& g) { g.frames[0].codeSize = 1; })},
      {"code_size_13", with([](Gif& g) {
         g.frames[0].codeSize = 13;
         g.frames[0].data = std::string(8, '\x55');
       })},
      {"code_size_255", with([](Gif& g) {
         // A table size computed as 1 << 255 is undefined, so the code size has to be checked
         // before it is used in a shift.
         g.frames[0].codeSize = 255;
         g.frames[0].data = std::string(8, '\x55');
       })},
      {"no_palette", with([](Gif& g) { g.globalBits = 0; })},
      {"background_past_palette", with([](Gif& g) { g.background = 5; })},
      {"code_past_next_free", with([&](Gif& g) {
         // With code size 2, clear is 4, end is 5 and the first free code is 6. After the literal
         // 1 a 6 would still be legal, as the entry just being built; 7 is one too far.
         g.frames[0].data = codes(2, {4, 1, 7, 1, 1, 5});
       })},
      {"first_code_not_literal", with([&](Gif& g) {
         // Directly after a clear there is no previous string, so 6 refers to nothing yet.
         g.frames[0].data = codes(2, {4, 6, 1, 1, 1, 5});
       })},
      {"pixel_past_palette", with([&](Gif& g) {
         // 3 is a proper literal of a 2-bit code, so the stream itself is well formed and the
         // palette is what must refuse it.
         g.frames[0].data = codes(2, {4, 3, 3, 3, 3, 5});
       })},
      {"full_table_without_clear", full.Bytes()},
      {"data_cut", good.substr(0, good.size() - 4)},
      {"data_too_short", with([&](Gif& g) {
         g.frames[0].data = codes(2, {4, 1, 5});
       })},
      {"no_end_code", with([&](Gif& g) {
         g.frames[0].data = codes(2, {4, 1, 1, 1, 1});
       })},
      {"missing_terminator", with([](Gif& g) { g.trailer = false; })},
      {"frame_larger_than_screen", with([](Gif& g) {
         g.frames[0].width = 4;
         g.frames[0].height = 4;
       })},
      {"frame_outside_screen", with([](Gif& g) { g.frames[0].left = 1; })},
      {"huge_dimensions", with([](Gif& g) {
         // 60000 x 60000 is 3.6 billion pixels, more than an int holds, from a file with two bytes
         // of picture data. The refusal must come before the canvas is allocated, or the memory
         // check fails.
         g.width = g.height = 60000;
         g.frames[0].width = g.frames[0].height = 60000;
         g.frames[0].data = std::string("\x04\x00", 2);
       })},
      {"huge_screen_small_frame", with([](Gif& g) { g.width = g.height = 65535; })},
      {"no_frame", with([](Gif& g) { g.frames.clear(); })},
      {"header_cut", good.substr(0, 9)},
      {"screen_zero", with([](Gif& g) {
         // The frame is narrowed along with the screen, so it does not stick out and the zero
         // width itself is what is refused.
         g.width = 0;
         g.frames[0].width = 0;
       })},
  };
  ExpectRefused(cases, ".gif");
}

}  // namespace
