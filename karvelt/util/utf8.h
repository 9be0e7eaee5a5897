// Checks of UTF-8 text, and paths made from and into it.
//
// Threads: calls may run on several threads at once: they keep no state between calls.
#ifndef KARVELT_UTIL_UTF8_H_
#define KARVELT_UTIL_UTF8_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace karvelt::util {

// True when `text` is strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
// no sequence cut short.
bool is_valid_utf8(std::string_view text);

// A path from UTF-8 text, and the UTF-8 text of a path. On POSIX systems both keep the bytes as
// they are; on Windows they convert between UTF-8 and the system's UTF-16, where the narrow path
// constructor and string() would go through the ANSI code page and lose characters.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);
// path_to_utf8 with "/" between the folders on every system (Windows' own form has "\\").
std::string generic_path_to_utf8(const std::filesystem::path& path);

// `text` with every backslash made "/": a path typed in Windows' form, written as the node
// writes paths.
std::string with_slashes(std::string_view text);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_UTF8_H_
