#include "store/locator.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

namespace karvelt::store {
namespace {

std::optional<std::filesystem::path> g_module_path;

std::filesystem::path executable_path() {
#ifdef _WIN32
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
#else
  return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

}  // namespace

std::string module_path() {
  const std::filesystem::path directory =
      g_module_path ? *g_module_path : executable_path().parent_path();
  return directory.generic_string();
}

void set_module_path(const std::filesystem::path& directory) {
  if (directory.empty()) {
    g_module_path.reset();
  } else {
    g_module_path = std::filesystem::absolute(directory);
  }
}

std::string create_path(std::string_view local_path) {
  std::string local(local_path);
  std::replace(local.begin(), local.end(), '\\', '/');
  // The module directory is taken as the system reports it: on POSIX a backslash in it is an
  // ordinary character of a folder name, and rewriting it would name another folder.
  return (std::filesystem::path(module_path()) / local).string();
}

}  // namespace karvelt::store
