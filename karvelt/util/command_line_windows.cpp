/*
 * Builds one quoted argument in a single pass, holding backslashes back until the next character
 * shows whether they need doubling.
 */
#include "karvelt/util/command_line_windows_internal.h"

namespace karvelt::util {

std::wstring quoted_argument(const std::wstring& argument) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    text.push_back(c);
  }
  // The closing quote follows these, so `a\` becomes `"a\\"`.
  text.append(backslashes * 2, L'\\');
  text.push_back(L'"');
  return text;
}

}  // namespace karvelt::util
