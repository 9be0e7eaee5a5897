#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/ascii.h"
#include "util/responder_reply_internal.h"

namespace karvelt::util::internal {
namespace {
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// sequence cut short.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1Fu;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0Fu;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07u;
      minimum = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (!is_continuation(byte)) return false;
      code = (code << 6) | (byte & 0x3Fu);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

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
