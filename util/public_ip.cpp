#include "util/public_ip.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/console.h"
#include "util/files.h"
#include "util/responder_reply_internal.h"

namespace karvelt::util {
namespace {

constexpr std::string_view kUnknownAddress = "127.0.0.1";
constexpr std::string_view kFailureMessage =
    "Could not connect to IP responder, please configure your public IP:PORT manually";
constexpr std::string_view kDefaultPort = "80";
constexpr std::size_t kMaxReplyBytes = 4096;
constexpr std::chrono::milliseconds kConnectLimit{5000};
constexpr std::chrono::milliseconds kReceiveLimit{5000};

using Clock = std::chrono::steady_clock;

struct Endpoint {
  std::string host;
  std::string port;
};

// KARVELT_IP_RESPONDER=host[:port] lets self-hosted responders and tests stand
// in for the built-in one. nullopt when the variable names no usable port.
std::optional<Endpoint> responder_endpoint() {
  const char* configured = std::getenv("KARVELT_IP_RESPONDER");
  if (configured == nullptr || *configured == '\0') {
    return Endpoint{KARVELT_DEFAULT_IP_RESPONDER, std::string(kDefaultPort)};
  }
  const std::string_view text(configured);
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return Endpoint{std::string(text), std::string(kDefaultPort)};
  }
  const std::string_view port = text.substr(colon + 1);
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || number == 0 ||
      number > 65535) {
    return std::nullopt;
  }
  return Endpoint{std::string(text.substr(0, colon)), std::string(port)};
}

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
std::optional<Socket> connect_to(const Endpoint& endpoint) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &raw) != 0) {
    return std::nullopt;
  }
  const AddrinfoPtr addresses(raw);
  if (addresses == nullptr) return std::nullopt;

  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return std::nullopt;
  const Clock::time_point deadline = Clock::now() + kConnectLimit;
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
    // MSG_NOSIGNAL: a responder that hangs up must not kill the process with SIGPIPE.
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

// The whole reply: what arrives until the responder closes the connection or
// kMaxReplyBytes arrived. A responder that keeps the connection open after
// answering (HTTP/1.1 keeps it by default) has given its reply when the limit
// passes. Empty when the responder closed without sending; nullopt on any
// failure, and when nothing at all arrived within the limit.
std::optional<std::string> ask_responder(const Endpoint& endpoint) {
  std::optional<Socket> socket = connect_to(endpoint);
  if (!socket) return std::nullopt;
  const std::string request =
      "GET /ip_responder.php HTTP/1.1\r\nHost: " + endpoint.host + "\r\nAccept: text/html\r\n\r\n";
  const Clock::time_point deadline = Clock::now() + kReceiveLimit;
  if (!send_all(socket->get(), request, deadline)) return std::nullopt;
  std::string reply;
  std::string buffer(kMaxReplyBytes, '\0');
  while (reply.size() < kMaxReplyBytes) {
    if (!wait_for(socket->get(), POLLIN, deadline)) {
      if (reply.empty()) return std::nullopt;
      break;
    }
    const ssize_t received = ::recv(socket->get(), buffer.data(), kMaxReplyBytes - reply.size(), 0);
    if (received == 0) break;
    if (received < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::nullopt;
    }
    reply.append(buffer.data(), static_cast<std::size_t>(received));
  }
  return reply;
}

// The address the responder reported; no address when its reply names none
// (no marker, or several); failed when the exchange failed.
internal::ResponderReply discover() {
  const std::optional<Endpoint> endpoint = responder_endpoint();
  if (!endpoint) return {.failed = true, .address = std::nullopt};
  const std::optional<std::string> reply = ask_responder(*endpoint);
  if (!reply) return {.failed = true, .address = std::nullopt};
  return internal::read_responder_reply(*reply);
}

}  // namespace

std::optional<std::string> discover_public_ip() {
  internal::ResponderReply discovery = discover();
  if (discovery.failed) print_line(kFailureMessage);
  return std::move(discovery.address);
}

std::string get_public_ip() { return discover_public_ip().value_or(std::string(kUnknownAddress)); }

}  // namespace karvelt::util
