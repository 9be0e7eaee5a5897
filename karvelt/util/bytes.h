// The byte string type shared by every module.
//
// Threads: calls may run on several threads at once: they keep no state between calls.
#ifndef KARVELT_UTIL_BYTES_H_
#define KARVELT_UTIL_BYTES_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace karvelt {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a text, unchanged (texts are UTF-8 throughout).
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline Bytes to_bytes(std::string_view text) {
  const auto view = as_bytes(text);
  return Bytes(view.begin(), view.end());
}

}  // namespace karvelt

#endif  // KARVELT_UTIL_BYTES_H_
