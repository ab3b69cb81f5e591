/*
 * Checks a WebSocket client's bytes before the server behind it parses them. The two head
 * functions work on text collected so far and keep no state. FrameGate is a small state machine
 * that carries a partial header or an unfinished payload from one Feed to the next, so input may
 * be cut anywhere.
 */
#include "web/FrameGate.h"

#include <algorithm>
#include <cctype>

namespace q42::web {

namespace {

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

size_t RequestHeadLength(std::string_view bytes) {
  for (size_t i = bytes.find('\n'); i != std::string_view::npos; i = bytes.find('\n', i + 1)) {
    // The offset returned is just past the empty line. For "GET / HTTP/1.1\r\n\r\n" the first
    // newline is at 15 and the result is 18.
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') return i + 2;
    if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') return i + 3;
  }
  return 0;
}

bool AsksForWebSocket(std::string_view head) {
  size_t start = head.find('\n');  // past the request line
  while (start != std::string_view::npos && start + 1 < head.size()) {
    const size_t end = head.find('\n', start + 1);
    const std::string_view line =
        head.substr(start + 1, (end == std::string_view::npos ? head.size() : end) - start - 1);
    start = end;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !SameLetters(Trimmed(line.substr(0, colon)), "upgrade")) continue;
    std::string_view values = line.substr(colon + 1);
    // Walks the comma-separated values: "h2c, WebSocket" fails on its first value and matches on
    // the second. Without a comma the rest of the line is the last value.
    for (size_t comma; !values.empty();
         values.remove_prefix(comma == std::string_view::npos ? values.size() : comma + 1)) {
      comma = values.find(',');
      if (SameLetters(Trimmed(values.substr(0, comma)), "websocket")) return true;
    }
  }
  return false;
}

bool FrameGate::Feed(std::string_view in, std::string& out) {
  size_t i = 0;
  while (!refused_ && i < in.size()) {
    if (payload_ > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(payload_, in.size() - i));
      out.append(in.data() + i, n);
      i += n;
      payload_ -= n;
      continue;
    }
    header_[have_++] = static_cast<unsigned char>(in[i++]);
    if (have_ < 2) continue;
    // The top bit of the second byte is the mask flag. The held header is not passed on, but
    // frames already appended to `out` stay there.
    if ((header_[1] & 0x80) == 0) {
      refused_ = true;
      break;
    }
    const unsigned length = header_[1] & 0x7f;
    const size_t lengthBytes = length == 126 ? 2 : length == 127 ? 8 : 0;
    const size_t whole = 2 + lengthBytes + 4;  // the mask's key last
    if (have_ < whole) continue;
    uint64_t n = length;
    if (lengthBytes > 0) {
      n = 0;
      // The length is big-endian: a 7-bit length of 126 followed by bytes 0x01 0x00 means 256
      // payload bytes and a header of 8.
      for (size_t k = 0; k < lengthBytes; ++k) n = (n << 8) | header_[2 + k];
    }
    out.append(reinterpret_cast<const char*>(header_), whole);
    have_ = 0;
    payload_ = n;
  }
  return !refused_;
}

// The list form keeps zero bytes, at which a C string would end. Code 1000 (0x03E8) ends the frame
// with 0x03 0xE8.
std::string ClientCloseFrame(uint16_t code) {
  // A key of zeros leaves the payload as it is: the code, big-endian.
  return std::string{
      '\x88', '\x82', '\0', '\0', '\0', '\0', static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
}

}  // namespace q42::web
