// Where the node keeps its files: the module directory and paths under it.
//
// Threads: the module folder is the process's: set_module_path and set_module_folder_foreign are
// set before any other call, from one thread. Setting them while calls run on other threads is safe
// (a call reads the old or the new folder, never a torn one) but a running call may then see both.
// The other calls may run on several threads at once.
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

// Marks the module directory as another node's folder that this process serves (the other side
// of an exchange on this machine, run with this user's rights): its files are hostile input for
// the rest of the process. The node database is then opened only as a plain regular file, with
// the settings of an untrusted database file and a bound on the engine's work, and data/ itself
// is never entered through a link. Rules: docs/exchange.md, "Another node's folder".
void set_module_folder_foreign(bool foreign);

// Whether set_module_folder_foreign marked the module directory.
bool module_folder_is_foreign();

// The module directory joined with `local_path` (an absolute `local_path` is
// used unchanged), with every backslash of `local_path` turned into "/". The
// module directory itself is used as the system reports it.
std::string create_path(std::string_view local_path);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_LOCATOR_H_
