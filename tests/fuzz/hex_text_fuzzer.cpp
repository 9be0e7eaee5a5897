// Hex key text: from_hex accepts exactly the texts a second, independent
// reading of the rules accepts, and what it accepts re-emits as the same digits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "karvelt/util/ascii_internal.h"
#include "karvelt/util/error.h"
#include "karvelt/util/hex_internal.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The digits of a valid text, lowercased, or nullopt-like "invalid" through
// `valid`: whitespace may stand anywhere except between the two digits of a pair.
std::string expected_digits(std::string_view text, bool& valid) {
  std::string digits;
  valid = true;
  bool in_pair = false;
  for (const char c : text) {
    if (karvelt::util::is_ascii_space(c)) {
      if (in_pair) valid = false;
      continue;
    }
    if (!is_hex_digit(c)) valid = false;
    digits.push_back(lower(c));
    in_pair = !in_pair;
  }
  if (in_pair) valid = false;
  return digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using karvelt::fuzz::check;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool valid = false;
  const std::string digits = expected_digits(text, valid);
  try {
    const karvelt::Bytes bytes = karvelt::util::from_hex(text);
    check(valid, "from_hex accepted a text outside the rules");
    check(karvelt::util::to_hex(bytes) == digits, "accepted text does not re-emit as its digits");
  } catch (const karvelt::FormatError&) {
    check(!valid, "from_hex refused a text within the rules");
  }
  // Any bytes survive the trip through their text.
  const karvelt::Bytes raw(data, data + size);
  check(karvelt::util::from_hex(karvelt::util::to_hex(raw)) == raw, "to_hex does not decode back");
  return 0;
}
