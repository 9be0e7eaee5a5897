// Decimal counter text of CipherHelper: a text is accepted exactly when it is
// ASCII digits worth at most 2^128 - 1, and the counter it gives prints back
// as the same number (leading zeros dropped).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "karvelt/crypto/encryption.h"
#include "karvelt/util/error.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using karvelt::crypto::CipherHelper;
using karvelt::crypto::Counter;

constexpr std::string_view kMaxDecimal = "340282366920938463463374607431768211455";  // 2^128 - 1

std::string to_decimal(Counter value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

// The canonical decimal of an acceptable text, or empty when it must be refused.
// Compares digit strings, so it shares no arithmetic with the parser.
std::string canonical(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return {};
  const std::size_t first = text.find_first_not_of('0');
  const std::string_view significant = first == std::string_view::npos ? "0" : text.substr(first);
  if (significant.size() > kMaxDecimal.size()) return {};
  if (significant.size() == kMaxDecimal.size() && significant > kMaxDecimal) return {};
  return std::string(significant);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using karvelt::fuzz::check;
  static constexpr std::array<std::uint8_t, 32> kKey{};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string want = canonical(text);
  try {
    const CipherHelper helper(kKey, text);
    check(!want.empty(), "counter text accepted outside the rules");
    check(to_decimal(helper.get_nonce()) == want, "counter does not print back as its text");
  } catch (const karvelt::FormatError&) {
    check(want.empty(), "counter text within the rules refused");
  }
  return 0;
}
