// How the transport's messages name the other side's address. Not installed.
#ifndef KARVELT_TRANSPORT_ADDRESS_TEXT_INTERNAL_H_
#define KARVELT_TRANSPORT_ADDRESS_TEXT_INTERNAL_H_

#include <string>
#include <string_view>

namespace karvelt::transport::internal {

// "host:port"; an IPv6 literal in brackets, "[::1]:46000", so that its port stands apart.
inline std::string address_text(std::string_view host, std::string_view port) {
  const bool ipv6 = host.find(':') != std::string_view::npos;
  std::string text;
  if (ipv6) text += '[';
  text += host;
  if (ipv6) text += ']';
  text += ':';
  text += port;
  return text;
}

}  // namespace karvelt::transport::internal

#endif  // KARVELT_TRANSPORT_ADDRESS_TEXT_INTERNAL_H_
