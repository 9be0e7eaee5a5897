#include "karvelt/util/ip_address.h"

// inet_pton is the same call on both systems, declared in different headers.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <array>
#include <string>

namespace karvelt::util {

bool is_ip_address(std::string_view text) {
  // inet_pton reads a C string: an embedded NUL would hide what follows it.
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  const std::string address(text);
  // Room for either family's binary form.
  std::array<unsigned char, 16> buffer{};
  return ::inet_pton(AF_INET, address.c_str(), buffer.data()) == 1 ||
         ::inet_pton(AF_INET6, address.c_str(), buffer.data()) == 1;
}

}  // namespace karvelt::util
