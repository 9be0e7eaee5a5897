/*
 * Resolves paths against a remembered start directory and moves the process into a node folder.
 * The directory sits in one process-wide variable, which user_path puts in front of relative
 * paths. Both entering functions resolve their folder this way before they change the working
 * directory, so a path resolved afterwards still counts from where the command began. Until a
 * directory is remembered, a relative path stays relative.
 */
#include "cli/node_folder.h"

#include <optional>

#include "cli/command.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/arguments.h"
#include "karvelt/util/files.h"
#include "karvelt/util/utf8.h"

namespace karvelt::cli {
namespace {

std::optional<std::filesystem::path> g_invocation_directory;

}  // namespace

void remember_invocation_directory() { g_invocation_directory = std::filesystem::current_path(); }

std::filesystem::path user_path(const std::filesystem::path& path) {
  // With /home/a remembered, "../b/./c/" becomes /home/b/c/ here and loses its last separator
  // below. This works on the text alone: links are not followed.
  std::filesystem::path full = path.is_absolute() || !g_invocation_directory
                                   ? path.lexically_normal()
                                   : (*g_invocation_directory / path).lexically_normal();
  // "dir/" and "dir/." name the folder itself.
  if (!full.has_filename() && full.has_parent_path()) full = full.parent_path();
  return full;
}

std::filesystem::path typed_path(std::string_view text) {
  return user_path(util::path_from_utf8(text));
}

std::string node_folder_from_environment() {
  return util::environment_variable("KARVELT_NODE").value_or(".");
}

void enter_node_folder(const std::filesystem::path& folder) {
  const std::filesystem::path absolute = std::filesystem::absolute(user_path(folder));
  std::error_code error;
  // With the error code, a failed lookup gives false instead of throwing filesystem_error, so it
  // ends in the same CommandError.
  if (!std::filesystem::is_directory(absolute, error)) {
    throw CommandError("no node folder at " + util::path_to_utf8(absolute));
  }
  store::set_module_path(absolute);
  // The test comes before any library call: each of them would create an empty database.
  if (!store::database_exists()) {
    throw CommandError("no node database in " + util::path_to_utf8(absolute) +
                       " (make one with karvelt init " + util::path_to_utf8(absolute) + ")");
  }
  std::filesystem::current_path(absolute);
}

void enter_folder_for_new_node(const std::filesystem::path& folder) {
  const std::filesystem::path absolute = std::filesystem::absolute(user_path(folder));
  util::create_owner_only_directories(absolute);
  store::set_module_path(absolute);
  std::filesystem::current_path(absolute);
}

}  // namespace karvelt::cli
