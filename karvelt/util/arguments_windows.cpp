/*
 * Takes the arguments and environment values as wide text and converts each to UTF-8 by way of a
 * filesystem path.
 */
#include <windows.h>

#include "karvelt/util/arguments.h"
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "karvelt/util/c_free.h"
#include "karvelt/util/utf8.h"
#include "karvelt/util/windows_error_internal.h"

namespace karvelt::util {

std::vector<std::string> utf8_arguments(int, char**) {
  int count = 0;
  // The pointer array and its strings are one block, so a single LocalFree releases both, also
  // when a conversion below throws.
  const std::unique_ptr<LPWSTR, CFree<::LocalFree>> wide(
      ::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!wide) throw_last_error("cannot split the command line", {});
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    arguments.push_back(path_to_utf8(std::filesystem::path(wide.get()[i])));
  }
  return arguments;
}

std::optional<std::string> environment_variable(const char* name) {
  const std::string_view ascii(name);
  // Widens char by char, which holds only for ASCII: 'A' (0x41) becomes L'A', but a multi-byte
  // UTF-8 character would fall apart.
  const std::wstring wide_name(ascii.begin(), ascii.end());
  const wchar_t* value = ::_wgetenv(wide_name.c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return path_to_utf8(std::filesystem::path(value));
}

}  // namespace karvelt::util
