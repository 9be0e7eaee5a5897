// Owned Windows handles and what the Windows sources of the platform layer share: the
// descriptor over a handle, the sharing mode every file is opened with, and whose a file is. The
// Windows twin of FileDescriptor's ownership. Windows only; not installed.
#ifndef KARVELT_UTIL_HANDLE_WINDOWS_INTERNAL_H_
#define KARVELT_UTIL_HANDLE_WINDOWS_INTERNAL_H_

#include <windows.h>

#include <filesystem>
#include <memory>

#include "karvelt/util/c_free.h"
#include "karvelt/util/files.h"

namespace karvelt::util {

// Every sharing mode: a file one process has open can still be read, renamed over or removed by
// another, as on POSIX systems.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Owns one handle and closes it when dropped; empty when nothing was opened.
using UniqueHandle = std::unique_ptr<void, CFree<::CloseHandle>>;

// Owns memory the system allocated with LocalAlloc (security descriptors, SID texts) and frees it
// when dropped.
template <typename T>
using LocalMemory = std::unique_ptr<T, CFree<::LocalFree>>;

// `file` opened with every sharing mode; empty when the system refuses, GetLastError() then
// telling why.
UniqueHandle open_handle(const std::filesystem::path& file, DWORD access, DWORD disposition,
                         DWORD flags = FILE_ATTRIBUTE_NORMAL,
                         SECURITY_ATTRIBUTES* security = nullptr);

// Whether the file open as `handle` is a reparse point (a symbolic link, a junction, a mount).
bool is_link(HANDLE handle);

// `handle` owned; empty when it is null or INVALID_HANDLE_VALUE, the two ways the system's calls
// say that they opened nothing.
UniqueHandle owned_handle(HANDLE handle);

// The handle under `fd`, which keeps owning it.
HANDLE handle_of(const FileDescriptor& fd);

// The descriptor owning `handle` from then on. When the C runtime has no descriptor left, the
// handle is closed and filesystem_error (EMFILE) naming `file` is thrown.
FileDescriptor adopt(UniqueHandle handle, const std::filesystem::path& file);

// Whether `owner` is a SID a file this process creates may be owned by: its user, or the default
// owner its token gives new objects (the Administrators group for an elevated administrator).
bool is_own_sid(PSID owner);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_HANDLE_WINDOWS_INTERNAL_H_
