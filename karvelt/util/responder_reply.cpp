#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "karvelt/util/ascii_internal.h"
#include "karvelt/util/ip_address.h"
#include "karvelt/util/responder_reply_internal.h"
#include "karvelt/util/utf8.h"

namespace karvelt::util::internal {

ResponderReply read_responder_reply(std::string_view reply) {
  if (!is_valid_utf8(reply)) return {.failed = true, .address = std::nullopt};
  const std::size_t marker = reply.find(kResponderMarker);
  if (marker == std::string_view::npos ||
      reply.find(kResponderMarker, marker + kResponderMarker.size()) != std::string_view::npos) {
    return {};
  }
  const std::string_view address = trim_ascii_space(reply.substr(marker + kResponderMarker.size()));
  // The reply comes from the network, so what follows the marker is only taken when it is one
  // address literal and nothing else.
  if (!is_ip_address(address)) return {.failed = true, .address = std::nullopt};
  return {.failed = false, .address = std::string(address)};
}

}  // namespace karvelt::util::internal
