#include "karvelt/store/database_cell.h"

#include <sqlite3.h>

#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace karvelt::store {
namespace {

// The shortest text that reads back as `number`, so the message shows what the cell holds.
std::string real_text(double number) {
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), number);
  return std::string(text.data(), result.ptr);
}

}  // namespace

std::optional<std::int64_t> whole_part(double number) {
  const double truncated = std::trunc(number);
  // 2^63 as a double; converting anything at or beyond it to int64 is undefined.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(truncated) || truncated >= kLimit || truncated < -kLimit) return std::nullopt;
  return static_cast<std::int64_t>(truncated);
}

std::optional<std::int64_t> integer_of(const Value& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) {
    const std::optional<std::int64_t> whole = whole_part(*d);
    if (!whole) {
      throw DatabaseError(SQLITE_MISMATCH,
                          "a database cell holds no 64-bit integer: " + real_text(*d));
    }
    return whole;
  }
  return std::nullopt;
}

std::optional<std::int64_t> integer_of(const std::optional<Value>& value) {
  return value ? integer_of(*value) : std::nullopt;
}

}  // namespace karvelt::store
