// The translation-file type of owned items.
#include "karvelt/store/database_query_translation.h"

#include <string>

#include "karvelt/store/database_query_internal.h"
#include "karvelt/util/ascii_internal.h"
#include "karvelt/util/console.h"
#include "karvelt/util/whole_number.h"

namespace karvelt::store {
namespace {

// The column has text affinity, so a type is stored as its decimal text.
std::int64_t whole_number(std::string_view text, std::int64_t data_id) {
  const std::optional<std::int64_t> number = util::parse_whole_number(text);
  if (!number) {
    throw FormatError("address_translation_file of owned data id " + std::to_string(data_id) +
                      " is not a whole number: " + std::string(text));
  }
  return *number;
}

}  // namespace

std::optional<std::int64_t> get_translation_file_type(std::int64_t data_id) {
  const std::optional<Value> value =
      query_one("SELECT address_translation_file FROM data_owned WHERE id = ? LIMIT 1", {data_id});
  if (value) {
    if (const auto number = std::get_if<std::int64_t>(&*value)) return *number;
    // Kept in a named local because the trimmed view points into it.
    const std::string text = internal::text_of(*value);
    const std::string_view trimmed = util::trim_ascii_space(text);
    // Text of blanks only falls through to the message below, as a missing row does; "0" is not
    // empty and returns 0.
    if (!trimmed.empty()) return whole_number(trimmed, data_id);
  }
  util::print_line(
      "#ERROR trying to get get_translation_file_type for inexisting (owned) data id: " +
      std::to_string(data_id));
  return std::nullopt;
}

}  // namespace karvelt::store
