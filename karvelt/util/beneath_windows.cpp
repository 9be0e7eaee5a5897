// The calls of util/beneath_internal.h on Windows. Every name is opened relative to the handle of
// its folder (NtCreateFile with a root directory, Windows' openat) and with
// FILE_OPEN_REPARSE_POINT, so a symbolic link or junction is met as itself and never entered.
// Names are UTF-8 text, converted to the system's UTF-16 as every path is (util/utf8.h).
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "karvelt/util/beneath_internal.h"
#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/handle_windows_internal.h"
#include "karvelt/util/utf8.h"
#include "karvelt/util/windows_error_internal.h"

namespace karvelt::util {
namespace {

[[noreturn]] void throw_error(DWORD error, const char* call) {
  throw_windows_error(call, {}, error);
}

[[noreturn]] void throw_last_error(const char* call) { throw_error(GetLastError(), call); }

// The UTF-16 form of the UTF-8 `name`; an invalid name throws filesystem_error (EILSEQ).
std::wstring wide(const std::string& name) { return path_from_utf8(name).wstring(); }

// Opens `name` in `folder`; empty, with `status` set, when the system refuses. Callers that only
// create or delete (FILE_DELETE_ON_CLOSE) drop the handle at once, which closes it.
UniqueHandle open_relative(const FileDescriptor& folder, const std::string& name,
                           ACCESS_MASK access, ULONG disposition, ULONG options, NTSTATUS& status) {
  std::wstring text = wide(name);
  UNICODE_STRING unicode{};
  unicode.Buffer = text.data();
  unicode.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, handle_of(folder),
                             nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  status = NtCreateFile(
      &handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll,
      disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  return UniqueHandle(NT_SUCCESS(status) ? handle : nullptr);
}

UniqueHandle open_or_throw(const FileDescriptor& folder, const std::string& name,
                           ACCESS_MASK access, ULONG disposition, ULONG options) {
  NTSTATUS status = 0;
  UniqueHandle handle = open_relative(folder, name, access, disposition, options, status);
  if (!handle) throw_error(RtlNtStatusToDosError(status), "NtCreateFile");
  return handle;
}

ULONG attributes_of(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    throw_last_error("GetFileInformationByHandleEx");
  }
  return info.FileAttributes;
}

// What the entry open as `handle`, with `attributes`, is.
EntryKind kind_of(HANDLE handle, ULONG attributes) {
  // A junction redirects as a symbolic link does and counts as one.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kSymlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
  return GetFileType(handle) == FILE_TYPE_DISK ? EntryKind::kFile : EntryKind::kOther;
}

// The full path of an open folder, for the calls that take no root handle.
std::wstring path_of(const FileDescriptor& folder) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(handle_of(folder), path.data(),
                                              static_cast<DWORD>(path.size()), 0);
    if (n == 0) throw_last_error("GetFinalPathNameByHandleW");
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
}

std::wstring path_in(const FileDescriptor& folder, const std::string& name) {
  return path_of(folder) + L"\\" + wide(name);
}

// Whether `name` itself, a link or junction not entered, is a `kind` (kFolder or kFile) whose
// owner is this process's user.
bool is_own_entry(const FileDescriptor& folder, const std::string& name, EntryKind kind) {
  NTSTATUS status = 0;
  const UniqueHandle entry =
      open_relative(folder, name, FILE_READ_ATTRIBUTES | READ_CONTROL, FILE_OPEN, 0, status);
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!entry ||
      !GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &info, sizeof info) ||
      kind_of(entry.get(), info.FileAttributes) != kind) {
    return false;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(entry.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const LocalMemory<void> owned(descriptor);
  return is_own_sid(owner);
}

}  // namespace

FileDescriptor open_folder(const std::filesystem::path& path) {
  UniqueHandle handle = owned_handle(
      CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                  kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) throw_last_error("CreateFileW");
  return adopt(std::move(handle), path);
}

EntryKind entry_kind(const FileDescriptor& folder, const std::string& name) {
  NTSTATUS status = 0;
  const UniqueHandle entry =
      open_relative(folder, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, status);
  if (!entry) {
    const DWORD error = RtlNtStatusToDosError(status);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return EntryKind::kMissing;
    throw_error(error, "NtCreateFile");
  }
  return kind_of(entry.get(), attributes_of(entry.get()));
}

bool is_own_folder(const FileDescriptor& folder, const std::string& name) {
  return is_own_entry(folder, name, EntryKind::kFolder);
}

