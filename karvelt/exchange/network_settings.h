// The bounds of the conversations with other nodes as this node's settings give them: the
// transport's time limits and the listener's admission (docs/network.md, "Limits").
//
// Threads: calls may run on several threads at once: each reads the settings afresh.
#ifndef KARVELT_EXCHANGE_NETWORK_SETTINGS_H_
#define KARVELT_EXCHANGE_NETWORK_SETTINGS_H_

#include <cstdint>

#include "karvelt/transport/limits.h"

namespace karvelt::exchange {

// How many conversations a listener answers at once, in all and from one IP address; a
// connection past either is closed at once, before its handshake.
struct ListenBounds {
  std::int64_t conversations = 0;
  std::int64_t per_ip = 0;
};

// handshake_limit_ms, read_wait_limit_ms and conversation_limit_ms. Throws Error "setting NAME
// takes a whole number from 1 on, not [VALUE]" for a value under 1.
transport::Limits configured_limits();

// max_conversations and max_conversations_per_ip, refused as configured_limits refuses.
ListenBounds configured_listen_bounds();

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_NETWORK_SETTINGS_H_
