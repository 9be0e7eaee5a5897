// Whole-file reads and writes, owned descriptors and the durable-file steps
// (owner-only creation, flushes, placing a file without replacing one).
//
// This is the library's boundary to the file system: files_posix.cpp and files_windows.cpp
// hold the system calls, files.cpp what both share. On Windows a descriptor is a C runtime
// descriptor over a handle opened with every sharing mode (a file being read can be renamed or
// replaced), "owner-only" is a protected ACL granting only the current user, locks are
// LockFileEx ranges beyond any data, and a folder flush does nothing (NTFS keeps its entries
// in its own journal; there is no call to flush them).
//
// Threads: calls may run on several threads at once, as in several processes: locks are held per
// open file, so the threads of one process exclude each other as processes do. A FileDescriptor is
// used by one thread at a time, but for read_at.
#ifndef KARVELT_UTIL_FILES_H_
#define KARVELT_UTIL_FILES_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace karvelt::util {

// Whether this is a Windows build: there "\\" also separates folders, a drive letter or ":" in a
// name leads elsewhere (another drive, an alternate data stream), and file names ignore case.
inline constexpr bool kWindowsPaths =
#ifdef _WIN32
    true;
#else
    false;
#endif

// Every function below that fails throws std::filesystem::filesystem_error
// naming the file and carrying the operating system's error code.

// Owns one file descriptor and closes it when dropped. Move-only.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  // A close error is ignored here; call close() where it matters.
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it; the caller owns it from then on.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports a failed close (a delayed write error) for `file`.
  void close(const std::filesystem::path& file);

 private:
  // The system's close: 0, or the error number of a failed close. Either way the descriptor is
  // released and never retried.
  static int close_descriptor(int fd);

  int fd_ = -1;
};

// The whole content of `file`, or nullopt when it does not exist. Throws
// when it exists but cannot be read.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& file);

// The size of the open file `fd` when it is a regular file, nullopt for any other type. Throws
// with the message `what`, naming `file`, when it cannot be inspected.
std::optional<std::uint64_t> regular_file_size(const FileDescriptor& fd,
                                               const std::filesystem::path& file,
                                               std::string_view what);

// One read of up to out.size() bytes of `fd` (the file named `file`) from `offset`, leaving the
// file position alone; an interrupted read is retried. 0 at the end of the file. Throws with the
// message `what`. Two threads may read one descriptor at once, each getting its own bytes; on
// Windows, where the position is put back after the read, it may then be left moved.
std::size_t read_at(const FileDescriptor& fd, std::uint64_t offset, std::span<std::uint8_t> out,
                    const std::filesystem::path& file, std::string_view what);

// read_at from the file position, which moves past the bytes read.
std::size_t read_some(const FileDescriptor& fd, std::span<std::uint8_t> out,
                      const std::filesystem::path& file, std::string_view what);

// Whether `file` itself (a final symbolic link is not followed) is a regular file of this
// process's effective user; false when it cannot be inspected.
bool is_own_regular_file(const std::filesystem::path& file);

// What names one file on one device: equal for two names of the same file. On Windows the device
// is always 0: the file index alone, which tells apart the files of one volume.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the open file `fd`; nullopt when it cannot be inspected.
std::optional<FileIdentity> file_identity(const FileDescriptor& fd);

// The identity of `file` itself (a final symbolic link is not followed); nullopt when it
// cannot be inspected.
std::optional<FileIdentity> file_identity(const std::filesystem::path& file);

enum class FileMode { kDefault, kOwnerOnly };

// Creates `file`, which must not exist yet, open for writing: anything already at that name, a
// symbolic link above all, makes it fail with EEXIST (a link is never followed). kOwnerOnly: mode
// exactly 0600 whatever the umask (else 0666 less the umask).
FileDescriptor create_for_writing(const std::filesystem::path& file, FileMode mode);

// create_for_writing(file, kOwnerOnly), open for reading and writing.
FileDescriptor create_owner_only(const std::filesystem::path& file);

// The permission bits (07777) of `file`, a link followed; nullopt when it cannot be inspected,
// and always on Windows, where access is an ACL and the bits say nothing about it.
std::optional<unsigned> permission_bits(const std::filesystem::path& file);

// Takes group and other permissions away from an existing `file`.
void make_owner_only(const std::filesystem::path& file);

// Makes `content` the whole content of the open file `fd` (named `file`).
void replace_content(const FileDescriptor& fd, std::string_view content,
                     const std::filesystem::path& file);

// Extended attributes in the "user." namespace: a mark that stays with one file (one inode) and
// goes with it, which a file of the same name made later never carries.
//
// Sets the attribute `name` of the open file `fd` (named `file`) to `value`. False, with nothing
// set, when the file system keeps no such attributes; throws for any other failure.
bool set_user_attribute(const FileDescriptor& fd, const std::filesystem::path& file,
                        std::string_view name, std::string_view value);

// The attribute `name` of `file` itself (a final symbolic link is not followed); nullopt when
// the file has none of that name or its file system keeps none. Throws for any other failure,
// a missing file among them.
std::optional<std::string> user_attribute(const std::filesystem::path& file, std::string_view name);

