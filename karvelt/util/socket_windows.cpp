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

}  // namespace

std::optional<Socket> Socket::start_connect(const std::string& host, const std::string& port) {
  if (!winsock_started()) return std::nullopt;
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
  const SOCKET native = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (native == INVALID_SOCKET) return std::nullopt;
  Socket socket(native);
  u_long non_blocking = 1;
  if (::ioctlsocket(native, FIONBIO, &non_blocking) != 0) return std::nullopt;
  if (::connect(native, addresses->ai_addr, static_cast<int>(addresses->ai_addrlen)) != 0 &&
      ::WSAGetLastError() != WSAEWOULDBLOCK) {
    return std::nullopt;
  }
  return socket;
}

Socket::~Socket() {
  if (native_ != kNone) ::closesocket(native_);
}

bool Socket::connected() const {
  int error = 0;
  int length = sizeof(error);
  return ::getsockopt(native_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) ==
             0 &&
         error == 0;
}

// select rather than WSAPoll: before Windows 10 2004 WSAPoll never reports a refused connection,
// so a refused connect would cost the whole limit. A failed connect shows in the exception set;
// it counts as ready and connected() tells it apart.
bool Socket::wait_for(Wait what, Clock::time_point deadline) const {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(native_, &ready);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(native_, &failed);
  timeval timeout{};
  timeout.tv_sec = static_cast<long>(left.count() / 1000000);
  timeout.tv_usec = static_cast<long>(left.count() % 1000000);
  // The first argument is ignored by Winsock; there are no interrupted calls to retry.
  const int count = what == Wait::kReadable ? ::select(0, &ready, nullptr, &failed, &timeout)
                                            : ::select(0, nullptr, &ready, &failed, &timeout);
  return count > 0;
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

}  // namespace karvelt::util::internal
