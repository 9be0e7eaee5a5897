#include <optional>
#include <string>
#include <system_error>

#include "karvelt/exchange/shared_folder_internal.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/file_names.h"
#include "karvelt/store/leftover_temporary_internal.h"
#include "karvelt/store/locator.h"
#include "karvelt/store/placement.h"
#include "karvelt/util/beneath_internal.h"
#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/utf8.h"
#include "karvelt/util/whole_number.h"

namespace karvelt::exchange::internal {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLockFileName = ".shared.lock";

fs::path module_folder() { return util::path_from_utf8(store::module_path()); }

fs::path shared_root() { return module_folder() / store::kDataFolderName; }

// Beneath-folder calls name no path; the folder meant is named here.
template <typename F>
auto naming(const fs::path& path, std::string_view what, F&& call) {
  try {
    return call();
  } catch (const fs::filesystem_error& e) {
    util::throw_file_error(what, path, e.code().value());
  }
}

bool is_missing_error(const fs::filesystem_error& e) {
  return e.code() == std::errc::no_such_file_or_directory;
}

// The folder `name` beneath `parent` (named `path` in errors), never through a link; made
// owner-only when missing with `create`, nullopt when missing without.
std::optional<util::FileDescriptor> open_folder_beneath(const util::FileDescriptor& parent,
                                                        const std::string& name,
                                                        const fs::path& path, bool create) {
  return naming(path, "cannot open folder", [&]() -> std::optional<util::FileDescriptor> {
    try {
      return util::open_child_folder(parent, name);
    } catch (const fs::filesystem_error& e) {
      if (!is_missing_error(e)) throw;
    }
    if (!create) return std::nullopt;
    try {
      util::make_folder(parent, name, 0700);
    } catch (const fs::filesystem_error& e) {
      if (e.code() != std::errc::file_exists) throw;
    }
    util::FileDescriptor folder = util::open_child_folder(parent, name);
    // Exactly owner-only, whatever the umask took away.
    util::set_mode(folder, 0700);
    return folder;
  });
}

// The owner folder number that `name` spells exactly, as owner_folder writes it ("1", never
// "01" or "+1"); nullopt for local/ and anything else.
std::optional<std::int64_t> owner_folder_number(const std::string& name) {
  const std::optional<std::int64_t> number = util::parse_whole_number(name);
  if (!number || *number <= 0 || std::to_string(*number) != name) return std::nullopt;
  return number;
}

// Whether the row of a reception that no longer runs was committed: the number of a reception's
// temporary is the version it took in (store::ItemFiles::reception_file), and the row records
// that version only once the reception committed it.
bool committed(const store::TemporaryFileName& temporary, const std::optional<std::string>& owner) {
  const std::optional<std::int64_t>& version = temporary.number;
  const std::optional<store::SharedCopy> row =
      owner ? store::get_shared_copy(temporary.name, *owner) : std::nullopt;
  return version && row && row->data_version == *version;
}

// Calls `visit(number, folder, file name, parsed name)` for each reception temporary in every
// owner folder beneath `root`, and with `trees` for each one in their tree folders instead.
template <typename F>
void for_each_temporary(const util::FileDescriptor& root, bool trees, F&& visit) {
  for (const std::string& entry : util::list_folder(root)) {
    const std::optional<std::int64_t> number = owner_folder_number(entry);
    if (!number || util::entry_kind(root, entry) != util::EntryKind::kFolder) continue;
    std::optional<util::FileDescriptor> folder = open_owner_folder(root, *number, false);
    if (folder && trees) {
      folder = util::entry_kind(*folder, kTreeFolderName) == util::EntryKind::kFolder
                   ? open_tree_folder(*folder, *number, false)
                   : std::nullopt;
    }
    if (!folder) continue;
    for (const std::string& file : util::list_folder(*folder)) {
      const auto temporary = store::parse_temporary_file_name(file);
      if (temporary) visit(*number, *folder, file, *temporary);
    }
  }
}

}  // namespace

