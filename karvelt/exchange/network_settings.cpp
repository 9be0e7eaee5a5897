#include "karvelt/exchange/network_settings.h"

#include <chrono>
#include <string>
#include <string_view>

#include "karvelt/store/configuration.h"
#include "karvelt/util/error.h"

namespace karvelt::exchange {
namespace {

// A bound of 0 or less would refuse every conversation or end it at once: a mistyped setting,
// not a wish, so it stops the caller with the setting named.
std::int64_t positive_setting(std::string_view name) {
  const std::int64_t value = store::get_own_setting(name);
  if (value < 1) {
    throw Error("setting " + std::string(name) + " takes a whole number from 1 on, not [" +
                std::to_string(value) + "]");
  }
  return value;
}

std::chrono::milliseconds milliseconds_setting(std::string_view name) {
  return std::chrono::milliseconds(positive_setting(name));
}

}  // namespace

transport::Limits configured_limits() {
  transport::Limits limits;
  limits.handshake = milliseconds_setting("handshake_limit_ms");
  limits.wait = milliseconds_setting("read_wait_limit_ms");
  limits.conversation = milliseconds_setting("conversation_limit_ms");
  return limits;
}

ListenBounds configured_listen_bounds() {
  return {positive_setting("max_conversations"), positive_setting("max_conversations_per_ip")};
}

}  // namespace karvelt::exchange
