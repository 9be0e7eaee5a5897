// Folder packaging: a folder, filtered by a regular expression, published as one owned item.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection and takes the item's lock file, held per open file, so that the threads of
// one process exclude each other as processes do. cwd changes the working directory of the whole
// process: no other thread may run a call while it is open.
#ifndef KARVELT_PUBLISH_FOLDER_PACKAGE_H_
#define KARVELT_PUBLISH_FOLDER_PACKAGE_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "karvelt/publish/insert_data.h"
#include "karvelt/publish/progress_callback.h"

namespace karvelt::publish {

// A scope in which the process's working directory is `path` (relative to the working
// directory at entry); leaving it, normally or by an exception, restores the directory of
// entry. Throws std::filesystem::filesystem_error, changing nothing, when `path` cannot be
// entered. The working directory belongs to the whole process: use it only where no other
// thread depends on it. insert_folder does not use it.
class cwd {
 public:
  explicit cwd(const std::filesystem::path& path);
  cwd(const cwd&) = delete;
  cwd& operator=(const cwd&) = delete;
  ~cwd();

 private:
  std::filesystem::path previous_;
};

// Packs the files under `folder_to_add` (relative to `base_folder`, or absolute) whose walked
// path `regex` finds a match in (a search anywhere, RE2 syntax) into the gzip-compressed GNU tar
// archive `<data_name>.tar.gz` in the node's scratch folder (store::packing_folder(), made
// owner-only when missing), publishes it with insert_our_data as a folder package under the
// node's own public-key text (its "Folder:" line names the scratch folder), and deletes it. The
// source folder and its parent are only read. What killed packings left in the scratch folder is
// removed first. The walk lists the entries of a
// folder that are not folders (a symbolic link to a folder among them, stored as a link and never
// entered) before entering its subfolders, each in directory-listing order; a subfolder that
// lists as empty is an entry of its own, `folder_to_add` itself never. Members are named by the
// walked path, which starts with `folder_to_add` as given (leading "/" removed). Unless `silent`,
// prints "Insert folder: <folder_to_add>" and one "# ADD: <path>" or "# SKIP: <path>" line per
// entry.
//
// The working directory is never changed: paths are resolved against `base_folder`. Prints one
// line and publishes nothing when the data name cannot name an item or ends in "_tr" or "_sub"
// (as insert_file), or when another process packs the same name at the same time ("#Error: will
// not overwrite existing file <path>"). Throws when `base_folder` cannot be entered
// (nothing created), for an invalid expression (at the first file tested), and when packing or
// publishing fails; the archive is removed in every case.
void insert_folder(std::string_view data_name, std::string_view base_folder,
                   std::string_view folder_to_add, std::string_view regex, bool silent = false);

// insert_folder, answering what happened: publish_our_data's answer for the archive, kRefused
// for a refused name or an archive in the way. `progress` is called from the archive's
// encryption, with the archive's bytes encrypted so far and its size; `entries` for each entry
// packed, after its "# ADD:" line, also when `silent`.
PublishResult publish_folder(std::string_view data_name, std::string_view base_folder,
                             std::string_view folder_to_add, std::string_view regex,
                             bool silent = false, const ProgressCallback& progress = {},
                             const EntryCallback& entries = {});

// The files, as "packing/<file>", that killed packings left in the node's scratch folder: the
// next folder publication removes them. Empty when there is no scratch folder.
std::vector<std::string> interrupted_packings();

}  // namespace karvelt::publish

#endif  // KARVELT_PUBLISH_FOLDER_PACKAGE_H_
