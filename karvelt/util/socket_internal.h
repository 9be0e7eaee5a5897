// One non-blocking TCP socket: the system's side of tcp_exchange. Not installed: each platform
// has its own source behind this header.
#ifndef KARVELT_UTIL_SOCKET_INTERNAL_H_
#define KARVELT_UTIL_SOCKET_INTERNAL_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace karvelt::util::internal {

using Clock = std::chrono::steady_clock;

// What one send or receive did.
struct Transfer {
  enum class Outcome {
    // `bytes` moved; a receive of 0 bytes means the peer closed the connection.
    kMoved,
    // Nothing could move now (or the call was interrupted): wait, then call again.
    kWouldBlock,
    // The connection is broken.
    kFailed,
  };
  Outcome outcome;
  std::size_t bytes = 0;
};

enum class Wait { kReadable, kWritable };

// Owns one socket and closes it when dropped; a close error cannot be acted on (the reply, if
// any, was taken already). Move-only.
class Socket {
 public:
  // Resolves `host` (a name or an IPv4 literal) to its first IPv4 address and starts a
  // non-blocking connection to the numeric `port`, so that an unanswered attempt costs no more
  // than the caller waits. nullopt when there is no address or no socket, or the attempt failed
  // at once.
  static std::optional<Socket> start_connect(const std::string& host, const std::string& port);

  Socket(Socket&& other) noexcept : native_(std::exchange(other.native_, kNone)) {}
  Socket& operator=(Socket&&) = delete;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  // Whether the started connection stands; false when it was refused or failed. Ask once
  // wait_for(Wait::kWritable) said ready.
  bool connected() const;
  // Waits until the socket is ready for `what`; false when the deadline passed or the wait
  // failed. A broken connection counts as ready: the next call tells.
  bool wait_for(Wait what, Clock::time_point deadline) const;
  // Sends a first part of `data` (not empty).
  Transfer send_some(std::string_view data) const;
  // Receives into the start of `buffer` (not empty).
  Transfer receive_some(std::span<char> buffer) const;

 private:
  // What both systems call no socket: -1 as a descriptor, INVALID_SOCKET on Windows.
  static constexpr std::uintptr_t kNone = UINTPTR_MAX;

  explicit Socket(std::uintptr_t native) : native_(native) {}

  std::uintptr_t native_;
};

}  // namespace karvelt::util::internal

#endif  // KARVELT_UTIL_SOCKET_INTERNAL_H_
