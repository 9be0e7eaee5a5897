// The file-system calls of util/files.h on Windows. Descriptors are C runtime descriptors over
// handles opened here with every sharing mode, so that a file being read can still be renamed
// over or removed, as on POSIX systems; bytes move through the handle, never through the C
// runtime's text mode.
#include <io.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/files.h"
#include "karvelt/util/handle_windows_internal.h"
#include "karvelt/util/owner_only_windows_internal.h"
#include "karvelt/util/windows_error_internal.h"

namespace karvelt::util {
namespace {

std::optional<BY_HANDLE_FILE_INFORMATION> information(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return info;
}

bool is_regular(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;
  const std::optional<BY_HANDLE_FILE_INFORMATION> info = information(handle);
  return info && (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

DWORD chunk(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max() / 2));
}

}  // namespace

int FileDescriptor::close_descriptor(int fd) { return ::_close(fd) == 0 ? 0 : errno; }

std::optional<std::uint64_t> regular_file_size(const FileDescriptor& fd,
                                               const std::filesystem::path& file,
                                               std::string_view what) {
  HANDLE handle = handle_of(fd);
  if (!is_regular(handle)) return std::nullopt;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size)) throw_last_error(what, file);
  return static_cast<std::uint64_t>(size.QuadPart);
}

// A positioned read moves the file position of a synchronous handle on Windows: the position is
// put back, so that read_some goes on where it was.
std::size_t read_at(const FileDescriptor& fd, std::uint64_t offset, std::span<std::uint8_t> out,
                    const std::filesystem::path& file, std::string_view what) {
  HANDLE handle = handle_of(fd);
  LARGE_INTEGER before{};
  if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &before, FILE_CURRENT)) {
    throw_last_error(what, file);
  }
  OVERLAPPED position = at_offset(offset);
  DWORD got = 0;
  const bool read = ReadFile(handle, out.data(), chunk(out.size()), &got, &position) != 0;
  const DWORD error = GetLastError();
  SetFilePointerEx(handle, before, nullptr, FILE_BEGIN);
  if (!read) {
    if (error == ERROR_HANDLE_EOF) return 0;
    throw_windows_error(what, file, error);
  }
  return got;
}

std::size_t read_some(const FileDescriptor& fd, std::span<std::uint8_t> out,
                      const std::filesystem::path& file, std::string_view what) {
  DWORD got = 0;
  if (!ReadFile(handle_of(fd), out.data(), chunk(out.size()), &got, nullptr)) {
    if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) return 0;
    throw_last_error(what, file);
  }
  return got;
}

bool is_own_regular_file(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) {
    return false;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const LocalMemory<void> owned(descriptor);
  return is_own_sid(owner);
}

// The file index alone, the volume left out: every caller compares files of one folder, which lie
// on one volume (a mounted volume is a reparse point, never entered), and Wine reports volume 0
// for a handle whose file was renamed since it was opened.
std::optional<FileIdentity> file_identity(const FileDescriptor& fd) {
  const std::optional<BY_HANDLE_FILE_INFORMATION> info = information(handle_of(fd));
  if (!info) return std::nullopt;
  return FileIdentity{
      0, (static_cast<std::uint64_t>(info->nFileIndexHigh) << 32) | info->nFileIndexLow};
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& file) {
  UniqueHandle handle = open_handle(file, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!handle) return std::nullopt;
  return file_identity(adopt(std::move(handle), file));
}

// CREATE_NEW fails on any existing name, a link's included; the reparse-point flag keeps a link
// from ever being followed besides.
FileDescriptor create_for_writing(const std::filesystem::path& file, FileMode mode) {
  OwnerOnly security(false);
  const bool owner_only = mode == FileMode::kOwnerOnly;
  if (owner_only && !security.valid()) throw_last_error("cannot set permissions of", file);
  UniqueHandle handle = open_handle(file, GENERIC_WRITE, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                    owner_only ? security.get() : nullptr);
  if (!handle) throw_last_error("cannot create", file);
  return adopt(std::move(handle), file);
}

