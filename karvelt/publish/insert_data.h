// Data insertion: a file becomes an owned data item, or a new version of one.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection and takes the item's lock file, held per open file, so that the threads of
// one process exclude each other as processes do.
#ifndef KARVELT_PUBLISH_INSERT_DATA_H_
#define KARVELT_PUBLISH_INSERT_DATA_H_

#include <optional>
#include <string>
#include <string_view>

#include "karvelt/publish/progress_callback.h"

namespace karvelt::publish {

// What a publication did; its console lines say the same in words.
enum class PublishResult {
  kPublished,      // a new item, or a new version of it, was written and recorded
  kUnchanged,      // the stored version holds the same data: nothing written
  kRefused,        // the name cannot be used, or a folder's scratch archive is in the way
  kMissingSource,  // nothing exists at the source path
  kFailed,         // the item's row could not be read back
};

// True when data_owned holds a row whose name equals `data_name` exactly. Stops with status -2
// when the node database is missing.
bool data_exists(std::string_view data_name);

// `x` less one trailing line end (CR LF, LF or CR).
std::string chomp(std::string_view x);

// Publishes the file `file` of folder `filefolder` (backslashes in either read as "/"; a
// relative path is taken from the working directory) as the item `name` in
// `data/local/<name>.aes` of the module directory, and records it in data_owned: a new item
// under a fresh key from counter start 0, or a new version under the stored key from the row's
// next_safe_iv. Prints "Insert new/update data:", "Name: <name>", "Folder: <filefolder>",
// "File: <file>", then "Write the new data" or "Update the data", or the skip line
// "Skip updating [<name>] as the data is exactly the same as the existing version" when the
// stored version holds the same data (for a folder package, bytes 4 to 7 of the data, the gzip
// time, are not compared). Returns true when written or found unchanged.
//
// Returns false after one line when: the name cannot name an item ("#Error: cannot use the data
// name [<name>] (<reason>)"), nothing exists at the source path ("#Error: cannot find file
// <path>"), or the item's row cannot be read back ("#Error database problems..."). Stops with
// status -2 when the node database is missing. Throws (nothing published, the stored version
// intact) when the source is not a readable regular file or changes size while it is read, when
// the stored key is not 64 hex digits, and on file-system or database failures.
//
// Crash-safe and serialised across processes: see docs/publication.md. Memory use does not grow
// with the file's size.
bool insert_our_data(std::string_view name, std::string_view filefolder, std::string_view file,
                     const std::optional<std::string>& rsa_pub_key = std::nullopt,
                     int address_translation_file = 0, bool is_tar_gz_folder = false);

// insert_our_data, answering what happened instead of true or false (true for kPublished and
// kUnchanged; "#Error database problems..." is kFailed). `progress`, when given, is called from
// the encryption with the source bytes encrypted so far and the source's size; an unchanged or
// refused publication does not call it. Same lines, same exceptions.
PublishResult publish_our_data(std::string_view name, std::string_view filefolder,
                               std::string_view file,
                               const std::optional<std::string>& rsa_pub_key = std::nullopt,
                               int address_translation_file = 0, bool is_tar_gz_folder = false,
                               const ProgressCallback& progress = {});

// insert_our_data with the node's own public-key text (none when the database holds no key
// pair), for a user's own file. The result is not passed on. A name ending in "_tr" or "_sub"
// belongs to the address registry files: it is refused with the one line "#Error: cannot use
// the data name [<name>] (names ending in _tr or _sub belong to the address registry files)",
// and nothing is published.
void insert_file(std::string_view data_name, std::string_view folder, std::string_view file_name,
                 int address_translation_file = 0);

// insert_file, answering what happened (a reserved name is kRefused); `progress` as for
// publish_our_data.
PublishResult publish_file(std::string_view data_name, std::string_view folder,
                           std::string_view file_name, int address_translation_file = 0,
                           const ProgressCallback& progress = {});

// Takes the item's insertion lock and finishes what an interrupted insertion of `name` left:
// afterwards the item file deciphers at the row's iv. Readers that open an item file call it
// first. Does nothing for a name that cannot name an item or has no data store yet.
void finish_interrupted_insertion(std::string_view name);

}  // namespace karvelt::publish

#endif  // KARVELT_PUBLISH_INSERT_DATA_H_
