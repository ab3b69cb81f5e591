// A raw client of the remote view for tests that act as a hostile browser
// would: connections from a chosen loopback address, a WebSocket handshake,
// frames masked or not, and reads with a deadline. Blocking; run it on a
// thread of its own while the view's event loop turns.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace q42::testing {

// A connection to 127.0.0.1:`port` from `from` (any 127/8 address); -1 when refused.
inline int ConnectFrom(int port, const char* from = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const timeval patience{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Bytes until `end` is seen (included), or what came before the connection
// closed or `ms` passed.
inline std::string ReadUntil(int fd, const std::string& end, int ms = 10000) {
  std::string got;
  char c;
  while (got.size() < 65536 &&
         (got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end) != 0)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0 || ::recv(fd, &c, 1, 0) != 1) break;
    got += c;
  }
  return got;
}

// True when the server closed the connection (EOF or reset) within `ms`,
// whatever it sent first.
inline bool ClosedWithin(int fd, int ms) {
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
}

// The upgrade request for `path` with the Host and Origin given (empty: none).
inline std::string UpgradeRequest(const std::string& path, const std::string& host,
                                  const std::string& origin) {
  std::string r = "GET " + path + " HTTP/1.1\r\n";
  if (!host.empty()) r += "Host: " + host + "\r\n";
  if (!origin.empty()) r += "Origin: " + origin + "\r\n";
  return r +
         "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\n\r\n";
}

// A client frame: FIN, `opcode`, masked (with a fixed key) unless told not to.
inline std::string ClientFrame(int opcode, const std::string& payload, bool masked = true) {
  std::string f;
  f += static_cast<char>(0x80 | opcode);
  const size_t n = payload.size();
  const char mask = masked ? static_cast<char>(0x80) : 0;
  if (n < 126) {
    f += static_cast<char>(mask | static_cast<char>(n));
  } else {
    f += static_cast<char>(mask | 126);
    f += static_cast<char>((n >> 8) & 0xff);
    f += static_cast<char>(n & 0xff);
  }
  const unsigned char key[4] = {0x12, 0x34, 0x56, 0x78};
  if (masked) f.append(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < n; ++i) f += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return f;
}

// One server frame: its opcode and payload; opcode -1 when none came in `ms`.
struct ServerFrame {
  int opcode = -1;
  std::string payload;
};

inline bool ReadExactly(int fd, char* into, size_t n, int ms) {
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    const ssize_t r = ::recv(fd, into + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// One frame read through `exactly(into, n)`, which fills `into` with `n` bytes or says false.
template <class ReadExactlyFn>
ServerFrame ReadFrameWith(ReadExactlyFn&& exactly) {
  ServerFrame frame;
  unsigned char h[2];
  if (!exactly(reinterpret_cast<char*>(h), 2)) return frame;
  uint64_t n = h[1] & 0x7f;
  if (n >= 126) {
    unsigned char ext[8];
    const size_t k = n == 126 ? 2 : 8;
    if (!exactly(reinterpret_cast<char*>(ext), k)) return frame;
    n = 0;
    for (size_t i = 0; i < k; ++i) n = (n << 8) | ext[i];
  }
  if (n > (64u << 20)) return frame;
  std::string payload(n, '\0');
  if (n > 0 && !exactly(payload.data(), n)) return frame;
  frame.opcode = h[0] & 0x0f;
  frame.payload = std::move(payload);
  return frame;
}

inline ServerFrame ReadFrame(int fd, int ms = 10000) {
  return ReadFrameWith([&](char* into, size_t n) { return ReadExactly(fd, into, n, ms); });
}

}  // namespace q42::testing
