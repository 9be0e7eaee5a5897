// Discovery of the node's public address through a public-address responder.
#ifndef KARVELT_UTIL_PUBLIC_IP_H_
#define KARVELT_UTIL_PUBLIC_IP_H_

#include <string>

namespace karvelt::util {

// Asks the responder (KARVELT_IP_RESPONDER=host[:port] when set, else the
// built-in host on port 80) for this node's public IP address and returns it,
// or "127.0.0.1" when it cannot be learnt.
std::string get_public_ip();

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_PUBLIC_IP_H_
