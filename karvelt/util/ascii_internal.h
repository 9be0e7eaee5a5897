// ASCII character classes that must not depend on the C locale.
#ifndef KARVELT_UTIL_ASCII_INTERNAL_H_
#define KARVELT_UTIL_ASCII_INTERNAL_H_

#include <string_view>

namespace karvelt::util {

// Blank, tab, line feed, vertical tab, form feed, carriage return.
inline bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `c` with a-z made A-Z; every other byte as it is.
inline char to_ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `text` without ASCII whitespace at either end.
inline std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_ASCII_INTERNAL_H_
