// How messages name a node by its key: the end of its public-key text.
//
// Threads: key_tail keeps no state.
#ifndef KARVELT_UTIL_KEY_TAIL_H_
#define KARVELT_UTIL_KEY_TAIL_H_

#include <cstddef>
#include <string_view>

namespace karvelt::util {

// The characters of a key text that messages show: one length in every message, so that a key
// named in one line can be found in another.
inline constexpr std::size_t kKeyTailLength = 20;

// The last kKeyTailLength characters of `key`, all of a shorter one.
constexpr std::string_view key_tail(std::string_view key) {
  return key.size() > kKeyTailLength ? key.substr(key.size() - kKeyTailLength) : key;
}

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_KEY_TAIL_H_
