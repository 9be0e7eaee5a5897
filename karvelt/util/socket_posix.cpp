#include <netdb.h>
#include <netinet/in.h>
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

#include "karvelt/util/c_free.h"
#include "karvelt/util/socket_internal.h"

namespace karvelt::util::internal {
namespace {

using AddrinfoPtr = std::unique_ptr<addrinfo, CFree<::freeaddrinfo>>;

int descriptor(std::uintptr_t native) { return static_cast<int>(native); }

Transfer transfer_of(ssize_t result) {
  if (result >= 0) return {Transfer::Outcome::kMoved, static_cast<std::size_t>(result)};
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    return {Transfer::Outcome::kWouldBlock};
  }
  return {Transfer::Outcome::kFailed};
}

}  // namespace

std::optional<Socket> Socket::start_connect(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &raw) != 0) return std::nullopt;
  const AddrinfoPtr addresses(raw);
  if (addresses == nullptr) return std::nullopt;

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  Socket socket(static_cast<std::uintptr_t>(fd));
  // EINTR leaves the connection being set up, just as EINPROGRESS does.
  if (::connect(fd, addresses->ai_addr, addresses->ai_addrlen) != 0 && errno != EINPROGRESS &&
      errno != EINTR) {
    return std::nullopt;
  }
  return socket;
}

Socket::~Socket() {
  if (native_ != kNone) ::close(descriptor(native_));
}

bool Socket::connected() const {
  int error = 0;
  socklen_t length = sizeof(error);
  return ::getsockopt(descriptor(native_), SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
         error == 0;
}

// A socket error shows up as a ready descriptor whose next call fails.
bool Socket::wait_for(Wait what, Clock::time_point deadline) const {
  const short events = what == Wait::kReadable ? POLLIN : POLLOUT;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{descriptor(native_), events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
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

}  // namespace karvelt::util::internal
