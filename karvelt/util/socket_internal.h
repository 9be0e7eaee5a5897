// TCP sockets as the system gives them: connecting within a deadline, listening, accepting, and
// non-blocking sends and receives. Not installed: each platform has its own source behind this
// header.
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

// Which addresses of a host name a connection may use.
enum class Family { kIPv4, kAny };

// Tries the addresses of the resolver's list that starts at `first` (linked by ai_next) in
// turn, each with an equal share of the time left until `deadline`, so that one address that
// swallows connection attempts cannot take the time of the others. `attempt(address, its
// deadline)` gives an engaged optional once it connected; returns the first such, or nullopt.
template <class Address, class Attempt>
auto first_connected(const Address* first, Clock::time_point deadline, Attempt&& attempt)
    -> decltype(attempt(*first, deadline)) {
  int left = 0;
  for (const Address* address = first; address != nullptr; address = address->ai_next) ++left;
  for (const Address* address = first; address != nullptr; address = address->ai_next, --left) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    if (auto connected = attempt(*address, now + (deadline - now) / left)) return connected;
  }
  return std::nullopt;
}

// One end of a TCP connection as numbers: the ip as its literal text, the port.
struct Endpoint {
  std::string ip;
  std::uint16_t port = 0;
};

// Owns one connected, non-blocking socket and closes it when dropped; a close error cannot be
// acted on (what was to be sent is sent or lost already). Move-only.
class Socket {
 public:
  // Resolves `host` (a name, or an IPv4 or IPv6 literal) to its addresses of `family` and tries
  // them in the order the resolver gives, until one connects on the numeric `port`: each
  // attempt may take an equal share of what is left until `deadline`, so that an address that
  // does not answer leaves time for the next. Small writes go out at once (no Nagle delay).
  // nullopt when there is no address, or no attempt connected in time. The resolver's own wait
  // is the system's and not bounded by `deadline`; a literal needs none.
  static std::optional<Socket> connect(const std::string& host, const std::string& port,
                                       Family family, Clock::time_point deadline);

  Socket(Socket&& other) noexcept : native_(std::exchange(other.native_, kNone)) {}
  Socket& operator=(Socket&&) = delete;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  // Waits until the socket is ready for `what`; false when the deadline passed or the wait
  // failed. A broken connection counts as ready: the next call tells.
  bool wait_for(Wait what, Clock::time_point deadline) const;
  // Sends a first part of `data` (not empty).
  Transfer send_some(std::string_view data) const;
  // Receives into the start of `buffer` (not empty).
  Transfer receive_some(std::span<char> buffer) const;

 private:
  friend class Listener;

  // What both systems call no socket: -1 as a descriptor, INVALID_SOCKET on Windows.
  static constexpr std::uintptr_t kNone = UINTPTR_MAX;

  explicit Socket(std::uintptr_t native) : native_(native) {}

  std::uintptr_t native_;
};

// A connection taken from a Listener, with the address it came from.
struct Accepted {
  Socket socket;
  Endpoint peer;
};

// Owns one listening, non-blocking socket. Move-only.
class Listener {
 public:
  // Listens on `ip` (an IPv4 or IPv6 literal; "0.0.0.0" or "::" for all addresses of that
  // family; an IPv6 socket takes no IPv4 connections) and the numeric `port`, 0 for one the
  // system picks. A port that another listener holds is refused, even when its owner shares it.
  // Throws std::system_error with the system's reason (in use, not an address of this host,
  // no permission).
  static Listener open(const std::string& ip, const std::string& port);

  Listener(Listener&& other) noexcept : native_(std::exchange(other.native_, Socket::kNone)) {}
  Listener& operator=(Listener&&) = delete;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Where it listens: the port the system picked for 0.
  Endpoint local() const;
  // The next connection, waiting for one until `deadline`; nullopt when none came in time, or
  // when the one that came was gone before it was taken. The socket is non-blocking and sends
  // small writes at once, as a connected one.
  std::optional<Accepted> accept(Clock::time_point deadline) const;

 private:
  explicit Listener(std::uintptr_t native) : native_(native) {}

  std::uintptr_t native_;
};

}  // namespace karvelt::util::internal

#endif  // KARVELT_UTIL_SOCKET_INTERNAL_H_
