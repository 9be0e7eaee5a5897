/*
 * Walks the numbered folders under the shared root and settles each temporary by comparing it with
 * its database row, either renaming it to its final name or deleting it. Control runs from
 * settle_interrupted_receptions through settle_folder to settle, and the owner is looked up once
 * per folder. lock_shared_data comes first: besides ordering the changes it creates the root, and
 * iterating a missing directory would throw.
 */
#include <optional>
#include <string>
#include <system_error>

#include "karvelt/exchange/shared_folder_internal.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/placement.h"
#include "karvelt/util/utf8.h"

namespace karvelt::exchange::internal {
namespace {

namespace fs = std::filesystem;

fs::path shared_root() { return store::data_store_folder().parent_path(); }

// is_directory follows links, so the symlink test keeps the walk from entering a folder elsewhere.
// A failing query in is_directory reads as false and the entry is skipped.
bool is_real_folder(const fs::directory_entry& entry) {
  std::error_code error;
  return !entry.is_symlink(error) && entry.is_directory(error);
}

// Finishes or removes one temporary.
void settle(const fs::path& file, const store::TemporaryFileName& temporary,
            const std::optional<std::string>& owner) {
  const std::optional<store::SharedCopy> row =
      owner ? store::get_shared_copy(temporary.name, *owner) : std::nullopt;
  // With a row at version 7, `a.aes.7.tmp` becomes `a.aes`; with the row at 6 it is removed. A
  // missing owner, row or start also leads to removal.
  if (temporary.start && row && row->data_version == *temporary.start) {
    // The row was committed before the kill: this file is the copy it speaks of.
    util::rename_replacing(file,
                           file.parent_path() / util::path_from_utf8(temporary.name + ".aes"));
  } else {
    fs::remove(file);
  }
}

void settle_folder(const fs::path& folder, std::int64_t number) {
  const std::optional<std::string> owner = store::get_folder_owner(number);
  bool changed = false;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::error_code error;
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
    const auto temporary =
        store::parse_temporary_file_name(util::path_to_utf8(entry.path().filename()));
    if (!temporary) continue;
    settle(entry.path(), *temporary, owner);
    changed = true;
  }
  // One call after the loop covers every rename and removal made in this folder.
  if (changed) util::sync_folder(folder);
}

}  // namespace

fs::path owner_folder(std::int64_t folder) { return shared_root() / std::to_string(folder); }

util::FileDescriptor lock_shared_data() {
  util::create_owner_only_directories(shared_root());
  return util::lock_exclusive(shared_root() / ".shared.lock");
}

void settle_interrupted_receptions() {
  for (const fs::directory_entry& entry : fs::directory_iterator(shared_root())) {
    if (!is_real_folder(entry)) continue;
    // Owner folders are numbered; local/ and anything else is not a reception's.
    const std::optional<std::int64_t> number =
        store::parse_whole_number(util::path_to_utf8(entry.path().filename()));
    if (number && *number > 0) settle_folder(entry.path(), *number);
  }
}

}  // namespace karvelt::exchange::internal
