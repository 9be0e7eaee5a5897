#include "karvelt/util/whole_number.h"

#include <charconv>
#include <system_error>

namespace karvelt::util {

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  std::int64_t number = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, number);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return number;
}

}  // namespace karvelt::util