bool is_own_regular_entry(const FileDescriptor& folder, const std::string& name) {
  return is_own_entry(folder, name, EntryKind::kFile);
}

FileDescriptor open_child_folder(const FileDescriptor& folder, const std::string& name) {
  FileDescriptor child = adopt(open_or_throw(folder, name,
                                             FILE_LIST_DIRECTORY | FILE_TRAVERSE |
                                                 FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                             FILE_OPEN, FILE_DIRECTORY_FILE),
                               path_from_utf8(name));
  if (attributes_of(handle_of(child)) & FILE_ATTRIBUTE_REPARSE_POINT) {
    throw_file_error("NtCreateFile", {}, ELOOP);
  }
  return child;
}

// Windows keeps no mode bits: a folder gets the ACL it inherits.
void make_folder(const FileDescriptor& folder, const std::string& name, unsigned /*mode*/) {
  open_or_throw(folder, name, FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE);
}

FileDescriptor create_file(const FileDescriptor& folder, const std::string& name) {
  return adopt(open_or_throw(folder, name, GENERIC_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE),
               path_from_utf8(name));
}

std::optional<FileDescriptor> open_regular_entry(const FileDescriptor& folder,
                                                 const std::string& name, bool writable) {
  NTSTATUS status = 0;
  UniqueHandle entry = open_relative(folder, name, GENERIC_READ | (writable ? GENERIC_WRITE : 0),
                                     FILE_OPEN, FILE_NON_DIRECTORY_FILE, status);
  if (!entry) {
    const DWORD error = RtlNtStatusToDosError(status);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw_error(error, "NtCreateFile");
  }
  if ((attributes_of(entry.get()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      GetFileType(entry.get()) != FILE_TYPE_DISK) {
    return std::nullopt;
  }
  return adopt(std::move(entry), path_from_utf8(name));
}

FileDescriptor open_lock_entry(const FileDescriptor& folder, const std::string& name) {
  UniqueHandle entry = open_or_throw(folder, name, GENERIC_READ | GENERIC_WRITE, FILE_OPEN_IF,
                                     FILE_NON_DIRECTORY_FILE);
  if (attributes_of(entry.get()) & FILE_ATTRIBUTE_REPARSE_POINT) {
    throw_file_error("NtCreateFile", {}, ELOOP);
  }
  if (GetFileType(entry.get()) != FILE_TYPE_DISK) throw_file_error("NtCreateFile", {}, EINVAL);
  return adopt(std::move(entry), path_from_utf8(name));
}

std::optional<FileDescriptor> try_lock_entry(const FileDescriptor& folder,
                                             const std::string& name) {
  NTSTATUS status = 0;
  UniqueHandle entry = open_relative(folder, name, GENERIC_READ | GENERIC_WRITE, FILE_OPEN,
                                     FILE_NON_DIRECTORY_FILE, status);
  if (!entry || (attributes_of(entry.get()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      GetFileType(entry.get()) != FILE_TYPE_DISK) {
    return std::nullopt;
  }
  FileDescriptor file = adopt(std::move(entry), path_from_utf8(name));
  if (!try_lock_open_file(file)) return std::nullopt;
  return file;
}

void write_at(const FileDescriptor& file, std::span<const std::uint8_t> bytes,
              std::int64_t offset) {
  while (!bytes.empty()) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    DWORD written = 0;
    if (!WriteFile(handle_of(file), bytes.data(), size, &written, &position)) {
      throw_last_error("WriteFile");
    }
    if (written == 0) throw_error(ERROR_DISK_FULL, "WriteFile");
    bytes = bytes.subspan(written);
    offset += written;
  }
}

void set_size(const FileDescriptor& file, std::int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (!SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end)) {
    throw_last_error("SetFileInformationByHandle");
  }
}

// Windows keeps no mode bits; access is the ACL inherited from the folder.
void set_mode(const FileDescriptor& /*file*/, unsigned /*mode*/) {}

void set_modified(const FileDescriptor& file, std::int64_t seconds, long nanoseconds) {
  // FILETIME counts 100 ns steps since 1601-01-01.
  constexpr std::int64_t kUnixEpoch = 116444736000000000LL;
  const std::int64_t ticks = kUnixEpoch + seconds * 10000000LL + nanoseconds / 100;
  FILETIME modified{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  if (!SetFileTime(handle_of(file), nullptr, nullptr, &modified)) throw_last_error("SetFileTime");
}

// Windows has no call that flushes a file system short of a volume handle, which needs an
// administrator; each file is flushed instead. A file with several names is flushed once per
// name, a link never followed.
void flush_tree(const FileDescriptor& folder) {
  for (const std::string& name : list_folder(folder)) {
    const EntryKind kind = entry_kind(folder, name);
    if (kind == EntryKind::kFolder) flush_tree(open_child_folder(folder, name));
    if (kind != EntryKind::kFile) continue;
    // FlushFileBuffers needs a handle with the right to write.
    const UniqueHandle file =
        open_or_throw(folder, name, GENERIC_WRITE, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    if (!FlushFileBuffers(file.get())) throw_last_error("FlushFileBuffers");
  }
}

// A folder's entries cannot be flushed on Windows (NTFS journals them), and modes are not kept.
void flush_folders(const FileDescriptor& /*folder*/) {}

// NTFS journals folder entries itself; there is no call to flush them.
void flush_folder(const FileDescriptor& /*folder*/) {}

// Creating a symbolic link needs a privilege (or developer mode); without it this fails with
// EACCES, and the caller names the link it skips.
void make_symlink(const FileDescriptor& folder, const std::string& name,
                  const std::string& target) {
  std::wstring link_target = wide(target);
  for (wchar_t& c : link_target) {
    if (c == L'/') c = L'\\';
  }
  if (!CreateSymbolicLinkW(path_in(folder, name).c_str(), link_target.c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    throw_last_error("CreateSymbolicLinkW");
  }
}

void make_hard_link(const FileDescriptor& from_folder, const std::string& from_name,
                    const FileDescriptor& to_folder, const std::string& to_name) {
  if (!CreateHardLinkW(path_in(to_folder, to_name).c_str(), path_in(from_folder, from_name).c_str(),
                       nullptr)) {
    throw_last_error("CreateHardLinkW");
  }
}

void move_entry(const FileDescriptor& from_folder, const std::string& from_name,
                const FileDescriptor& to_folder, const std::string& to_name, bool replace) {
  const UniqueHandle entry =
      open_or_throw(from_folder, from_name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
  // The new name as a full path: Wine does not take a root directory for a rename.
  const std::wstring target = path_in(to_folder, to_name);
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info->FileName);
  if (!SetFileInformationByHandle(entry.get(), FileRenameInfo, info,
                                  static_cast<DWORD>(buffer.size()))) {
    throw_last_error("SetFileInformationByHandle");
  }
}

void remove_entry(const FileDescriptor& folder, const std::string& name) {
  open_or_throw(folder, name, DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE);
}

void remove_empty_folder(const FileDescriptor& folder, const std::string& name) {
  const UniqueHandle entry =
      open_or_throw(folder, name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_DIRECTORY_FILE);
  // A link or junction to a folder opens as one here, and is no folder of its own.
  if (attributes_of(entry.get()) & FILE_ATTRIBUTE_REPARSE_POINT) {
    throw_file_error("NtCreateFile", {}, ENOTDIR);
  }
  // The system refuses to mark a folder that holds entries (ERROR_DIR_NOT_EMPTY).
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition,
                                  sizeof disposition)) {
    throw_last_error("SetFileInformationByHandle");
  }
}

void remove_tree(const FileDescriptor& folder, const std::string& name) {
  const EntryKind kind = entry_kind(folder, name);
  if (kind == EntryKind::kMissing) return;
  if (kind != EntryKind::kFolder) {
    // A link to a folder is a directory entry itself; it goes without its target.
    open_or_throw(folder, name, DELETE, FILE_OPEN, FILE_DELETE_ON_CLOSE);
    return;
  }
  {
    const FileDescriptor child = open_child_folder(folder, name);
    for (const std::string& inner : list_folder(child)) remove_tree(child, inner);
  }
  open_or_throw(folder, name, DELETE, FILE_OPEN, FILE_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE);
}

std::vector<std::string> list_folder(const FileDescriptor& folder) {
  std::vector<std::string> names;
  std::vector<std::uint8_t> buffer(64 * 1024);
  FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(handle_of(folder), kind, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
      if (GetLastError() == ERROR_NO_MORE_FILES) return names;
      throw_last_error("GetFileInformationByHandleEx");
    }
    kind = FileFullDirectoryInfo;
    for (std::size_t offset = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + offset);
      const std::string name = path_to_utf8(std::filesystem::path(
          std::wstring(entry->FileName, entry->FileNameLength / sizeof(wchar_t))));
      if (name != "." && name != "..") names.push_back(name);
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
}

}  // namespace karvelt::util
