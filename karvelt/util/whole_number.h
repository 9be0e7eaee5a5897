// Reading a decimal whole number: the one reading that settings, names of folders and files and
// the peer messages use.
//
// Threads: calls may run on several threads at once: they keep no state between calls.
#ifndef KARVELT_UTIL_WHOLE_NUMBER_H_
#define KARVELT_UTIL_WHOLE_NUMBER_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace karvelt::util {

// The signed decimal whole number that is all of `text` (no blanks, no sign "+"), or nullopt,
// also for one beyond 64 bits.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_WHOLE_NUMBER_H_
