// What the whole-command tests share: the outcome of one run of a built command, and
// repeatable bytes for the files they publish.
#ifndef KARVELT_TESTS_SUPPORT_COMMAND_RUN_H_
#define KARVELT_TESTS_SUPPORT_COMMAND_RUN_H_

#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

namespace karvelt::testing {

struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

// `size` bytes from a linear congruential generator started at `seed`: the same every run.
inline std::string pseudo_random_bytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    seed = seed * 1664525U + 1013904223U;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// `out` with the seconds that end each summary line (", 2.6 s") written as ", T s", so that
// whole outputs compare.
inline std::string timeless(const std::string& out) {
  static const std::regex seconds(", [0-9]+\\.[0-9] s\n");
  return std::regex_replace(out, seconds, ", T s\n");
}

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_SUPPORT_COMMAND_RUN_H_
