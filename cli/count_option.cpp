/*
 * Builds a CLI11 validator, which reports success as an empty string and failure as the message to
 * show.
 */
#include "cli/count_option.h"

#include <limits>
#include <optional>
#include <string>

#include "karvelt/util/whole_number.h"

namespace karvelt::cli {

CLI::Validator count_option() {
  constexpr int kMost = std::numeric_limits<int>::max();
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const std::optional<std::int64_t> value = util::parse_whole_number(text);
        // Compared as 64 bits, so 2147483648 is refused here rather than narrowed to int.
        if (value && *value >= 1 && *value <= kMost) return {};
        return "takes a whole number from 1 to " + std::to_string(kMost) + ", not [" + text + "]";
      },
      "1 to " + std::to_string(kMost));
}

}  // namespace karvelt::cli
