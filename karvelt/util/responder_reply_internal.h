// Reading the public-address responder's reply. Not installed: the seam through which the reply
// parser is tested and fuzzed without a network.
#ifndef KARVELT_UTIL_RESPONDER_REPLY_INTERNAL_H_
#define KARVELT_UTIL_RESPONDER_REPLY_INTERNAL_H_

#include <optional>
#include <string>
#include <string_view>

namespace karvelt::util::internal {

// The marker that precedes the address in the reply.
inline constexpr std::string_view kResponderMarker = "VOSTRIM_IP_RESPONDER:";

struct ResponderReply {
  // The reply is unusable: not strict UTF-8, or what follows the one marker is not one IPv4 or
  // IPv6 address literal (ASCII whitespace around it aside).
  bool failed = false;
  // The address after the one marker; none when the reply has no marker or several.
  std::optional<std::string> address;
};

// Reads the whole reply as received. It is not parsed as HTTP: the marker may stand anywhere,
// headers included.
ResponderReply read_responder_reply(std::string_view reply);

}  // namespace karvelt::util::internal

#endif  // KARVELT_UTIL_RESPONDER_REPLY_INTERNAL_H_
