#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/files.h"
#include "util/tcp_exchange_internal.h"

namespace karvelt::util::internal {
namespace {

using Clock = std::chrono::steady_clock;

// A socket is a descriptor like a file's; a close error cannot be acted on (the reply, if any,
// was taken already), which is what FileDescriptor's destructor does with it.
using Socket = FileDescriptor;

struct AddrinfoFree {
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};
using AddrinfoPtr = std::unique_ptr<addrinfo, AddrinfoFree>;

// Waits until `fd` reports one of `events` or the deadline passes. False on
// timeout or poll failure; a socket error shows up as a ready descriptor whose
// next call fails, so it is left to that call.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A non-blocking connect, so that an unanswered SYN costs at most the limit
// instead of the kernel's minutes of retries.
std::optional<Socket> connect_to(const std::string& host, const std::string& port,
                                 std::chrono::milliseconds limit) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &raw) != 0) return std::nullopt;
  const AddrinfoPtr addresses(raw);
  if (addresses == nullptr) return std::nullopt;

  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + limit;
  // EINTR leaves the connection being set up, just as EINPROGRESS does.
  if (::connect(socket.get(), addresses->ai_addr, addresses->ai_addrlen) != 0 &&
      errno != EINPROGRESS && errno != EINTR) {
    return std::nullopt;
  }
  if (!wait_for(socket.get(), POLLOUT, deadline)) return std::nullopt;
  int error = 0;
  socklen_t length = sizeof(error);
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    return std::nullopt;
  }
  return socket;
}

bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL: a peer that hangs up must not kill the process with SIGPIPE.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> tcp_exchange(const std::string& host, const std::string& port,
                                        std::string_view request, const ExchangeLimits& limits) {
  std::optional<Socket> socket = connect_to(host, port, limits.connect);
  if (!socket) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + limits.receive;
  if (!send_all(socket->get(), request, deadline)) return std::nullopt;
  std::string reply;
  std::string buffer(limits.max_reply_bytes, '\0');
  while (reply.size() < limits.max_reply_bytes) {
    if (!wait_for(socket->get(), POLLIN, deadline)) {
      if (reply.empty()) return std::nullopt;
      break;
    }
    const ssize_t received =
        ::recv(socket->get(), buffer.data(), limits.max_reply_bytes - reply.size(), 0);
    if (received == 0) break;
    if (received < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::nullopt;
    }
    reply.append(buffer.data(), static_cast<std::size_t>(received));
  }
  return reply;
}

}  // namespace karvelt::util::internal