FileDescriptor create_owner_only(const std::filesystem::path& file) {
  OwnerOnly security(false);
  if (!security.valid()) throw_last_error("cannot set permissions of", file);
  UniqueHandle handle =
      open_handle(file, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, security.get());
  if (!handle) throw_last_error("cannot create", file);
  return adopt(std::move(handle), file);
}

std::optional<unsigned> permission_bits(const std::filesystem::path&) { return std::nullopt; }

void make_owner_only(const std::filesystem::path& file) {
  OwnerOnly security(false);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  if (!security.valid() || !GetSecurityDescriptorDacl(security.get()->lpSecurityDescriptor,
                                                      &present, &acl, &defaulted)) {
    throw_last_error("cannot set permissions of", file);
  }
  std::wstring name = file.wstring();
  const DWORD result = SetNamedSecurityInfoW(
      name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, acl, nullptr);
  if (result != ERROR_SUCCESS) {
    throw_windows_error("cannot set permissions of", file, result);
  }
}

void replace_content(const FileDescriptor& fd, std::string_view content,
                     const std::filesystem::path& file) {
  HANDLE handle = handle_of(fd);
  FILE_END_OF_FILE_INFO end{};
  if (!SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) {
    throw_last_error("cannot write", file);
  }
  std::uint64_t done = 0;
  while (done < content.size()) {
    OVERLAPPED position = at_offset(done);
    DWORD written = 0;
    if (!WriteFile(handle, content.data() + done, chunk(content.size() - done), &written,
                   &position)) {
      throw_last_error("cannot write", file);
    }
    done += written;
  }
}

// Windows keeps no extended attributes. NTFS's alternate data streams would go with a file as
// they do, but other file systems (and Wine, which writes a second file named "file:stream")
// cannot keep them, so files carry no marks here: callers treat every file as unmarked.
bool set_user_attribute(const FileDescriptor&, const std::filesystem::path&, std::string_view,
                        std::string_view) {
  return false;
}

std::optional<std::string> user_attribute(const std::filesystem::path& file, std::string_view) {
  std::error_code error;
  (void)std::filesystem::symlink_status(file, error);
  if (error) throw_file_error("cannot inspect", file, error.value());
  return std::nullopt;
}

void write_all(const FileDescriptor& fd, std::string_view content,
               const std::filesystem::path& file) {
  while (!content.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle_of(fd), content.data(), chunk(content.size()), &written, nullptr)) {
      throw_last_error("cannot write", file);
    }
    content.remove_prefix(written);
  }
}

void sync_file(const FileDescriptor& fd, const std::filesystem::path& file) {
  if (!FlushFileBuffers(handle_of(fd))) throw_last_error("cannot flush", file);
}

// NTFS allocates a file's clusters as it grows; a reservation would also move its end.
void reserve_space(const FileDescriptor&, std::uint64_t) {}

// The cache manager writes behind on its own; FlushFileBuffers is the only request there is.
void start_writeback(const FileDescriptor&, std::uint64_t, std::uint64_t) {}

// NTFS journals its folder entries itself and Windows has no call that flushes a folder; the
// renames are made with MOVEFILE_WRITE_THROUGH instead.
void sync_folder(const std::filesystem::path&) {}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  throw_windows_error("cannot create", to, error);
}

void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::string_view what) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw_last_error(what, to);
  }
}

// Windows has no access(2) that answers for ACLs: a file is created there and removed.
void require_writable_directory(const std::filesystem::path& directory, std::string_view what) {
  const std::filesystem::path name = directory.empty() ? "." : directory;
  const std::filesystem::path probe = temporary_sibling(name / "write-probe");
  const UniqueHandle handle =
      owned_handle(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!handle) throw_last_error(what, name);
}

}  // namespace karvelt::util
