// Checks of UTF-8 text.
#ifndef KARVELT_UTIL_UTF8_H_
#define KARVELT_UTIL_UTF8_H_

#include <string_view>

namespace karvelt::util {

// True when `text` is strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
// no sequence cut short.
bool is_valid_utf8(std::string_view text);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_UTF8_H_
