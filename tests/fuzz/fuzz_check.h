// Shared by the fuzz targets: a broken property stops the run like a crash,
// so libFuzzer keeps the input that broke it.
#ifndef KARVELT_TESTS_FUZZ_FUZZ_CHECK_H_
#define KARVELT_TESTS_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

namespace karvelt::fuzz {

[[noreturn]] inline void fail(const char* property, const char* detail) {
  std::fprintf(stderr, "fuzz property broken: %s %s\n", property, detail);
  std::abort();
}

inline void check(bool holds, const char* property) {
  if (!holds) fail(property, "");
}

// Fails the property unless `call` throws a `Refusal`.
template <typename Refusal, typename Call>
void check_refused(Call call, const char* property) {
  try {
    call();
  } catch (const Refusal&) {
    return;
  }
  fail(property, "");
}

}  // namespace karvelt::fuzz

#endif  // KARVELT_TESTS_FUZZ_FUZZ_CHECK_H_