fs::path owner_folder(std::int64_t folder) { return shared_root() / std::to_string(folder); }

std::optional<util::FileDescriptor> open_shared_root(bool create) {
  const fs::path root = shared_root();
  if (!store::module_folder_is_foreign()) {
    std::error_code error;
    if (!fs::exists(root, error)) {
      if (!create) return std::nullopt;
      util::create_owner_only_directories(root);
    }
    return naming(root, "cannot open folder", [&] { return util::open_folder(root); });
  }
  // Another node's folder: data/ is taken only as the folder it is, never through a link.
  return naming(root, "cannot open folder", [&]() -> std::optional<util::FileDescriptor> {
    const util::FileDescriptor module = util::open_folder(module_folder());
    const std::string name(store::kDataFolderName);
    if (util::entry_kind(module, name) == util::EntryKind::kMissing) {
      if (!create) return std::nullopt;
      try {
        util::make_folder(module, name, 0700);
      } catch (const fs::filesystem_error& e) {
        if (e.code() != std::errc::file_exists) throw;
      }
    }
    return util::open_child_folder(module, name);
  });
}

std::optional<util::FileDescriptor> open_owner_folder(const util::FileDescriptor& root,
                                                      std::int64_t number, bool create) {
  return open_folder_beneath(root, std::to_string(number), owner_folder(number), create);
}

std::optional<util::FileDescriptor> open_tree_folder(const util::FileDescriptor& folder,
                                                     std::int64_t number, bool create) {
  return open_folder_beneath(folder, kTreeFolderName, owner_folder(number) / kTreeFolderName,
                             create);
}

util::FileDescriptor lock_shared_data(const util::FileDescriptor& root) {
  const fs::path file = shared_root() / kLockFileName;
  util::FileDescriptor lock = naming(file, "cannot open the lock file", [&] {
    return util::open_lock_entry(root, std::string(kLockFileName));
  });
  util::lock_open_file(lock, file);
  return lock;
}

LiveReceptions settle_interrupted_receptions(const util::FileDescriptor& root) {
  LiveReceptions live;
  std::map<std::int64_t, std::optional<std::string>> owners;
  bool trees = false;
  const auto settle = [&](std::int64_t number, const util::FileDescriptor& folder,
                          const std::string& file, const store::TemporaryFileName& temporary) {
    const std::optional<util::FileDescriptor> held = util::try_lock_entry(folder, file);
    if (!held) {
      // A running reception holds its temporary's lock; a link or anything else planted under
      // such a name is none of this node's and is left alone.
      if (!trees && util::entry_kind(folder, file) == util::EntryKind::kFile) {
        ++live.total;
        ++live.by_folder[number];
      }
      return;
    }
    if (!owners.contains(number)) owners[number] = store::get_folder_owner(number);
    const std::string item_file =
        util::path_to_utf8(store::ItemFiles(fs::path(), temporary.name).item_file());
    store::internal::settle_leftover_temporary(folder, file, item_file,
                                               committed(temporary, owners[number]));
    util::flush_folder(folder);
  };
  for_each_temporary(root, false, settle);
  // A committed reception's tree is placed before its copy, so a tree temporary settles as the
  // copy's does: both are of the version the row holds, or both go.
  trees = true;
  for_each_temporary(root, true, settle);
  return live;
}

std::vector<std::string> ended_reception_temporaries() {
  std::vector<std::string> found;
  const std::optional<util::FileDescriptor> root = open_shared_root(false);
  if (!root) return found;
  for_each_temporary(*root, false,
                     [&](std::int64_t number, const util::FileDescriptor& folder,
                         const std::string& file, const store::TemporaryFileName&) {
                       if (util::try_lock_entry(folder, file)) {
                         found.push_back(std::string(store::kDataFolderName) + "/" +
                                         std::to_string(number) + "/" + file);
                       }
                     });
  return found;
}

}  // namespace karvelt::exchange::internal
