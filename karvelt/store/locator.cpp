#include "karvelt/store/locator.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "karvelt/util/executable_path.h"
#include "karvelt/util/utf8.h"

namespace karvelt::store {
namespace {

// Guarded so that a call on another thread reads the old or the new directory, never a path
// half assigned.
std::mutex g_module_path_mutex;
std::optional<std::filesystem::path> g_module_path;
std::atomic<bool> g_module_folder_foreign{false};

void choose_module_path(std::optional<std::filesystem::path> directory) {
  const std::lock_guard lock(g_module_path_mutex);
  g_module_path.swap(directory);
}

std::optional<std::filesystem::path> chosen_module_path() {
  const std::lock_guard lock(g_module_path_mutex);
  return g_module_path;
}

}  // namespace

std::string module_path() {
  const std::optional<std::filesystem::path> chosen = chosen_module_path();
  const std::filesystem::path directory = chosen ? *chosen : util::executable_path().parent_path();
  return util::generic_path_to_utf8(directory);
}

void set_module_path(const std::filesystem::path& directory) {
  if (directory.empty()) {
    choose_module_path(std::nullopt);
  } else {
    choose_module_path(std::filesystem::absolute(directory));
  }
}

void set_module_folder_foreign(bool foreign) {
  g_module_folder_foreign.store(foreign);
  // The node database of a foreign folder is opened without following any link in its path;
  // the links the user took to reach the folder are resolved once here, and only the folder's
  // own entries are held to that rule.
  if (foreign)
    choose_module_path(std::filesystem::weakly_canonical(util::path_from_utf8(module_path())));
}

bool module_folder_is_foreign() { return g_module_folder_foreign.load(); }

std::string create_path(std::string_view local_path) {
  const std::string local = util::with_slashes(local_path);
  // The module directory is taken as the system reports it: on POSIX a backslash in it is an
  // ordinary character of a folder name, and rewriting it would name another folder.
  // The generic form: "/" between the folders on Windows too, as the text always had it.
  return util::generic_path_to_utf8(util::path_from_utf8(module_path()) /
                                    util::path_from_utf8(local));
}

}  // namespace karvelt::store
