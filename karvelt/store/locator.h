// Where the node keeps its files: the module directory and paths under it.
#ifndef KARVELT_STORE_LOCATOR_H_
#define KARVELT_STORE_LOCATOR_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace karvelt::store {

// The module directory as text (UTF-8 on Windows; util::path_from_utf8 makes it a path again):
// the directory of the running executable, unless set_module_path chose another one.
std::string module_path();

// Makes `directory` the module directory for the rest of the process (hosts
// that keep their node elsewhere, tests). An empty path restores the default.
void set_module_path(const std::filesystem::path& directory);

// The module directory joined with `local_path` (an absolute `local_path` is
// used unchanged), with every backslash of `local_path` turned into "/". The
// module directory itself is used as the system reports it.
std::string create_path(std::string_view local_path);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_LOCATOR_H_
