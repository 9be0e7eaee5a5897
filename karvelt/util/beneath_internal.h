// Entries made, moved and removed beneath an open folder, one name at a time, never through a
// symbolic link. Not installed: the unpacking of folder packages and the folders of held copies
// (which may lie in another node's folder) are its users.
#ifndef KARVELT_UTIL_BENEATH_INTERNAL_H_
#define KARVELT_UTIL_BENEATH_INTERNAL_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "karvelt/util/files.h"

namespace karvelt::util {

// Every `name` below is one path component: not empty, no "/", not "." or "..". A name is
// resolved in the folder given beside it and only there, and a symbolic link found at a name
// is never followed: it is looked at, linked, renamed or removed as the link itself. Failures
// throw std::filesystem::filesystem_error (util/file_error_internal.h) naming the call, with no
// path.

// What a name in a folder is, looked at without following a link.
enum class EntryKind { kMissing, kFolder, kFile, kSymlink, kOther };

// Opens the folder `path` (the caller's own path; a link in it is followed) for use below.
FileDescriptor open_folder(const std::filesystem::path& path);

EntryKind entry_kind(const FileDescriptor& folder, const std::string& name);

// True when `name` in `folder` is a folder itself (never a link to one) owned by this process's
// user; false for anything else and when it cannot be inspected.
bool is_own_folder(const FileDescriptor& folder, const std::string& name);

// True when `name` in `folder` is a regular file itself (never a link to one) owned by this
// process's user; false for anything else and when it cannot be inspected.
bool is_own_regular_entry(const FileDescriptor& folder, const std::string& name);

// Opens the folder `name` in `folder`; fails (ELOOP or ENOTDIR) when `name` is a symbolic link
// or no folder.
FileDescriptor open_child_folder(const FileDescriptor& folder, const std::string& name);

// Creates the folder `name` with `mode` (the umask applies); fails with EEXIST when it exists.
void make_folder(const FileDescriptor& folder, const std::string& name, unsigned mode);

// Creates the regular file `name`, which must not exist, open for writing with mode 0600.
FileDescriptor create_file(const FileDescriptor& folder, const std::string& name);

// Opens the existing `name` for reading (and writing, with `writable`), never through a link and
// without ever waiting (the open of a FIFO would wait for a writer). nullopt when it is missing,
// a symbolic link or not a regular file.
std::optional<FileDescriptor> open_regular_entry(const FileDescriptor& folder,
                                                 const std::string& name, bool writable = false);

// Opens the lock file `name` for its advisory lock, creating it (0600) when missing, never
// through a link and without ever waiting. Fails with ELOOP for a symbolic link and EINVAL for
// anything but a regular file (a FIFO planted there).
FileDescriptor open_lock_entry(const FileDescriptor& folder, const std::string& name);

// Takes the exclusive advisory lock of the existing regular file `name` without waiting, as
// util::try_lock_open_file does. nullopt when it is missing, a symbolic link, not a regular file
// or locked by another process.
std::optional<FileDescriptor> try_lock_entry(const FileDescriptor& folder, const std::string& name);

// Writes all of `bytes` at `offset` of `file`, retrying short writes.
void write_at(const FileDescriptor& file, std::span<const std::uint8_t> bytes, std::int64_t offset);

// Gives `file` the length `size` (holes read as zero bytes).
void set_size(const FileDescriptor& file, std::int64_t size);

// Sets the permission bits of the open file or folder `file` to exactly `mode`.
void set_mode(const FileDescriptor& file, unsigned mode);

// Sets the modification time of `file`; its access time stays.
void set_modified(const FileDescriptor& file, std::int64_t seconds, long nanoseconds);

// Makes a tree written without flushes durable: the data of every file beneath `folder` and the
// entries and modes of every folder there, `folder` included. Linux does it in one syncfs of the
// file system holding `folder` (which flushes whatever else is pending there too, yet costs one
// journal commit in place of one per file); Windows flushes each file beneath `folder`.
void flush_tree(const FileDescriptor& folder);

// Makes the entries and modes changed in folders beneath `folder` durable, their files' data
// aside: one syncfs on Linux. Windows journals folder entries itself and keeps no modes, so
// there is nothing to do there.
void flush_folders(const FileDescriptor& folder);

// Makes the entries of `folder` (names created, renamed, removed) durable. Nothing on Windows,
// which journals folder entries itself.
void flush_folder(const FileDescriptor& folder);

// Creates the symbolic link `name` holding `target` as given.
void make_symlink(const FileDescriptor& folder, const std::string& name, const std::string& target);

// Gives the entry `from_name` of `from_folder` (a link itself when it is one) the further name
// `to_name` in `to_folder`.
void make_hard_link(const FileDescriptor& from_folder, const std::string& from_name,
                    const FileDescriptor& to_folder, const std::string& to_name);

// Renames `from_name` to `to_name`. With `replace`, an existing non-folder `to_name` (a link
// itself, never its target) is replaced atomically; without, an existing `to_name` makes it fail
// with EEXIST.
void move_entry(const FileDescriptor& from_folder, const std::string& from_name,
                const FileDescriptor& to_folder, const std::string& to_name, bool replace);

// Removes the non-folder `name`.
void remove_entry(const FileDescriptor& folder, const std::string& name);

// Removes the folder `name` only when it is empty, in one step (another process cannot slip an
// entry in between a look and the removal); fails when it holds entries or is no folder, a
// symbolic link to one included.
void remove_empty_folder(const FileDescriptor& folder, const std::string& name);

// Removes `name` and, when it is a folder, everything beneath it, never following a link; a
// folder without its owner's write right gets it back first. Nothing when it is missing.
void remove_tree(const FileDescriptor& folder, const std::string& name);

// The names in `folder`, without "." and "..", in the folder's own order.
std::vector<std::string> list_folder(const FileDescriptor& folder);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_BENEATH_INTERNAL_H_
