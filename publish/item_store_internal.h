// Files of one owned item in the data store: names, the insertion lock and the recovery of an
// interrupted insertion. Not installed: only the publish sources include it.
#ifndef KARVELT_PUBLISH_ITEM_STORE_INTERNAL_H_
#define KARVELT_PUBLISH_ITEM_STORE_INTERNAL_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace karvelt::publish::internal {

// Why `name` cannot name an item, or nullopt when it can: not empty, not "." or "..", no "/",
// "\" or NUL, valid UTF-8 (names are printed and written into JSON documents as text), and
// short enough that every file name built from it (item file, its temporary and lock files, the
// "_sub.atf" registry file, the files of its companion items) fits the 255-byte file-name limit.
std::optional<std::string> invalid_item_name(std::string_view name);

// invalid_item_name without the UTF-8 rule: whether `name` can name files in the data store at
// all. For reading and recovering items stored before the rule existed.
std::optional<std::string> unsafe_item_name(std::string_view name);

// The data store folder of the node's own item files: `data/local/` in the module directory.
std::filesystem::path data_store_folder();

// Why a user's publication may not take `name`, or nullopt when it may: a name ending in "_tr"
// or "_sub" is that of a companion item, which only the republication of the address registry
// files publishes (a refresh would otherwise overwrite the user's item).
std::optional<std::string> reserved_item_name(std::string_view name);

// Prints "#Error: cannot use the data name [<name>] (<why>)".
void print_refused_item_name(std::string_view name, std::string_view why);

// The item files of one name under the data store folder `data/local/`.
class ItemFiles {
 public:
  ItemFiles(std::filesystem::path folder, std::string_view name);

  const std::filesystem::path& folder() const { return folder_; }
  // `<name>.aes`: the published version.
  std::filesystem::path item_file() const;
  // `<name>.aes.<start>.tmp`: a version encrypted from counter start `start`, not yet in place.
  std::filesystem::path temporary_file(std::int64_t start) const;
  // `<name>.aes.lock`: the file whose advisory lock serialises insertions of the name
  // (util::lock_exclusive); readers take it shared.
  std::filesystem::path lock_file() const;

  // Finishes what an interrupted insertion left, given the row's counter start (`row_iv`,
  // nullopt when the item has no row): the temporary encrypted from `row_iv` is renamed into
  // place, because its row was committed; every other temporary of the name is removed,
  // because its row never was. Only a regular file of this process's user is ever renamed into
  // place. REQUIRES: the caller holds the item's lock exclusively.
  void recover(std::optional<std::int64_t> row_iv) const;

  // Whether a temporary of the name encrypted from `row_iv` waits to be renamed into place: an
  // insertion committed its row and was stopped before the rename.
  bool has_committed_temporary(std::int64_t row_iv) const;

 private:
  std::filesystem::path folder_;
  std::string name_;
};

}  // namespace karvelt::publish::internal

#endif  // KARVELT_PUBLISH_ITEM_STORE_INTERNAL_H_
