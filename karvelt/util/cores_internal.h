// How many cores this process may run on, for work that one call spreads over helper threads.
// Not installed.
#ifndef KARVELT_UTIL_CORES_INTERNAL_H_
#define KARVELT_UTIL_CORES_INTERNAL_H_

namespace karvelt::util {

// The cores the process is allowed to use (its affinity: `taskset -c 0,1` gives 2), at least 1.
unsigned usable_cores();

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_CORES_INTERNAL_H_
