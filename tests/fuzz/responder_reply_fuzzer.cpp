// The responder's reply comes from the network. Properties: the reply is refused exactly when a
// second, table-driven reading finds it not well-formed UTF-8 or finds one marker followed by
// something other than an address; an address is only taken from a reply with exactly one
// marker, is the trimmed text after it, holds only address characters and survives a trip
// through its binary form; adding whitespace after it or a second marker behaves as such.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "karvelt/util/ascii_internal.h"
#include "karvelt/util/responder_reply_internal.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using karvelt::util::internal::kResponderMarker;
using karvelt::util::internal::read_responder_reply;
using karvelt::util::internal::ResponderReply;

struct Range {
  unsigned char low;
  unsigned char high;
};

// The well-formed byte sequences of UTF-8 as listed by the Unicode standard: the lead byte's
// range decides the ranges of the bytes after it.
bool is_well_formed_utf8(std::string_view text) {
  struct Row {
    Range lead;
    int tail_count;
    Range second;
  };
  static constexpr Row kRows[] = {
      {{0x00, 0x7F}, 0, {0, 0}},       {{0xC2, 0xDF}, 1, {0x80, 0xBF}},
      {{0xE0, 0xE0}, 2, {0xA0, 0xBF}}, {{0xE1, 0xEC}, 2, {0x80, 0xBF}},
      {{0xED, 0xED}, 2, {0x80, 0x9F}}, {{0xEE, 0xEF}, 2, {0x80, 0xBF}},
      {{0xF0, 0xF0}, 3, {0x90, 0xBF}}, {{0xF1, 0xF3}, 3, {0x80, 0xBF}},
      {{0xF4, 0xF4}, 3, {0x80, 0x8F}},
  };
  const auto in = [](unsigned char byte, Range range) {
    return byte >= range.low && byte <= range.high;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const Row* row = nullptr;
    for (const Row& candidate : kRows) {
      if (in(lead, candidate.lead)) row = &candidate;
    }
    if (row == nullptr) return false;
    const auto tail = static_cast<std::size_t>(row->tail_count);
    if (text.size() - i - 1 < tail) return false;
    for (std::size_t k = 1; k <= tail; ++k) {
      const Range range = k == 1 ? row->second : Range{0x80, 0xBF};
      if (!in(static_cast<unsigned char>(text[i + k]), range)) return false;
    }
    i += tail + 1;
  }
  return true;
}

std::size_t count_markers(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = text.find(kResponderMarker); at != std::string_view::npos;
       at = text.find(kResponderMarker, at + 1)) {
    ++count;
  }
  return count;
}

// The address parses as IPv4 or IPv6 and its binary form prints back to text that parses to the
// same binary form.
bool survives_binary_trip(const std::string& address) {
  for (const int family : {AF_INET, AF_INET6}) {
    in6_addr binary{};
    if (::inet_pton(family, address.c_str(), &binary) != 1) continue;
    char text[INET6_ADDRSTRLEN] = {};
    in6_addr again{};
    return ::inet_ntop(family, &binary, text, sizeof text) != nullptr &&
           ::inet_pton(family, text, &again) == 1 &&
           std::string_view(reinterpret_cast<const char*>(&binary), sizeof binary) ==
               std::string_view(reinterpret_cast<const char*>(&again), sizeof again);
  }
  return false;
}

bool only_address_characters(std::string_view address) {
  return address.find_first_not_of("0123456789abcdefABCDEF.:") == std::string_view::npos;
}

void check_accepted(std::string_view reply, const ResponderReply& result) {
  using karvelt::fuzz::check;
  const std::string& address = *result.address;
  check(count_markers(reply) == 1, "an address was taken from a reply without exactly one marker");
  const std::size_t after = reply.find(kResponderMarker) + kResponderMarker.size();
  check(karvelt::util::trim_ascii_space(reply.substr(after)) == address,
        "the address is not the trimmed text after the marker");
  check(!address.empty() && only_address_characters(address),
        "the address holds characters no address literal has");
  check(survives_binary_trip(address), "the address does not survive its binary form");
  const ResponderReply padded = read_responder_reply(std::string(reply) + " \r\n");
  check(padded.address == result.address, "whitespace after the address changed the result");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using karvelt::fuzz::check;
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const ResponderReply result = read_responder_reply(reply);
  check(!(result.failed && result.address), "a failed reply also gave an address");
  if (!is_well_formed_utf8(reply)) {
    check(result.failed, "a reply that is not well-formed UTF-8 was used");
    return 0;
  }
  const std::size_t markers = count_markers(reply);
  check(markers == 1 || (!result.failed && !result.address),
        "a reply without exactly one marker was not passed over quietly");
  check(markers != 1 || result.failed || result.address,
        "one marker gave neither address nor failure");
  if (result.address) check_accepted(reply, result);
  if (markers >= 1) {
    const ResponderReply doubled =
        read_responder_reply(std::string(reply) + std::string(kResponderMarker));
    check(!doubled.failed && !doubled.address, "a second marker did not void the reply");
  }
  return 0;
}
