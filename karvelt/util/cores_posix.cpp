// The core count of util/cores_internal.h on POSIX systems.
#include <sched.h>
#include <unistd.h>

#include "karvelt/util/cores_internal.h"

namespace karvelt::util {

unsigned usable_cores() {
#ifdef __linux__
  // The affinity mask, not the cores online: a process pinned to two cores runs two helpers.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1U;
}

}  // namespace karvelt::util
