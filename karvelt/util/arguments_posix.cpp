#include "karvelt/util/arguments.h"

namespace karvelt::util {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace karvelt::util
