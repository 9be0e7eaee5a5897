#include "karvelt/util/ip_address.h"

// inet_pton is the same call on both systems, declared in different headers.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <algorithm>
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

std::string address_group(std::string_view ip) {
  std::array<unsigned char, 16> bytes{};
  // An IPv4 address, and whatever is no address, is its own group.
  if (!is_ip_address(ip) || ::inet_pton(AF_INET6, std::string(ip).c_str(), bytes.data()) != 1) {
    return std::string(ip);
  }
  constexpr std::array<unsigned char, 12> kMappedPrefix = {0, 0, 0, 0, 0,    0,
                                                           0, 0, 0, 0, 0xff, 0xff};
  // Large enough for either family; both writes below fit, so neither can fail.
  char text[INET6_ADDRSTRLEN] = {};
  if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin())) {
    ::inet_ntop(AF_INET, bytes.data() + 12, text, sizeof(text));
    return text;
  }
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  ::inet_ntop(AF_INET6, bytes.data(), text, sizeof(text));
  return std::string(text) + "/64";
}

}  // namespace karvelt::util
