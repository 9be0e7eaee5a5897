/*
 * Carries out one request and reply on a fresh TCP connection, each wait bounded by a deadline.
 * Sending tries first and waits only when the socket would block; receiving waits before each
 * read. Both draw on one deadline, set once the connection stands, so a slow send leaves less time
 * for the reply.
 */
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "karvelt/util/socket_internal.h"
#include "karvelt/util/tcp_exchange_internal.h"

namespace karvelt::util::internal {
namespace {

bool send_all(const Socket& socket, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const Transfer sent = socket.send_some(data);
    switch (sent.outcome) {
      case Transfer::Outcome::kMoved:
        // After a partial send only the rest is offered again: with 4 of 10 bytes moved, the next
        // turn sends the last 6.
        data.remove_prefix(sent.bytes);
        break;
      case Transfer::Outcome::kWouldBlock:
        if (!socket.wait_for(Wait::kWritable, deadline)) return false;
        break;
      case Transfer::Outcome::kFailed:
        return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> tcp_exchange(const std::string& host, const std::string& port,
                                        std::string_view request, const ExchangeLimits& limits) {
  const std::optional<Socket> socket =
      Socket::connect(host, port, Family::kIPv4, Clock::now() + limits.connect);
  if (!socket) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + limits.receive;
  if (!send_all(*socket, request, deadline)) return std::nullopt;
  std::string reply;
  std::string buffer(limits.max_reply_bytes, '\0');
  while (reply.size() < limits.max_reply_bytes) {
    if (!socket->wait_for(Wait::kReadable, deadline)) {
      // Running out of time fails the exchange only while nothing has arrived; otherwise the bytes
      // so far are the reply.
      if (reply.empty()) return std::nullopt;
      break;
    }
    // Asking only for the room left keeps the reply within the limit: with 70 of 100 bytes held,
    // at most 30 are read.
    const Transfer received =
        socket->receive_some(std::span(buffer).first(limits.max_reply_bytes - reply.size()));
    if (received.outcome == Transfer::Outcome::kFailed) return std::nullopt;
    if (received.outcome == Transfer::Outcome::kWouldBlock) continue;
    if (received.bytes == 0) break;
    reply.append(buffer.data(), received.bytes);
  }
  return reply;
}

}  // namespace karvelt::util::internal
