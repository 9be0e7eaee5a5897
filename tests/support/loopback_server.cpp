#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace karvelt::testing {
namespace {

constexpr std::chrono::milliseconds kRequestLimit{1000};
constexpr std::chrono::milliseconds kPartPause{200};

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Binds a fresh socket to an ephemeral port of 127.0.0.1 and reports the port.
int bind_loopback(std::uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw_errno("socket");
  // Port 0 lets the kernel choose; getsockname() then fills in the chosen number. The caller owns
  // the returned descriptor.
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // close() may overwrite errno, so the cause is kept for the exception.
    const int error = errno;
    ::close(fd);
    errno = error;
    throw_errno("bind");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

LoopbackServer::LoopbackServer(Answer answer, std::string reply)
    : answer_(answer), reply_(std::move(reply)) {
  listen_fd_ = bind_loopback(&port_);
  int wake[2];
  if (::listen(listen_fd_, 16) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(listen_fd_);
    errno = error;
    throw_errno("listen");
  }
  wake_read_ = wake[0];
  wake_write_ = wake[1];
  // Started last, as serve() reads the descriptors set above.
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  const char stop = 's';
  // A failed write would leave serve() running; it cannot fail on a fresh pipe.
  (void)!::write(wake_write_, &stop, 1);
  // Joined before the closing below, so the thread no longer uses the descriptors or adds to
  // held_, which has no lock.
  thread_.join();
  for (const int fd : held_) ::close(fd);
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

std::string LoopbackServer::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

std::string LoopbackServer::last_request() const {
  const std::lock_guard lock(mutex_);
  return last_request_;
}

int LoopbackServer::connections() const {
  const std::lock_guard lock(mutex_);
  return connections_;
}

void LoopbackServer::serve() {
  for (;;) {
    pollfd entries[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before accepting, so a stop wins over a waiting client.
    if (entries[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      const std::lock_guard lock(mutex_);
      ++connections_;
    }
    handle(fd);
  }
}

void LoopbackServer::handle(int fd) {
  std::string request;
  // One deadline covers the whole request, so a client sending byte by byte cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + kRequestLimit;
  while (request.find("\r\n\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entries[2] = {{fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    // The wake byte is left unread, so serve() sees it too and returns. After any break the
    // partial request is still recorded and answered.
    if (left.count() <= 0 || ::poll(entries, 2, static_cast<int>(left.count())) <= 0 ||
        entries[1].revents != 0) {
      break;
    }
    char buffer[1024];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  {
    const std::lock_guard lock(mutex_);
    // Stored before the reply goes out, so a client that has its reply can already read its
    // request here.
    last_request_ = request;
  }
  switch (answer_) {
    case Answer::kReply:
      // One send, so the client's single receive may see the whole reply at once.
      (void)!::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      break;
    case Answer::kReplyInTwoWrites: {
      // As an HTTP server that writes its headers and its body apart: the
      // client sees two segments.
      const std::size_t headers_end = reply_.find("\r\n\r\n");
      // For "HTTP/1.1 200 OK\r\n\r\nhi" the blank line is found at 15, so 19 bytes go first and 2
      // after the pause. Without a blank line everything goes after it.
      const std::size_t split = headers_end == std::string::npos ? 0 : headers_end + 4;
      (void)!::send(fd, reply_.data(), split, MSG_NOSIGNAL);
      std::this_thread::sleep_for(kPartPause);
      (void)!::send(fd, reply_.data() + split, reply_.size() - split, MSG_NOSIGNAL);
      break;
    }
    case Answer::kReplyAndHold:
      (void)!::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      // Stays open until the destructor closes it, so the client sees no end of stream.
      held_.push_back(fd);
      return;
    case Answer::kClose:
      break;
    case Answer::kReset: {
      // Zero linger time makes close() abort the connection with a reset.
      const linger abort_on_close{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof(abort_on_close));
      break;
    }
    case Answer::kNeverAnswer:
      held_.push_back(fd);
      return;
  }
  ::close(fd);
}

// The port was bound but never listened on, so connecting to it is refused while no other process
// takes it.
std::uint16_t refused_port() {
  std::uint16_t port = 0;
  ::close(bind_loopback(&port));
  return port;
}

}  // namespace karvelt::testing
