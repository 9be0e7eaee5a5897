#include <unistd.h>

#include <cerrno>

#include "karvelt/util/file_access_internal.h"

namespace karvelt::util {

std::error_code read_write_access(const std::filesystem::path& file) {
  // access() asks with the real user's rights, which for a command a person runs are the
  // effective ones.
  if (::access(file.c_str(), R_OK | W_OK) == 0) return {};
  // The generic category: errno values compare equal to std::errc conditions.
  return {errno, std::generic_category()};
}

}  // namespace karvelt::util
