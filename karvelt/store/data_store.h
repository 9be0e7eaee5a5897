// The data store's file names: where item files live, what an item, its lock and its
// temporaries are called, and which names may name an item at all.
//
// Threads: calls may run on several threads at once: they keep no state between calls.
#ifndef KARVELT_STORE_DATA_STORE_H_
#define KARVELT_STORE_DATA_STORE_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "karvelt/store/file_names.h"
#include "karvelt/util/files.h"

namespace karvelt::store {

// The data store folder of the node's own item files: `data/local/` in the module directory.
std::filesystem::path data_store_folder();

// The scratch folder of folder packages: `packing/` in the module directory.
std::filesystem::path packing_folder();

// `data/local/<name>.aes` relative to the working directory: the item file as the storage
// accounting and the listings measure and name it.
std::string working_item_file(std::string_view name);

// Why `name` cannot name an item, or nullopt when it can: not empty, not "." or "..", no "/",
// "\" or NUL, valid UTF-8 (names are printed and written into JSON documents as text), and
// short enough that every file name built from it (item file, its temporary and lock files, the
// "_sub.atf" registry file) fits the 255-byte file-name limit: 227 bytes for the name of a
// companion item (ending in "_tr" or "_sub"), 223 for any other name, so that its companions
// "<name>_tr" and "<name>_sub" fit too.
std::optional<std::string> invalid_item_name(std::string_view name);

// Why a name that came from a peer cannot name a copy held for it, or nullopt when it can:
// invalid_item_name, and on every system no control character (below 0x20, DEL, and U+0080 to
// U+009F), which a terminal or a log would take as a command (ESC, CR, LF, BEL, and CSI, the
// one-character form of ESC [). A user's own publication keeps
// invalid_item_name, which refuses control characters on Windows only: a recovery bundle or a
// node made before may hold such names.
std::optional<std::string> invalid_peer_item_name(std::string_view name);

// Why Windows cannot keep `name` in a file name, or nullopt when it can: a character Windows
// forbids in file names ("<>:\"|?*" and control characters; ":" would name an alternate data
// stream), a trailing space or dot (which Windows drops, so two names would share one file), or
// a reserved device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, alone or before a dot, in
// any case). invalid_item_name applies it on Windows only.
std::optional<std::string> windows_item_name_problem(std::string_view name);

// Whether the node's file names ignore case (Windows): two items whose names differ only in case
// would then share one item file.
inline constexpr bool kNamesIgnoreCase = util::kWindowsPaths;

// invalid_item_name without the UTF-8 rule: whether `name` can name files in the data store at
// all. For reading and recovering items stored before the rule existed.
std::optional<std::string> unsafe_item_name(std::string_view name);

// Why a user's publication may not take `name`, or nullopt when it may: a name ending in
// kTranslationSuffix or kSubstitutionSuffix is that of a companion item, which only the
// republication of the address registry files publishes (a refresh would otherwise overwrite the
// user's item).
std::optional<std::string> reserved_item_name(std::string_view name);

// A file name of the temporary form `<name>.aes.<number>.tmp`, split at its last ".aes.". The
// number means what the writer of the folder put there: in the node's own data store the counter
// start a version was encrypted from (ItemFiles::temporary_file), in an owner folder of held
// copies the version a reception takes in (ItemFiles::reception_file). `number` is nullopt when
// the text between is no such number (1 to 19 digits, at most INT64_MAX), which no writer writes.
struct TemporaryFileName {
  std::string name;
  std::optional<std::int64_t> number;
};

// nullopt when `file_name` does not end in ".tmp" or holds no ".aes.".
std::optional<TemporaryFileName> parse_temporary_file_name(std::string_view file_name);

// The item files of one name in a data store folder (data_store_folder() unless given).
class ItemFiles {
 public:
  explicit ItemFiles(std::string_view name);
  ItemFiles(std::filesystem::path folder, std::string_view name);

  const std::filesystem::path& folder() const { return folder_; }
  const std::string& name() const { return name_; }
  // `<name>.aes`: the published version.
  std::filesystem::path item_file() const;
  // `<name>.aes.<start>.tmp`: a version of the node's own item encrypted from counter start
  // `start`, not yet in place.
  std::filesystem::path temporary_file(std::int64_t start) const;
  // `<name>.aes.<version>.tmp`: a reception of a peer's copy at `version`, not yet in place in
  // the owner's folder. The form of temporary_file with the version for the number: settling
  // tells a committed reception by the version its row holds.
  std::filesystem::path reception_file(std::int64_t version) const;
  // `<name>.aes.lock`: the file whose advisory lock serialises insertions of the name
  // (util::lock_exclusive); readers take it shared.
  std::filesystem::path lock_file() const;
  // `.<name>.aes.partial`: the pieces a restore cut short has proven so far, kept for the next
  // one (exchange::PieceRestore). Not of the form of a running writer's temporary, which the next
  // restore removes.
  std::filesystem::path partial_file() const;
  // The counter start of `file_name` when it is a temporary_file of this name, else nullopt.
  std::optional<std::int64_t> temporary_start(std::string_view file_name) const;
  // The version of `file_name` when it is a reception_file of this name, else nullopt.
  std::optional<std::int64_t> reception_version(std::string_view file_name) const;

 private:
  std::filesystem::path in_folder(const std::string& file_name) const;
  // `<name>.aes.<number>.tmp`, and its number: the callers above say what the number is.
  std::filesystem::path temporary_named(std::int64_t number) const;
  std::optional<std::int64_t> temporary_number(std::string_view file_name) const;

  std::filesystem::path folder_;
  std::string name_;
};

}  // namespace karvelt::store

#endif  // KARVELT_STORE_DATA_STORE_H_
