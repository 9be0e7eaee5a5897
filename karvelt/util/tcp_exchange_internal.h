// One request and its reply over a TCP connection. Not installed; the system calls behind it are
// in util/socket_internal.h.
#ifndef KARVELT_UTIL_TCP_EXCHANGE_INTERNAL_H_
#define KARVELT_UTIL_TCP_EXCHANGE_INTERNAL_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace karvelt::util::internal {

struct ExchangeLimits {
  // From the start of the connection attempt until the connection stands.
  std::chrono::milliseconds connect;
  // From the connection until the request is sent and the reply is in.
  std::chrono::milliseconds receive;
  // The reply is cut here.
  std::size_t max_reply_bytes;
};

// Connects to `host` (a name or an IPv4 literal, trying its IPv4 addresses in turn) on the
// numeric `port`, sends all of `request` and returns what arrives until the peer closes the
// connection, limits.max_reply_bytes arrived or limits.receive passed. A peer that keeps the
// connection open after answering has given its reply when the limit passes. Empty when the
// peer closed without sending; nullopt on any failure (no address, refused, reset, connect limit
// passed) and when nothing at all arrived within the limit.
std::optional<std::string> tcp_exchange(const std::string& host, const std::string& port,
                                        std::string_view request, const ExchangeLimits& limits);

}  // namespace karvelt::util::internal

#endif  // KARVELT_UTIL_TCP_EXCHANGE_INTERNAL_H_
