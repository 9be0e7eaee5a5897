#include "karvelt/util/public_ip.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "karvelt/util/console.h"
#include "karvelt/util/ip_address.h"
#include "karvelt/util/responder_reply_internal.h"
#include "karvelt/util/tcp_exchange_internal.h"
#include "karvelt/util/whole_number.h"

namespace karvelt::util {
namespace {

constexpr std::string_view kFailureMessage =
    "Could not connect to IP responder, please configure your public IP:PORT manually";
constexpr std::string_view kDefaultPort = "80";
constexpr std::size_t kMaxReplyBytes = 4096;
constexpr std::chrono::milliseconds kConnectLimit{5000};
constexpr std::chrono::milliseconds kReceiveLimit{5000};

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
  const std::optional<std::int64_t> number = parse_whole_number(port);
  if (!number || !is_port(*number)) return std::nullopt;
  return Endpoint{std::string(text.substr(0, colon)), std::string(port)};
}

// The responder's whole reply, as tcp_exchange reads it. The Host header names the configured
// host, not the address connected to, so that a name-based virtual host answers.
std::optional<std::string> ask_responder(const Endpoint& endpoint) {
  const std::string request =
      "GET /ip_responder.php HTTP/1.1\r\nHost: " + endpoint.host + "\r\nAccept: text/html\r\n\r\n";
  return internal::tcp_exchange(
      endpoint.host, endpoint.port, request,
      {.connect = kConnectLimit, .receive = kReceiveLimit, .max_reply_bytes = kMaxReplyBytes});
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

std::string get_public_ip() {
  return discover_public_ip().value_or(std::string(kUnknownPublicAddress));
}

}  // namespace karvelt::util
