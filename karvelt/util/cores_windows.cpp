// The core count of util/cores_internal.h on Windows.
#include <windows.h>

#include <bit>

#include "karvelt/util/cores_internal.h"

namespace karvelt::util {

unsigned usable_cores() {
  // The process's affinity mask, as `start /affinity` sets it; one processor group is enough for
  // the helpers of one call.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  }
  return 1U;
}

}  // namespace karvelt::util
