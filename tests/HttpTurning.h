// An HTTP exchange with a server whose event loop runs on the test's own thread:
// the request goes from another thread while this one turns the loop.
#pragma once

#include <QCoreApplication>
#include <chrono>
#include <future>
#include <string>

#include "tests/Http.h"

namespace q42::testing {

// What `exchange` returns, made on another thread; 10 s at the most.
template <class Exchange>
std::string WhileTurning(Exchange&& exchange) {
  std::future<std::string> reply = std::async(std::launch::async, std::forward<Exchange>(exchange));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents();
  return reply.get();
}

inline std::string ExchangeTurning(int port, const std::string& request) {
  return WhileTurning([port, request] { return HttpExchange(port, request); });
}

}  // namespace q42::testing
