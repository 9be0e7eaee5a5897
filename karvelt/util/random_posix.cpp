// The random source of util/random_internal.h on POSIX systems.
#include <sys/random.h>

#include <cerrno>
#include <cstddef>

#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/random_internal.h"

namespace karvelt::util {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // At most 256 bytes are never cut short once the source is ready; larger requests may be.
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_file_error("cannot draw random bytes", {}, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace karvelt::util
