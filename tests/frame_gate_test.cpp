// The gate a WebSocket client's bytes pass before Qt's WebSocket reads them: masked frames
// go on byte for byte however the stream is cut, a frame's header never goes on half, and
// nothing goes on from the first unmasked frame; and the opening request's end and its
// upgrade are found as the HTTP server would take them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/FrameGate.h"

namespace q42::web {
namespace {

// A client frame with `payload`, its length in the shortest form unless `lengthBytes` (0, 2, 8) says.
std::string Frame(int opcode, size_t payload, bool masked = true, int lengthBytes = -1, bool fin = true) {
  // Frame(1, 3) gives 9 bytes: 0x81 for a final text frame, 0x83 for the mask bit with length 3,
  // four key bytes, then abc. The payload is not combined with the key, as the tests compare bytes
  // as sent and decode nothing.
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  // Lengths up to 125 fit the second byte, up to 65535 take two more bytes, and larger ones take
  // eight. An explicit 2 or 8 forces a longer form than the payload needs.
  if (lengthBytes < 0) lengthBytes = payload < 126 ? 0 : payload < 65536 ? 2 : 8;
  const char mask = masked ? '\x80' : '\0';
  if (lengthBytes == 0) {
    f += static_cast<char>(mask | static_cast<char>(payload));
  } else {
    f += static_cast<char>(mask | (lengthBytes == 2 ? 126 : 127));
    // The length goes out high byte first: 300 is 0x012c, so 0x01 is written before 0x2c.
    for (int i = lengthBytes - 1; i >= 0; --i) f += static_cast<char>((payload >> (8 * i)) & 0xff);
  }
  if (masked) f += std::string("\x81\x82\x83\x84", 4);
  for (size_t i = 0; i < payload; ++i) f += static_cast<char>('a' + i % 26);
  return f;
}

// Holds everything the gate let through over all pieces, and the answer of the last Feed only.
struct Fed {
  std::string out;
  bool good = true;
};

// Feeds all pieces to one new gate and does not stop at a refusal, so a gate that opened again on
// a later piece would show. The sizes in outAfterEach are running totals, not each piece's share.
Fed FeedIn(const std::vector<std::string>& pieces, std::vector<size_t>* outAfterEach = nullptr) {
  FrameGate gate;
  Fed fed;
  for (const std::string& p : pieces) {
    fed.good = gate.Feed(p, fed.out);
    if (outAfterEach) outAfterEach->push_back(fed.out.size());
  }
  EXPECT_EQ(gate.refused(), !fed.good);
  return fed;
}

// Where each frame's header starts and ends in `stream` of whole masked frames.
std::vector<std::pair<size_t, size_t>> Headers(const std::vector<std::string>& frames) {
  // Each pair is half open, the end being the first payload byte. For Frame(1, 3) followed by
  // Frame(2, 300) the pairs are 0 to 6 and 9 to 17.
  std::vector<std::pair<size_t, size_t>> headers;
  size_t at = 0;
  for (const std::string& f : frames) {
    const unsigned length = static_cast<unsigned char>(f[1]) & 0x7f;
    // Two fixed bytes, the extended length if there is one, and the four key bytes. The key is
    // always added, so an unmasked frame would throw off its own end.
    const size_t size = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + 4;
    headers.emplace_back(at, at + size);
    at += f.size();
  }
  return headers;
}

TEST(FrameGate, MaskedFramesGoOnWholeHoweverTheStreamIsCutAndAHeaderNeverGoesOnHalf) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      {"acks", {Frame(1, 3), Frame(1, 3), Frame(1, 3), Frame(1, 3)}},
      {"empty payloads: a ping, a pong, a close", {Frame(9, 0), Frame(10, 0), Frame(8, 0)}},
      {"a 16-bit length between small frames", {Frame(1, 3), Frame(2, 300), Frame(1, 3)}},
      {"a 64-bit length (past 65535, so its bytes' order counts)", {Frame(2, 65536 + 3), Frame(1, 3)}},
      {"lengths in longer forms than needed", {Frame(1, 5, true, 2), Frame(1, 7, true, 8), Frame(1, 3)}},
      {"a message in pieces with a ping between", {Frame(1, 4, true, -1, false), Frame(9, 2), Frame(0, 4)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream;
    for (const std::string& f : c.frames) stream += f;
    const auto headers = Headers(c.frames);
    const Fed whole = FeedIn({stream});
    EXPECT_TRUE(whole.good);
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not two streams of over
    // 65000 bytes.
    EXPECT_TRUE(whole.out == stream) << whole.out.size() << " of " << stream.size() << " bytes went on";
    // Every cut in two: all goes on, and what went on after the first piece ends outside every header.
    for (size_t cut = 0; cut <= stream.size(); cut += (stream.size() > 2000 && cut > 40 ? 997 : 1)) {
      std::vector<size_t> after;
      const Fed two = FeedIn({stream.substr(0, cut), stream.substr(cut)}, &after);
      ASSERT_TRUE(two.out == stream) << "cut at " << cut << ": " << two.out.size() << " of " << stream.size();
      for (const auto& [start, end] : headers) {
        // Stopping right at a header's start or end is allowed. In the acks case a cut at 12 falls
        // into the second header, 9 to 15: the gate may have passed 9 bytes by then, but not 10 to
        // 14.
        EXPECT_FALSE(after[0] > start && after[0] < end) << "cut at " << cut << " let a header go half";
      }
    }
    // A byte at a time.
    std::vector<std::string> bytes;
    for (char b : stream) bytes.emplace_back(1, b);
    EXPECT_TRUE(FeedIn(bytes).out == stream) << "a byte at a time";
  }
}

TEST(FrameGate, NothingGoesOnFromTheFirstUnmaskedFrameOnWhereverTheStreamIsCut) {
  struct Case {
    const char* name;
    std::string before;  // goes on
    std::string refused;
  };
  const Case cases[] = {
      {"an unmasked text frame first", "", Frame(1, 3, false)},
      {"after good frames", Frame(1, 3) + Frame(9, 0), Frame(1, 3, false)},
      {"an unmasked close", Frame(1, 3), Frame(8, 2, false)},
      {"unmasked with a 16-bit length", Frame(2, 300), Frame(2, 300, false)},
      {"unmasked with a 64-bit length, after a 64-bit one", Frame(2, 65536 + 3), Frame(2, 70000, false)},
      {"unmasked continuation of a masked first piece", Frame(1, 4, true, -1, false), Frame(0, 4, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A good masked frame follows the refused one, so a gate that merely skipped the bad frame and
    // went on would be caught by the comparison with before.
    const std::string stream = c.before + c.refused + Frame(1, 3);
    for (size_t cut = 0; cut <= stream.size(); cut += (stream.size() > 2000 && cut > 40 ? 997 : 1)) {
      const Fed two = FeedIn({stream.substr(0, cut), stream.substr(cut)});
      // Holds at the last cut too, where the second piece is empty: a gate that has refused must
      // go on saying so even when it is fed nothing.
      EXPECT_FALSE(two.good) << "cut at " << cut;
      ASSERT_TRUE(two.out == c.before)
          << "cut at " << cut << ": " << two.out.size() << " bytes went on, not " << c.before.size();
    }
    // This run splits headers the wide stride misses. With the 64-bit lengths the cuts jump from
    // 64846 to 65843, past the refused header that starts at 65553.
    std::vector<std::string> bytes;
    for (char b : stream) bytes.emplace_back(1, b);
    const Fed one = FeedIn(bytes);
    EXPECT_FALSE(one.good);
    EXPECT_TRUE(one.out == c.before) << "a byte at a time: " << one.out.size() << " bytes went on";
  }
}

TEST(FrameGate, TheCloseFrameItAsksWithIsAMaskedCloseCarryingTheCode) {
  const std::string close = ClientCloseFrame(1002);
  // 0x88 is a final close frame, 0x82 the mask bit with length 2, and the last two bytes are 1002
  // as 0x03ea, high byte first. The size 8 must be given, since the literal contains zero bytes
  // that would otherwise end the string.
  EXPECT_EQ(close, std::string("\x88\x82\0\0\0\0\x03\xea", 8));
  std::string out;
  FrameGate gate;
  // The close has to pass the same gate as any client frame, which an unmasked one would not.
  EXPECT_TRUE(gate.Feed(close, out));
  EXPECT_EQ(out, close);
}

TEST(RequestHead, TheHeadEndsAtItsEmptyLineAndAnUpgradeIsFoundInAnyCaseAndList) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t headLength;
    bool webSocket;
  };
  const std::string upgrade =
      "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  // The head length includes the empty line: in the third row 16 bytes of request line, 9 of Host
  // and 2 for the empty line make 27. It is 0 while that line is not complete.
  const Case cases[] = {
      {"an upgrade, frames after it", upgrade + "\x81\x83", upgrade.size(), true},
      {"not whole yet", upgrade.substr(0, upgrade.size() - 1), 0, false},
      {"no upgrade", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", 27, false},
      {"LF line ends", "GET /ws HTTP/1.1\nUpgrade: websocket\n\nrest", 37, true},
      {"other letters, blanks, a list", "GET / HTTP/1.1\r\nuPGRADE:\t h2c , WebSocket \r\n\r\n", 46, true},
      {"another protocol only", "GET / HTTP/1.1\r\nUpgrade: h2c\r\n\r\n", 32, false},
      {"websocket in another header", "GET / HTTP/1.1\r\nX-Upgrade: websocket\r\nX: upgrade\r\n\r\n", 52,
       false},
      {"websocket only in the request line", "GET /upgrade:websocket HTTP/1.1\r\n\r\n", 35, false},
      {"the upgrade after the head is not the head's", "GET / HTTP/1.1\r\n\r\nUpgrade: websocket\r\n\r\n", 18,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t head = RequestHeadLength(c.bytes);
    EXPECT_EQ(head, c.headLength);
    // Only the head is searched, so an Upgrade line after it does not count. A head length of 0
    // gives an empty view, which must answer false.
    EXPECT_EQ(AsksForWebSocket(std::string_view(c.bytes).substr(0, head)), c.webSocket);
  }
}

}  // namespace
}  // namespace q42::web
