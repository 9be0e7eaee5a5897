// The descriptors the test process has open, to show that a call leaves none behind on any of
// its paths. Linux only: read from /proc/self/fd.
#ifndef KARVELT_TESTS_UTIL_OPEN_DESCRIPTORS_H_
#define KARVELT_TESTS_UTIL_OPEN_DESCRIPTORS_H_

#include <filesystem>
#include <set>
#include <string>

namespace karvelt::util::testing {

// The numbers of the open descriptors. The listing's own descriptor is among them, the same
// number each time while no other is left open.
inline std::set<int> open_descriptors() {
  std::set<int> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    open.insert(std::stoi(entry.path().filename().string()));
  }
  return open;
}

}  // namespace karvelt::util::testing

#endif  // KARVELT_TESTS_UTIL_OPEN_DESCRIPTORS_H_
