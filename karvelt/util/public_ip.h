// Discovery of the node's public address through a public-address responder.
//
// Threads: calls may run on several threads at once: they keep no state between calls.
#ifndef KARVELT_UTIL_PUBLIC_IP_H_
#define KARVELT_UTIL_PUBLIC_IP_H_

#include <optional>
#include <string>
#include <string_view>

namespace karvelt::util {

// Asks the responder (KARVELT_IP_RESPONDER=host[:port] when set, else the
// built-in host on port 80) for this node's public IP address. The reply is
// what arrives until the responder closes, 4096 bytes arrived or 5 s passed.
// Returns the address after the one marker, or nullopt when the reply names
// none (no marker, several) and when the exchange failed; a failure first
// prints "Could not connect to IP responder, please configure your public
// IP:PORT manually".
std::optional<std::string> discover_public_ip();

// The address a node stands for until its public one is learnt or set.
inline constexpr std::string_view kUnknownPublicAddress = "127.0.0.1";

// Asks the responder (KARVELT_IP_RESPONDER=host[:port] when set, else the
// built-in host on port 80) for this node's public IP address and returns it,
// or kUnknownPublicAddress when it cannot be learnt (discover_public_ip's nullopt).
std::string get_public_ip();

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_PUBLIC_IP_H_
