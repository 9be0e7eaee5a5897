#include <string>
#include <system_error>

#include "karvelt/util/file_error_internal.h"

namespace karvelt::util {

void throw_file_error(std::string_view what, const std::filesystem::path& file, int error) {
  // The generic category: errno values are portable error conditions, so callers compare them
  // with std::errc.
  throw std::filesystem::filesystem_error(std::string(what), file,
                                          std::error_code(error, std::generic_category()));
}

}  // namespace karvelt::util
