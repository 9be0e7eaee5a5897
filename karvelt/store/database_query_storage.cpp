// Storage accounting: bytes of the shared and owned files of the data store.
#include "karvelt/store/database_query_storage.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "karvelt/store/data_store.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_storage_internal.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/console.h"
#include "karvelt/util/utf8.h"

namespace karvelt::store {
namespace {

namespace fs = std::filesystem;

enum class StoreClass { kShared, kOwned };

StoreClass class_of(std::string_view path) {
  return path.substr(0, kOwnedStoragePrefix.size()) == kOwnedStoragePrefix ? StoreClass::kOwned
                                                                           : StoreClass::kShared;
}

std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// Sums the files of one class under ./data/.
class StoreWalk {
 public:
  StoreWalk(StoreClass counted, std::string_view missing_warning)
      : counted_(counted), missing_warning_(missing_warning) {}

  std::int64_t run() {
    // In another node's folder a data/ that is a link would lead the walk anywhere on this
    // user's disks (a link to / walks them all): it holds no data of that node's own.
    std::error_code error;
    if (module_folder_is_foreign() && fs::is_symlink(fs::path(kStorageRoot).parent_path(), error)) {
      return 0;
    }
    walk_folder(std::string(kStorageRoot));
    return total_;
  }

 private:
  // The files of a folder first, then its subfolders: a top-down walk.
  void walk_folder(const std::string& folder) {
    std::error_code error;
    fs::directory_iterator entries(util::path_from_utf8(folder),
                                   fs::directory_options::skip_permission_denied, error);
    std::vector<std::string> subfolders;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      const fs::directory_entry& entry = *entries;
      std::string path = join(folder, util::path_to_utf8(entry.path().filename()));
      // The entry's type comes from the folder listing where the file system
      // gives it, so this costs no system call of its own.
      std::error_code type_error;
      if (entry.is_symlink(type_error)) continue;
      if (entry.is_directory(type_error)) {
        subfolders.push_back(std::move(path));
      } else if (class_of(path) == counted_) {
        measure(entry.path(), path);
      }
    }
    for (const std::string& subfolder : subfolders) {
      // A path below a folder is the folder's text, "/" and more; past
      // "./data/" the prefix holds no "/", so that path has the folder's
      // class, and only folders of the counted class can hold counted files.
      if (class_of(subfolder) == counted_) walk_folder(subfolder);
    }
  }

  void measure(const fs::path& file, const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (!error) {
      total_ += static_cast<std::int64_t>(size);
    } else if (error != std::errc::is_a_directory && error != std::errc::not_supported) {
      // Gone (or no longer reachable) since the folder was listed. A file
      // that is there but not a regular one has no bytes of its own to count.
      util::print_line(std::string(missing_warning_) + " " + path);
    }
  }

  StoreClass counted_;
  std::string_view missing_warning_;
  std::int64_t total_ = 0;
};

}  // namespace

namespace internal {

std::int64_t owned_item_file_size(std::string_view name) {
  const std::string path = working_item_file(name);
  std::error_code error;
  const std::uintmax_t size = fs::file_size(util::path_from_utf8(path), error);
  if (!error) return static_cast<std::int64_t>(size);
  util::print_line("#Warning: database contains missing file [3]: " + path);
  return 0;
}

}  // namespace internal

std::int64_t get_shared_files_size() {
  return StoreWalk(StoreClass::kShared, "#Warning: database contains missing file [1]:").run();
}

std::int64_t get_owned_files_size() {
  return StoreWalk(StoreClass::kOwned, "#Warning: database contains missing file [2]:").run();
}

std::int64_t get_owned_file_size(std::int64_t data_id) {
  const LinkNames names = get_link_data_by_dataid(data_id);
  if (!names.name) return 0;
  return internal::owned_item_file_size(*names.name);
}

}  // namespace karvelt::store
