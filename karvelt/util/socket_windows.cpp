#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "karvelt/util/c_free.h"
#include "karvelt/util/socket_internal.h"

namespace karvelt::util::internal {
namespace {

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

using AddrinfoPtr = std::unique_ptr<addrinfo, CFree<::freeaddrinfo>>;

// send and recv take an int count; a piece at a time costs nothing.
int piece_of(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

Transfer transfer_of(int result) {
  if (result != SOCKET_ERROR) return {Transfer::Outcome::kMoved, static_cast<std::size_t>(result)};
  if (::WSAGetLastError() == WSAEWOULDBLOCK) return {Transfer::Outcome::kWouldBlock};
  return {Transfer::Outcome::kFailed};
}

// select rather than WSAPoll: before Windows 10 2004 WSAPoll never reports a refused connection,
// so a refused connect would cost the whole limit. A failed connect shows in the exception set;
// it counts as ready and the socket's error tells it apart.
bool wait_until(SOCKET native, Wait what, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(native, &ready);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(native, &failed);
  timeval timeout{};
  timeout.tv_sec = static_cast<long>(left.count() / 1000000);
  timeout.tv_usec = static_cast<long>(left.count() % 1000000);
  // The first argument is ignored by Winsock; there are no interrupted calls to retry.
  const int count = what == Wait::kReadable ? ::select(0, &ready, nullptr, &failed, &timeout)
                                            : ::select(0, nullptr, &ready, &failed, &timeout);
  return count > 0;
}

// A conversation of small messages would otherwise wait for the peer's delayed acknowledgement
// before each one. A failure only costs that time.
void send_at_once(SOCKET native) {
  const BOOL on = TRUE;
  ::setsockopt(native, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
}

bool make_non_blocking(SOCKET native) {
  u_long non_blocking = 1;
  return ::ioctlsocket(native, FIONBIO, &non_blocking) == 0;
}

// Not inherited, as SOCK_CLOEXEC keeps it from a child elsewhere.
SOCKET new_socket(int family) {
  return ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

AddrinfoPtr resolve(const char* host, const std::string& port, int family, int flags) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | flags;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(host, port.c_str(), &hints, &raw) != 0) return nullptr;
  return AddrinfoPtr(raw);
}

// One attempt at `address`: the open socket once it connected before `deadline`, else
// INVALID_SOCKET.
SOCKET connect_one(const addrinfo& address, Clock::time_point deadline) {
  const SOCKET native = new_socket(address.ai_family);
  if (native == INVALID_SOCKET) return INVALID_SOCKET;
  int error = 0;
  int length = sizeof(error);
  const bool started =
      make_non_blocking(native) &&
      (::connect(native, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0 ||
       ::WSAGetLastError() == WSAEWOULDBLOCK);
  if (!started || !wait_until(native, Wait::kWritable, deadline) ||
      ::getsockopt(native, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
      error != 0) {
    ::closesocket(native);
    return INVALID_SOCKET;
  }
  send_at_once(native);
  return native;
}

// Winsock's error codes are system error codes, which system_category describes.
[[noreturn]] void throw_system(const std::string& what) {
  throw std::system_error(::WSAGetLastError(), std::system_category(), what);
}

Endpoint endpoint_of(const sockaddr* address, int length) {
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
  if (!winsock_started()) return std::nullopt;
  const AddrinfoPtr addresses =
      resolve(host.c_str(), port, family == Family::kIPv4 ? AF_INET : AF_UNSPEC, 0);
  return first_connected(
      addresses.get(), deadline, [](const addrinfo& address, Clock::time_point until) {
        const SOCKET native = connect_one(address, until);
        return native != INVALID_SOCKET ? std::optional(Socket(native)) : std::nullopt;
      });
}

Socket::~Socket() {
  if (native_ != kNone) ::closesocket(native_);
}

bool Socket::wait_for(Wait what, Clock::time_point deadline) const {
  return wait_until(native_, what, deadline);
}

// No SIGPIPE to guard against here: a peer that hung up makes send fail with WSAECONNRESET.
Transfer Socket::send_some(std::string_view data) const {
  const int sent = ::send(native_, data.data(), piece_of(data.size()), 0);
  // Nothing sent of a non-empty request is no progress at all.
  if (sent == 0) return {Transfer::Outcome::kFailed};
  return transfer_of(sent);
}

Transfer Socket::receive_some(std::span<char> buffer) const {
  return transfer_of(::recv(native_, buffer.data(), piece_of(buffer.size()), 0));
}

Listener Listener::open(const std::string& ip, const std::string& port) {
  if (!winsock_started()) throw_system("WSAStartup");
  const AddrinfoPtr address = resolve(ip.c_str(), port, AF_UNSPEC, AI_NUMERICHOST | AI_PASSIVE);
  if (address == nullptr) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "listen on " + ip + " port " + port);
  }
  const SOCKET native = new_socket(address->ai_family);
  if (native == INVALID_SOCKET) throw_system("socket");
  Listener listener(native);
  const BOOL on = TRUE;
  // Windows lets a second socket take a bound port with SO_REUSEADDR unless the first holds it
  // exclusively.
  if (::setsockopt(native, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof(on)) != 0) {
    throw_system("SO_EXCLUSIVEADDRUSE");
  }
  if (address->ai_family == AF_INET6 &&
      ::setsockopt(native, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on),
                   sizeof(on)) != 0) {
    throw_system("IPV6_V6ONLY");
  }
  if (!make_non_blocking(native)) throw_system("ioctlsocket");
  if (::bind(native, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
    throw_system("bind " + ip + " port " + port);
  }
  if (::listen(native, SOMAXCONN) != 0) throw_system("listen");
  return listener;
}

Listener::~Listener() {
  if (native_ != Socket::kNone) ::closesocket(native_);
}

Endpoint Listener::local() const {
  sockaddr_storage address{};
  int length = sizeof(address);
  if (::getsockname(native_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw_system("getsockname");
  }
  return endpoint_of(reinterpret_cast<const sockaddr*>(&address), length);
}

std::optional<Accepted> Listener::accept(Clock::time_point deadline) const {
  if (!wait_until(native_, Wait::kReadable, deadline)) return std::nullopt;
  sockaddr_storage address{};
  int length = sizeof(address);
  // The accepted socket shares the listener's properties, its inheritance among them.
  const SOCKET native = ::accept(native_, reinterpret_cast<sockaddr*>(&address), &length);
  // WSAEWOULDBLOCK: the connection that woke the wait was reset before it was taken.
  if (native == INVALID_SOCKET) return std::nullopt;
  Socket socket(native);
  if (!make_non_blocking(native)) return std::nullopt;
  send_at_once(native);
  return Accepted{std::move(socket),
                  endpoint_of(reinterpret_cast<const sockaddr*>(&address), length)};
}

}  // namespace karvelt::util::internal
