#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "karvelt/util/beneath_internal.h"
#include "karvelt/util/c_free.h"
#include "karvelt/util/file_error_internal.h"

namespace karvelt::util {
namespace {

[[noreturn]] void throw_call_error(const char* call) { throw_file_error(call, {}, errno); }

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Closing a directory stream also closes the descriptor it was opened on.
using DirectoryPtr = std::unique_ptr<DIR, CFree<::closedir>>;

// Whether `name` itself, a link not followed, has the file type `type` (S_IFDIR, S_IFREG) and
// belongs to this process's effective user.
bool is_own_entry_of_type(const FileDescriptor& folder, const std::string& name, mode_t type) {
  struct stat info {};
  return ::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         (info.st_mode & S_IFMT) == type && info.st_uid == ::geteuid();
}

}  // namespace

FileDescriptor open_folder(const std::filesystem::path& path) {
  FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) throw_call_error("open");
  return folder;
}

EntryKind entry_kind(const FileDescriptor& folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return EntryKind::kMissing;
    throw_call_error("fstatat");
  }
  if (S_ISDIR(info.st_mode)) return EntryKind::kFolder;
  if (S_ISREG(info.st_mode)) return EntryKind::kFile;
  if (S_ISLNK(info.st_mode)) return EntryKind::kSymlink;
  return EntryKind::kOther;
}

bool is_own_folder(const FileDescriptor& folder, const std::string& name) {
  return is_own_entry_of_type(folder, name, S_IFDIR);
}

bool is_own_regular_entry(const FileDescriptor& folder, const std::string& name) {
  return is_own_entry_of_type(folder, name, S_IFREG);
}

FileDescriptor open_child_folder(const FileDescriptor& folder, const std::string& name) {
  // Each step opens a single component with O_NOFOLLOW, so a walk made of these steps stays
  // beneath its first folder on every kernel; resolving whole paths at once would need
  // openat2's RESOLVE_BENEATH, which older kernels lack.
  FileDescriptor child(::openat(folder.get(), name.c_str(), kFolderFlags));
  if (!child.valid()) throw_call_error("openat");
  return child;
}

void make_folder(const FileDescriptor& folder, const std::string& name, unsigned mode) {
  if (::mkdirat(folder.get(), name.c_str(), static_cast<mode_t>(mode)) != 0) {
    throw_call_error("mkdirat");
  }
}

FileDescriptor create_file(const FileDescriptor& folder, const std::string& name) {
  FileDescriptor file(::openat(folder.get(), name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) throw_call_error("openat");
  return file;
}

std::optional<FileDescriptor> open_regular_entry(const FileDescriptor& folder,
                                                 const std::string& name, bool writable) {
  FileDescriptor file(
      ::openat(folder.get(), name.c_str(),
               (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT || errno == ELOOP) return std::nullopt;
    throw_call_error("openat");
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw_call_error("fstat");
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return file;
}

FileDescriptor open_lock_entry(const FileDescriptor& folder, const std::string& name) {
  FileDescriptor file(::openat(folder.get(), name.c_str(),
                               O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                               0600));
  if (!file.valid()) throw_call_error("openat");
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw_call_error("fstat");
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    throw_call_error("openat");
  }
  return file;
}

std::optional<FileDescriptor> try_lock_entry(const FileDescriptor& folder,
                                             const std::string& name) {
  std::optional<FileDescriptor> file = open_regular_entry(folder, name);
  if (!file || !try_lock_open_file(*file)) return std::nullopt;
  return file;
}

void write_at(const FileDescriptor& file, std::span<const std::uint8_t> bytes,
              std::int64_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(file.get(), bytes.data(), bytes.size(), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_call_error("pwrite");
    }
    // A write that takes nothing and reports no error leaves no other reading than a full
    // device.
    if (written == 0) {
      errno = ENOSPC;
      throw_call_error("pwrite");
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    offset += written;
  }
}

void set_size(const FileDescriptor& file, std::int64_t size) {
  if (::ftruncate(file.get(), size) != 0) throw_call_error("ftruncate");
}

void set_mode(const FileDescriptor& file, unsigned mode) {
  if (::fchmod(file.get(), static_cast<mode_t>(mode)) != 0) throw_call_error("fchmod");
}

void set_modified(const FileDescriptor& file, std::int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  if (::futimens(file.get(), times) != 0) throw_call_error("futimens");
}

void flush_tree(const FileDescriptor& folder) {
  if (::syncfs(folder.get()) != 0) throw_call_error("syncfs");
}

void flush_folders(const FileDescriptor& folder) { flush_tree(folder); }

void flush_folder(const FileDescriptor& folder) {
  if (::fsync(folder.get()) != 0) throw_call_error("fsync");
}

void make_symlink(const FileDescriptor& folder, const std::string& name,
                  const std::string& target) {
  if (::symlinkat(target.c_str(), folder.get(), name.c_str()) != 0) throw_call_error("symlinkat");
}

void make_hard_link(const FileDescriptor& from_folder, const std::string& from_name,
                    const FileDescriptor& to_folder, const std::string& to_name) {
  // Without AT_SYMLINK_FOLLOW, a link at `from_name` gets the new name itself.
  if (::linkat(from_folder.get(), from_name.c_str(), to_folder.get(), to_name.c_str(), 0) != 0) {
    throw_call_error("linkat");
  }
}

void move_entry(const FileDescriptor& from_folder, const std::string& from_name,
                const FileDescriptor& to_folder, const std::string& to_name, bool replace) {
  if (!replace) {
    if (::renameat2(from_folder.get(), from_name.c_str(), to_folder.get(), to_name.c_str(),
                    RENAME_NOREPLACE) == 0) {
      return;
    }
    // File systems without the flag say EINVAL; a name that appears between the caller's look
    // and this rename is then replaced, as with renameat.
    if (errno != EINVAL) throw_call_error("renameat2");
  }
  if (::renameat(from_folder.get(), from_name.c_str(), to_folder.get(), to_name.c_str()) != 0) {
    throw_call_error("renameat");
  }
}

void remove_entry(const FileDescriptor& folder, const std::string& name) {
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0) throw_call_error("unlinkat");
}

void remove_empty_folder(const FileDescriptor& folder, const std::string& name) {
  if (::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) != 0) throw_call_error("unlinkat");
}

void remove_tree(const FileDescriptor& folder, const std::string& name) {
  const EntryKind kind = entry_kind(folder, name);
  if (kind == EntryKind::kMissing) return;
  if (kind != EntryKind::kFolder) {
    remove_entry(folder, name);
    return;
  }
  {
    const FileDescriptor child = open_child_folder(folder, name);
    // A folder without the owner's write and search rights cannot be emptied.
    set_mode(child, 0700);
    for (const std::string& inner : list_folder(child)) remove_tree(child, inner);
  }
  remove_empty_folder(folder, name);
}

std::vector<std::string> list_folder(const FileDescriptor& folder) {
  // The stream takes a descriptor of its own: closing it closes that one, not `folder`'s.
  FileDescriptor own(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
  if (!own.valid()) throw_call_error("fcntl");
  const DirectoryPtr stream(::fdopendir(own.get()));
  // errno is taken into the exception before `own` closes.
  if (!stream) throw_call_error("fdopendir");
  own.release();  // the stream owns it now
  // A duplicated descriptor shares its offset with `folder`; reading starts at the beginning.
  ::rewinddir(stream.get());
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) throw_call_error("readdir");
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

}  // namespace karvelt::util
