#include <algorithm>
#include <string>
#include <vector>

#include "karvelt/folder_archive/staging_internal.h"
#include "karvelt/util/beneath_internal.h"
#include "karvelt/util/temporary_name_internal.h"
#include "karvelt/util/utf8.h"

namespace karvelt::folder_archive::internal {
namespace {

namespace fs = std::filesystem;
using util::EntryKind;
using util::FileDescriptor;

constexpr std::string_view kPrefix = ".karvelt-unpack.tmp-";

std::string text(const fs::path& relative) { return util::path_to_utf8(relative); }

void check_conflicts(const FileDescriptor& staged, const FileDescriptor& placed,
                     const fs::path& relative, const fs::path& dir_path, bool force) {
  std::vector<std::string> names =
      on_disk(text(relative), [&] { return util::list_folder(staged); });
  // In name order, so that the conflict reported does not depend on the folder's own order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const fs::path path = relative / name;
    const auto [kind, existing] = on_disk(text(path), [&] {
      return std::pair(util::entry_kind(staged, name), util::entry_kind(placed, name));
    });
    if (existing == EntryKind::kMissing) continue;
    if (kind == EntryKind::kFolder && existing == EntryKind::kFolder) {
      on_disk(text(path), [&] {
        check_conflicts(util::open_child_folder(staged, name),
                        util::open_child_folder(placed, name), path, dir_path, force);
      });
      continue;
    }
    if (existing == EntryKind::kFolder) {
      throw ArchiveError("refused archive entry \"" + text(path) +
                         "\": it would replace the folder " + text(dir_path / path));
    }
    if (!force) {
      throw ArchiveError("will not overwrite existing file " + text(dir_path / path) +
                         " (use --force)");
    }
  }
}

// Moves what `staged` holds into `placed`. Nothing is flushed here: finish() makes every move
// durable at once.
void move_entries(const FileDescriptor& staged, const FileDescriptor& placed,
                  const fs::path& relative) {
  for (const std::string& name :
       on_disk(text(relative), [&] { return util::list_folder(staged); })) {
    const fs::path path = relative / name;
    on_disk(text(path), [&] {
      const EntryKind kind = util::entry_kind(staged, name);
      const EntryKind existing = util::entry_kind(placed, name);
      if (kind == EntryKind::kFolder && existing == EntryKind::kFolder) {
        move_entries(util::open_child_folder(staged, name), util::open_child_folder(placed, name),
                     path);
        return;
      }
      // Passing the conflict check left only forced replacements. A file or link gives way to
      // a staged folder by removal (it is never entered); other entries replace it atomically.
      if (kind == EntryKind::kFolder && existing != EntryKind::kMissing) {
        util::remove_entry(placed, name);
      }
      util::move_entry(staged, name, placed, name,
                       kind != EntryKind::kFolder && existing != EntryKind::kMissing);
    });
  }
}

}  // namespace

bool is_staging_name(std::string_view name) { return name.starts_with(kPrefix); }

void remove_stale_staging(const FileDescriptor& dir) {
  for (const std::string& name : util::list_folder(dir)) {
    // Only a folder of this user can be a staging folder this node made: a link or a file of
    // that name, or another user's folder, stays.
    if (!util::left_by_ended_process(name, kPrefix) || !util::is_own_folder(dir, name)) continue;
    try {
      util::remove_tree(dir, name);
    } catch (const std::system_error&) {
      // A leftover that cannot be removed now harms nothing: the unpack works in its own
      // staging folder, and a later unpack tries again.
    }
  }
}

Staging::Staging(const FileDescriptor& dir, const std::string& dir_name)
    : dir_(dir), dir_name_(dir_name) {
  // An unguessable name, made with mkdir, which never follows a link: nothing planted in the
  // folder beforehand can take the staging's place.
  name_ = on_disk(dir_name_, [] { return util::temporary_name(kPrefix); });
  on_disk(dir_name_, [&] { util::make_folder(dir_, name_, 0700); });
  try {
    folder_ = util::open_child_folder(dir_, name_);
    // The umask may have taken bits from 0700.
    util::set_mode(folder_, 0700);
  } catch (const std::system_error& error) {
    finished_ = true;
    try {
      util::remove_tree(dir_, name_);
    } catch (const std::system_error&) {
      // Left for a later unpack, which removes it once this process has ended.
    }
    throw ArchiveError("cannot write \"" + dir_name_ + "\": " + error.code().message());
  }
}

Staging::~Staging() {
  if (finished_) return;
  try {
    util::remove_tree(dir_, name_);
  } catch (const std::system_error&) {
    // Never thrown from a destructor; a later unpack removes the leftover once this process
    // has ended.
  }
}

void Staging::flush() {
  on_disk(dir_name_, [&] { util::flush_tree(folder_); });
}

void Staging::move_into(const fs::path& dir_path, bool force) {
  check_conflicts(folder_, dir_, {}, dir_path, force);
  move_entries(folder_, dir_, {});
}

void Staging::finish() {
  on_disk(dir_name_, [&] {
    folder_ = FileDescriptor();
    util::remove_tree(dir_, name_);
    finished_ = true;
    util::flush_folders(dir_);
  });
}

}  // namespace karvelt::folder_archive::internal
