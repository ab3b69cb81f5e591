// A plain HTTP exchange with a server the test started on the loopback address.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace q42::testing {

// The whole reply to `request` from 127.0.0.1:`port`, read up to the end of the
// body its Content-Length gives (the server may keep the connection); empty
// when nothing came.
inline std::string HttpExchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  const timeval patience{10, 0};  // a server that stops answering fails the test, not hangs it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buffer[65536];
    size_t want = std::string::npos;
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      reply.append(buffer, static_cast<size_t>(n));
      const size_t end = reply.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      if (want == std::string::npos) {
        std::smatch m;
        const std::string head = reply.substr(0, end);
        if (!std::regex_search(head, m, std::regex("Content-Length: *([0-9]+)", std::regex::icase))) break;
        want = std::stoul(m[1]);
      }
      if (reply.size() - end - 4 >= want) break;
    }
  }
  ::close(fd);
  return reply;
}

// The body of GET `path` when the answer is 200, empty otherwise.
inline std::string HttpGet(int port, const std::string& path) {
  const std::string reply =
      HttpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos || reply.rfind("HTTP/1.1 200", 0) != 0) return {};
  return reply.substr(end + 4);
}

}  // namespace q42::testing
