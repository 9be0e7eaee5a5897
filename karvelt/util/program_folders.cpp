#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "karvelt/util/arguments.h"
#include "karvelt/util/program_folders_internal.h"
#include "karvelt/util/utf8.h"

namespace karvelt::util {
namespace {

// The folder as the system resolves it, so a link or a "bin/.." does not hide where it is.
std::filesystem::path resolved(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::weakly_canonical(folder, error);
  if (error) path = std::filesystem::absolute(folder).lexically_normal();
  if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();
  return path;
}

#ifdef _WIN32
// Windows compares file names without regard to letter case.
std::string folded(const std::filesystem::path& path) {
  std::string text = generic_path_to_utf8(path);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return text;
}

bool inside(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.starts_with(folder) && (folder.ends_with('/') || path[folder.size()] == '/'));
}
#endif

}  // namespace

bool is_system_program_folder(const std::filesystem::path& folder) {
  const std::filesystem::path path = resolved(folder);
#ifdef _WIN32
  const std::string text = folded(path);
  for (const char* variable : {"SystemRoot", "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
    const std::optional<std::string> value = environment_variable(variable);
    if (value && inside(text, folded(resolved(path_from_utf8(*value))))) return true;
  }
  return false;
#else
  static const char* const kFolders[] = {
      "/bin",           "/sbin",           "/usr/bin",   "/usr/sbin",
      "/usr/local/bin", "/usr/local/sbin", "/usr/games", "/usr/local/games",
      "/snap/bin"};
  return std::any_of(std::begin(kFolders), std::end(kFolders),
                     [&path](const char* known) { return resolved(known) == path; });
#endif
}

}  // namespace karvelt::util
