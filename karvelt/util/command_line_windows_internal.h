// The command line of a program started on Windows, where the child's C runtime splits one
// text back into its arguments. Windows only; not installed.
#ifndef KARVELT_UTIL_COMMAND_LINE_WINDOWS_INTERNAL_H_
#define KARVELT_UTIL_COMMAND_LINE_WINDOWS_INTERNAL_H_

#include <string>

namespace karvelt::util {

// `argument` quoted so that the child's C runtime splits it back unchanged: backslashes count
// only before a quote, where each one and the quote are escaped.
std::wstring quoted_argument(const std::wstring& argument);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_COMMAND_LINE_WINDOWS_INTERNAL_H_