// Writes all of `content` to `fd` (the file named `file`), retrying short writes.
void write_all(const FileDescriptor& fd, std::string_view content,
               const std::filesystem::path& file);

// Flushes the data of `fd` (the file named `file`) to the storage device.
void sync_file(const FileDescriptor& fd, const std::filesystem::path& file);

// Asks the system to start writing `length` bytes of `fd` from `offset` to the storage device
// without waiting for them, so that the sync_file that follows finds less left to do and the
// writing overlaps the work that produces the next bytes. Only a request: its failures surface
// in that sync_file. Nothing on systems without such a request (Windows).
void start_writeback(const FileDescriptor& fd, std::uint64_t offset, std::uint64_t length);

// Asks the file system to set aside room for the first `length` bytes of `fd` without changing its
// size, so that the writes that follow find their blocks already allocated rather than allocate
// them page by page. Only a request: where it cannot be honoured (no room, a file system without
// it) it is dropped, and the writes meet the trouble themselves. Nothing on systems without such
// a request (Windows).
void reserve_space(const FileDescriptor& fd, std::uint64_t length);

// How many new bytes a durable writer gathers before each start_writeback: large enough that the
// requests cost nothing beside the writes, small enough that the device starts early.
inline constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

// Flushes the entries of `folder` (files created, renamed, removed in it), so that a rename is
// still there after a power loss. An empty `folder` is the working directory.
void sync_folder(const std::filesystem::path& folder);

// A fresh, unguessable name beside `file`: ".<name>.tmp-<pid>-<16 random hex digits>", where a
// name longer than 64 bytes is cut to its first 32 and a hash of the whole, so that the
// temporary of any file (and a database journal named after it) fits the 255-byte name limit.
// Create it with create_for_writing or create_owner_only, which never follow a link planted
// there.
std::filesystem::path temporary_sibling(const std::filesystem::path& file);

// Removes the temporary siblings of `file` (and the files named after them, such as a database
// journal) whose creating process no longer runs: what a killed writer left behind. Only regular
// files of this process's user go; links, other types, other users' files and the siblings of
// running processes stay.
void remove_stale_temporaries(const std::filesystem::path& file);

// The names in `folder` of the temporary siblings of any of its files whose creating process no
// longer runs, as remove_stale_temporaries finds them (regular files of this process's user
// only): what killed writers left there. Empty when `folder` cannot be listed.
std::vector<std::string> stale_temporaries_in(const std::filesystem::path& folder);

// Gives `from` the name `to` unless `to` exists, atomically; false (with
// `from` left as it is) when `to` exists. Does not flush the directory.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives `from` the name `to`, atomically replacing a file `to` (never a folder). Does not flush
// the directory. Throws with the message `what` naming `to`.
void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::string_view what = "cannot replace");

// Holds an exclusive advisory lock (flock) on `lock_file`, created owner-only
// when missing, waiting as long as another process holds it. The lock goes
// with the returned descriptor, and with the process when it dies. The open
// never waits: anything but a regular file in its place (a FIFO) fails with
// EINVAL, as it does for lock_shared_if_exists.
FileDescriptor lock_exclusive(const std::filesystem::path& lock_file);

// Holds a shared advisory lock on the existing `lock_file`, opened read-only, so that readers
// work on a read-only node too and still wait for a writer holding lock_exclusive. nullopt when
// the lock file does not exist.
std::optional<FileDescriptor> lock_shared_if_exists(const std::filesystem::path& lock_file);

// Holds an exclusive advisory lock on the open file `fd` (named `file` in errors), waiting as long
// as another process holds one; it goes with the descriptor, and with the process when it dies.
void lock_open_file(const FileDescriptor& fd, const std::filesystem::path& file);

// Takes the exclusive advisory lock on the open file `fd` only when no other process holds it:
// false, without waiting, when one does.
bool try_lock_open_file(const FileDescriptor& fd);

// An exclusive advisory lock on `fd`, a file only this process knows yet (just created under a
// temporary name), so that no other process ever sees it unlocked. Cannot wait.
void lock_new_file(const FileDescriptor& fd);

// Takes the exclusive advisory lock of the existing `file` without waiting, open for reading and
// writing (a final symbolic link is refused), and keeps it only while `file` still names the
// file locked: its holder may remove it between the open and the lock. nullopt when it cannot be
// opened, another process holds the lock, or the name moved on.
std::optional<FileDescriptor> try_lock_exclusive(const std::filesystem::path& file);

// Creates `directory` and its missing parents, each one made owner-only (0700) whatever the
// umask; existing folders are left as they are.
void create_owner_only_directories(const std::filesystem::path& directory);

// Throws EACCES/EROFS (naming `directory` and `what`) unless this process may
// create files in `directory`.
void require_writable_directory(const std::filesystem::path& directory, std::string_view what);

// Replaces `file` by one holding exactly `content`, durably: the content goes
// to a temporary sibling, is flushed, renamed over `file`, and the directory is
// flushed; a failure or a kill never leaves a half-written `file`. kOwnerOnly
// makes the file 0600 from its creation on, whatever the umask.
void write_file_replacing(const std::filesystem::path& file, std::string_view content,
                          FileMode mode = FileMode::kDefault);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_FILES_H_
