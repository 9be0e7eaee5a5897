#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "karvelt/util/c_free.h"
#include "karvelt/util/socket_internal.h"

namespace karvelt::util::internal {
namespace {

using AddrinfoPtr = std::unique_ptr<addrinfo, CFree<::freeaddrinfo>>;

int descriptor(std::uintptr_t native) { return static_cast<int>(native); }

// Must run straight after the system call, before anything else can change errno. A result of 0
// counts as moved, which for a receive means the peer closed.
Transfer transfer_of(ssize_t result) {
  if (result >= 0) return {Transfer::Outcome::kMoved, static_cast<std::size_t>(result)};
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    return {Transfer::Outcome::kWouldBlock};
  }
  return {Transfer::Outcome::kFailed};
}

// A socket error shows up as a ready descriptor whose next call fails.
bool wait_until(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// A conversation of small messages would otherwise wait for the peer's delayed acknowledgement
// before each one. A failure only costs that time.
void send_at_once(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

AddrinfoPtr resolve(const char* host, const std::string& port, int family, int flags) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | flags;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(host, port.c_str(), &hints, &raw) != 0) return nullptr;
  return AddrinfoPtr(raw);
}

// One attempt at `address`: the open socket once it connected before `deadline`, else -1.
int connect_one(const addrinfo& address, Clock::time_point deadline) {
  const int fd = ::socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // EINTR leaves the connection being set up, just as EINPROGRESS does.
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS &&
      errno != EINTR) {
    ::close(fd);
    return -1;
  }
  int error = 0;
  socklen_t length = sizeof(error);
  if (!wait_until(fd, POLLOUT, deadline) ||
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    ::close(fd);
    return -1;
  }
  send_at_once(fd);
  return fd;
}

[[noreturn]] void throw_system(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

Endpoint endpoint_of(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (::getnameinfo(address, length, host, sizeof(host), service, sizeof(service),
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return {};
  }
  return {host, static_cast<std::uint16_t>(std::stoul(service))};
}

}  // namespace

std::optional<Socket> Socket::connect(const std::string& host, const std::string& port,
                                      Family family, Clock::time_point deadline) {
  const AddrinfoPtr addresses =
      resolve(host.c_str(), port, family == Family::kIPv4 ? AF_INET : AF_UNSPEC, 0);
  return first_connected(
      addresses.get(), deadline, [](const addrinfo& address, Clock::time_point until) {
        const int fd = connect_one(address, until);
        return fd >= 0 ? std::optional(Socket(static_cast<std::uintptr_t>(fd))) : std::nullopt;
      });
}

Socket::~Socket() {
  if (native_ != kNone) ::close(descriptor(native_));
}

bool Socket::wait_for(Wait what, Clock::time_point deadline) const {
  return wait_until(descriptor(native_), what == Wait::kReadable ? POLLIN : POLLOUT, deadline);
}

Transfer Socket::send_some(std::string_view data) const {
  // MSG_NOSIGNAL: a peer that hangs up must not kill the process with SIGPIPE.
  const ssize_t sent = ::send(descriptor(native_), data.data(), data.size(), MSG_NOSIGNAL);
  // Nothing sent of a non-empty request is no progress at all.
  if (sent == 0) return {Transfer::Outcome::kFailed};
  return transfer_of(sent);
}

Transfer Socket::receive_some(std::span<char> buffer) const {
  return transfer_of(::recv(descriptor(native_), buffer.data(), buffer.size(), 0));
}

Listener Listener::open(const std::string& ip, const std::string& port) {
  const AddrinfoPtr address = resolve(ip.c_str(), port, AF_UNSPEC, AI_NUMERICHOST | AI_PASSIVE);
  if (address == nullptr) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "listen on " + ip + " port " + port);
  }
  const int fd = ::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw_system("socket");
  Listener listener(static_cast<std::uintptr_t>(fd));
  const int on = 1;
  // A restarted listener may take its port back while old connections linger in TIME_WAIT; on
  // Linux this does not let two listeners share a port.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    throw_system("SO_REUSEADDR");
  }
  if (address->ai_family == AF_INET6 &&
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) != 0) {
    throw_system("IPV6_V6ONLY");
  }
  if (::bind(fd, address->ai_addr, address->ai_addrlen) != 0) {
    throw_system("bind " + ip + " port " + port);
  }
  if (::listen(fd, SOMAXCONN) != 0) throw_system("listen");
  return listener;
}

Listener::~Listener() {
  if (native_ != Socket::kNone) ::close(descriptor(native_));
}

Endpoint Listener::local() const {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (::getsockname(descriptor(native_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw_system("getsockname");
  }
  return endpoint_of(reinterpret_cast<const sockaddr*>(&address), length);
}

std::optional<Accepted> Listener::accept(Clock::time_point deadline) const {
  if (!wait_until(descriptor(native_), POLLIN, deadline)) return std::nullopt;
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  const int fd = ::accept4(descriptor(native_), reinterpret_cast<sockaddr*>(&address), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
  // EAGAIN: the connection that woke the wait was reset before it was taken.
  if (fd < 0) return std::nullopt;
  Socket socket(static_cast<std::uintptr_t>(fd));
  send_at_once(fd);
  return Accepted{std::move(socket),
                  endpoint_of(reinterpret_cast<const sockaddr*>(&address), length)};
}

}  // namespace karvelt::util::internal
