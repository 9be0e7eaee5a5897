// The lock files of util/files.h on Windows.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "karvelt/util/files.h"
#include "karvelt/util/handle_windows_internal.h"
#include "karvelt/util/owner_only_windows_internal.h"
#include "karvelt/util/windows_error_internal.h"

namespace karvelt::util {
namespace {

// Locks cover one byte far beyond any data: Windows locks are mandatory, and a lock on the data
// would stop readers that only read.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0;

// Locks the single byte at offset 0x7FFFFFFF00000000. The lock is shared unless `flags` has
// LOCKFILE_EXCLUSIVE_LOCK; on false the reason is in GetLastError().
bool lock_range(HANDLE handle, DWORD flags) {
  OVERLAPPED range{};
  range.Offset = kLockOffsetLow;
  range.OffsetHigh = kLockOffsetHigh;
  return LockFileEx(handle, flags, 0, 1, 0, &range) != 0;
}

void lock(HANDLE handle, DWORD flags, const std::filesystem::path& file) {
  if (!lock_range(handle, flags)) throw_last_error("cannot lock", file);
}

}  // namespace

FileDescriptor lock_exclusive(const std::filesystem::path& lock_file) {
  OwnerOnly security(false);
  // OPEN_ALWAYS covers both a missing and an existing file; the security attributes take effect
  // only when this call creates it.
  UniqueHandle handle =
      open_handle(lock_file, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                  security.valid() ? security.get() : nullptr);
  if (!handle) throw_last_error("cannot open the lock file", lock_file);
  // The descriptor owns the file from here on, so a lock() that throws still closes it.
  FileDescriptor fd = adopt(std::move(handle), lock_file);
  lock(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK, lock_file);
  return fd;
}

void lock_open_file(const FileDescriptor& fd, const std::filesystem::path& file) {
  lock(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK, file);
}

bool try_lock_open_file(const FileDescriptor& fd) {
  return lock_range(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
}

std::optional<FileDescriptor> lock_shared_if_exists(const std::filesystem::path& lock_file) {
  UniqueHandle handle = open_handle(lock_file, GENERIC_READ, OPEN_EXISTING);
  if (!handle) {
    // Only a missing file or folder means there is no lock to take; a denied access, for example,
    // throws.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw_windows_error("cannot open the lock file", lock_file, error);
  }
  FileDescriptor fd = adopt(std::move(handle), lock_file);
  // Flags 0 ask for a shared lock and wait for it: readers hold it together, while a holder of
  // lock_exclusive keeps them out.
  lock(handle_of(fd), 0, lock_file);
  return fd;
}

void lock_new_file(const FileDescriptor& fd) {
  lock_range(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
}

std::optional<FileDescriptor> try_lock_exclusive(const std::filesystem::path& file) {
  // The reparse-point flag opens a final link itself instead of its target, so that is_link can
  // refuse it below.
  UniqueHandle handle = open_handle(file, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!handle) return std::nullopt;
  FileDescriptor fd = adopt(std::move(handle), file);
  const HANDLE held_handle = handle_of(fd);
  if (is_link(held_handle) ||
      !lock_range(held_handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) {
    return std::nullopt;
  }
  // Compared only once the lock is held, since the name may have moved on before that. Without the
  // `!held` test two failed lookups would pass as the same file, because two empty optionals
  // compare equal.
  const std::optional<FileIdentity> held = file_identity(fd);
  if (!held || file_identity(file) != held) return std::nullopt;
  return fd;
}

}  // namespace karvelt::util
