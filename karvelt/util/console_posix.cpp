#include "karvelt/util/console.h"

namespace karvelt::util {

// POSIX terminals take the bytes as they are, and stdio never rewrites line ends.
void prepare_console() {}

}  // namespace karvelt::util
