// Telling an IP address literal from a host name or other text.
//
// Threads: calls may run on several threads at once: they keep no state between calls.
#ifndef KARVELT_UTIL_IP_ADDRESS_H_
#define KARVELT_UTIL_IP_ADDRESS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace karvelt::util {

// Whether `text` is exactly one IPv4 (dotted quad) or IPv6 address literal, as inet_pton reads
// them: no surrounding blanks, no port, no zone. False for text holding a NUL byte.
bool is_ip_address(std::string_view text);

// The addresses one peer may be taken to hold, as the text that names them: an IPv4 address
// alone ("192.0.2.7"), an IPv4-mapped IPv6 address as that IPv4 address, any other IPv6 address
// as its /64 ("2001:db8:1:2::/64"), which one host is given whole and picks a new address from
// as it likes. `ip` that is no IP address literal is returned as it is.
std::string address_group(std::string_view ip);

// Whether `number` is a TCP port a node can be reached at: 1 to 65535.
constexpr bool is_port(std::int64_t number) { return number >= 1 && number <= 65535; }

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_IP_ADDRESS_H_
