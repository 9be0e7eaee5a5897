#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/ascii.h"
#include "util/responder_reply_internal.h"
#include "util/utf8.h"

namespace karvelt::util::internal {
namespace {
// The reply comes from the network, so what follows the marker is only taken
// when it is one IPv4 or IPv6 address literal and nothing else.
bool is_address_literal(std::string_view text) {
  // inet_pton reads a C string: an embedded NUL would hide what follows it.
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  const std::string address(text);
  in6_addr buffer{};
  return ::inet_pton(AF_INET, address.c_str(), &buffer) == 1 ||
         ::inet_pton(AF_INET6, address.c_str(), &buffer) == 1;
}

}  // namespace

ResponderReply read_responder_reply(std::string_view reply) {
  if (!is_valid_utf8(reply)) return {.failed = true, .address = std::nullopt};
  const std::size_t marker = reply.find(kResponderMarker);
  if (marker == std::string_view::npos ||
      reply.find(kResponderMarker, marker + kResponderMarker.size()) != std::string_view::npos) {
    return {};
  }
  const std::string_view address = trim_ascii_space(reply.substr(marker + kResponderMarker.size()));
  if (!is_address_literal(address)) return {.failed = true, .address = std::nullopt};
  return {.failed = false, .address = std::string(address)};
}

}  // namespace karvelt::util::internal
