// What a WebSocket's client sends, looked at before the WebSocket server reads it: where
// the opening request ends and whether it asks for a WebSocket, then frame by frame
// whether each came masked, as every client's frame must. Bytes in, bytes out: no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace q42::web {

// The length of the request head at the start of `bytes`, through its empty line (CRLF or
// LF); 0 while it is not whole.
size_t RequestHeadLength(std::string_view bytes);

// True when the request head `head` asks for a WebSocket: an Upgrade header that names
// websocket among its values, in any case.
bool AsksForWebSocket(std::string_view head);

// Passes a client's frames on. A frame's header (2 to 14 bytes) is held back until it is
// whole, so what went on ends inside a payload or at a frame's edge, never inside a header;
// a payload goes on as it comes. From the first frame without a mask on, nothing goes on.
// Reserved bits, opcodes and sizes are the WebSocket server's to judge.
class FrameGate {
 public:
  // Appends to `out` what of `in` may go on; false from the first unmasked frame on.
  bool Feed(std::string_view in, std::string& out);
  bool refused() const { return refused_; }

 private:
  unsigned char header_[14] = {};
  size_t have_ = 0;       // bytes of the next frame's header held so far
  uint64_t payload_ = 0;  // bytes of the current frame's payload still to come
  bool refused_ = false;
};

// A close frame with `code` as a client sends it (masked), for the WebSocket server to answer.
std::string ClientCloseFrame(uint16_t code);

}  // namespace q42::web
