/*
 * Copies argv and environment bytes unchanged, with no check that they are UTF-8.
 */
#include <cstdlib>

#include "karvelt/util/arguments.h"

namespace karvelt::util {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  // The null test must come before the dereference.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace karvelt::util
