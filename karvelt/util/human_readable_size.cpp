#include "karvelt/util/human_readable_size.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace karvelt::util {
namespace {

constexpr std::array<std::string_view, 6> kShortUnits = {"B", "KB", "MB", "GB", "TB", "PB"};
constexpr std::array<std::string_view, 6> kLongUnits = {"Bytes",     "KiloBytes", "MegaBytes",
                                                        "GigaBytes", "TeraBytes", "PetaBytes"};

// "%.2f" of `value` without trailing zeros and then without a trailing point;
// zeros before the point stay ("1000").
std::string two_decimals_stripped(double value) {
  std::array<char, 64> buffer{};
  // glibc's printf rounds from the exact binary value, exact ties to even.
  const int length = std::snprintf(buffer.data(), buffer.size(), "%.2f", value);
  std::string text(buffer.data(), static_cast<std::size_t>(length));
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

std::string human_readable_file_size(std::int64_t size_in_bytes, bool short_form) {
  const auto& units = short_form ? kShortUnits : kLongUnits;
  auto value = static_cast<double>(size_in_bytes);
  std::size_t unit = 0;
  // The unit is chosen before rounding, so 1048575 bytes read 1024 KB.
  while (value >= 1024 && unit + 1 < units.size()) {
    value /= 1024;
    ++unit;
  }
  return two_decimals_stripped(value) + " " + std::string(units[unit]);
}

}  // namespace karvelt::util
