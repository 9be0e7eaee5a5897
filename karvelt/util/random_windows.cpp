// The random source of util/random_internal.h on Windows.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cerrno>

#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/random_internal.h"

namespace karvelt::util {

void fill_random(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  // STATUS_SUCCESS is 0; any other status is a refusal.
  if (BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    throw_file_error("cannot draw random bytes", {}, EIO);
  }
}

}  // namespace karvelt::util
