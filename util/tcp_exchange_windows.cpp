#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/tcp_exchange_internal.h"

namespace karvelt::util::internal {
namespace {

using Clock = std::chrono::steady_clock;

// Winsock needs one WSAStartup per process before its first call. It is never matched by
// WSACleanup: the process may still use sockets from other threads until it ends, and the
// system releases what Winsock holds then.
bool winsock_started() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Owns one socket and closes it when dropped; a close error cannot be acted on (the reply, if
// any, was taken already).
class Socket {
 public:
  explicit Socket(SOCKET socket) : socket_(socket) {}
  Socket(Socket&& other) noexcept : socket_(other.socket_) { other.socket_ = INVALID_SOCKET; }
  Socket& operator=(Socket&&) = delete;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }

  SOCKET get() const { return socket_; }
  bool valid() const { return socket_ != INVALID_SOCKET; }

 private:
  SOCKET socket_;
};

struct AddrinfoFree {
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};
using AddrinfoPtr = std::unique_ptr<addrinfo, AddrinfoFree>;

enum class Wait { kReadable, kWritable };

// Waits until `socket` is ready for `what` or the deadline passes. False on timeout and on
// failure. select rather than WSAPoll: before Windows 10 2004 WSAPoll never reports a refused
// connection, so a refused connect would cost the whole limit. A failed connect shows in the
// exception set; it counts as ready and is told apart by SO_ERROR.
bool wait_for(SOCKET socket, Wait what, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(socket, &ready);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(socket, &failed);
  timeval timeout{};
  timeout.tv_sec = static_cast<long>(left.count() / 1000000);
  timeout.tv_usec = static_cast<long>(left.count() % 1000000);
  // The first argument is ignored by Winsock; there are no interrupted calls to retry.
  const int count = what == Wait::kReadable ? ::select(0, &ready, nullptr, &failed, &timeout)
                                            : ::select(0, nullptr, &ready, &failed, &timeout);
  return count > 0;
}

// A non-blocking connect, so that an unanswered SYN costs at most the limit instead of the
// system's retries of about 21 seconds.
std::optional<Socket> connect_to(const std::string& host, const std::string& port,
                                 std::chrono::milliseconds limit) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &raw) != 0) return std::nullopt;
  const AddrinfoPtr addresses(raw);
  if (addresses == nullptr) return std::nullopt;

  // Not inherited, as SOCK_CLOEXEC keeps it from a child elsewhere.
  Socket socket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket.valid()) return std::nullopt;
  u_long non_blocking = 1;
  if (::ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + limit;
  if (::connect(socket.get(), addresses->ai_addr, static_cast<int>(addresses->ai_addrlen)) != 0 &&
      ::WSAGetLastError() != WSAEWOULDBLOCK) {
    return std::nullopt;
  }
  if (!wait_for(socket.get(), Wait::kWritable, deadline)) return std::nullopt;
  int error = 0;
  int length = sizeof(error);
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) !=
          0 ||
      error != 0) {
    return std::nullopt;
  }
  return socket;
}

// No SIGPIPE to guard against here: a peer that hung up makes send fail with WSAECONNRESET.
bool send_all(SOCKET socket, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    // send takes an int count; the request is far below that, but a piece at a time costs
    // nothing.
    constexpr std::size_t kPiece = 1 << 20;
    const int piece = static_cast<int>(std::min(data.size(), kPiece));
    const int sent = ::send(socket, data.data(), piece, 0);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
      if (!wait_for(socket, Wait::kWritable, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> tcp_exchange(const std::string& host, const std::string& port,
                                        std::string_view request, const ExchangeLimits& limits) {
  if (!winsock_started()) return std::nullopt;
  std::optional<Socket> socket = connect_to(host, port, limits.connect);
  if (!socket) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + limits.receive;
  if (!send_all(socket->get(), request, deadline)) return std::nullopt;
  std::string reply;
  std::string buffer(limits.max_reply_bytes, '\0');
  while (reply.size() < limits.max_reply_bytes) {
    if (!wait_for(socket->get(), Wait::kReadable, deadline)) {
      if (reply.empty()) return std::nullopt;
      break;
    }
    const int received = ::recv(socket->get(), buffer.data(),
                                static_cast<int>(limits.max_reply_bytes - reply.size()), 0);
    if (received == 0) break;
    if (received == SOCKET_ERROR) {
      if (::WSAGetLastError() == WSAEWOULDBLOCK) continue;
      return std::nullopt;
    }
    reply.append(buffer.data(), static_cast<std::size_t>(received));
  }
  return reply;
}

}  // namespace karvelt::util::internal
