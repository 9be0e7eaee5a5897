// The file-system calls of util/files.h on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/files.h"

namespace karvelt::util {

// The error number is returned rather than thrown, so that the destructor and the move assignment
// can ignore it while close() reports it. An EINTR is not retried: Linux has released the number
// by then, and another thread may already have been given it.
int FileDescriptor::close_descriptor(int fd) { return ::close(fd) == 0 ? 0 : errno; }

// Asks about the open descriptor, not the name, so the answer holds for the file being read even
// if `file` has since been renamed or replaced.
std::optional<std::uint64_t> regular_file_size(const FileDescriptor& fd,
                                               const std::filesystem::path& file,
                                               std::string_view what) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw_file_error(what, file, errno);
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// pread takes its own offset and leaves the shared file position alone, which is what lets two
// threads read one descriptor at once.
std::size_t read_at(const FileDescriptor& fd, std::uint64_t offset, std::span<std::uint8_t> out,
                    const std::filesystem::path& file, std::string_view what) {
  for (;;) {
    const ssize_t n = ::pread(fd.get(), out.data(), out.size(), static_cast<off_t>(offset));
    // A count below out.size() is passed on as it is, so a caller that needs the whole span has to
    // call again from offset + n until it gets 0.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw_file_error(what, file, errno);
  }
}

std::size_t read_some(const FileDescriptor& fd, std::span<std::uint8_t> out,
                      const std::filesystem::path& file, std::string_view what) {
  for (;;) {
    const ssize_t n = ::read(fd.get(), out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw_file_error(what, file, errno);
  }
}

// lstat describes a link itself, which then fails S_ISREG, so a link to one of the user's own
// files gives false. The stale-temporary functions in files.cpp depend on this to leave links and
// other users' files out.
bool is_own_regular_file(const std::filesystem::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

// Device and inode are needed together, since inode numbers repeat from one file system to the
// next. The pair identifies a file only while it exists; a deleted file's inode may be given to a
// new one.
std::optional<FileIdentity> file_identity(const FileDescriptor& fd) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

// For a symbolic link this is the link's own identity, so it differs from the descriptor
// overload's result for the file the link leads to.
std::optional<FileIdentity> file_identity(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

namespace {

// O_EXCL alone already refuses a final symbolic link; O_NOFOLLOW says so where it is read.
constexpr int kCreateNew = O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Opens the new `file` with `flags` and `mode`; for 0600, the umask's bits are put back, since
// owner-only means exactly 0600.
FileDescriptor create_new(const std::filesystem::path& file, int flags, mode_t mode) {
  FileDescriptor fd(::open(file.c_str(), flags | kCreateNew, mode));
  if (!fd.valid()) throw_file_error("cannot create", file, errno);
  // open() can only lose bits to the umask: with umask 0277 a request for 0600 would create 0400.
  // The other mode, 0666, is left to the umask, so 022 gives 0644.
  if (mode == 0600 && ::fchmod(fd.get(), 0600) != 0) {
    // Saved first because unlink may overwrite errno. The new file is removed so that a later
    // attempt under the same name does not fail with EEXIST.
    const int error = errno;
    ::unlink(file.c_str());
    throw_file_error("cannot set permissions of", file, error);
  }
  return fd;
}

}  // namespace

FileDescriptor create_for_writing(const std::filesystem::path& file, FileMode mode) {
  return create_new(file, O_WRONLY, mode == FileMode::kOwnerOnly ? 0600 : 0666);
}

FileDescriptor create_owner_only(const std::filesystem::path& file) {
  return create_new(file, O_RDWR, 0600);
}

std::optional<unsigned> permission_bits(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  // st_mode also carries the file type: a regular file's 0100644 becomes 0644 here.
  return static_cast<unsigned>(info.st_mode & 07777);
}

void make_owner_only(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) throw_file_error("cannot inspect", file, errno);
  // Files that already give group and others nothing need no chmod. Otherwise only the low six
  // bits are cleared: 0644 becomes 0600 and 0750 becomes 0700.
  if ((info.st_mode & 077) == 0) return;
  if (::chmod(file.c_str(), info.st_mode & 07700) != 0) {
    throw_file_error("cannot set permissions of", file, errno);
  }
}

void replace_content(const FileDescriptor& fd, std::string_view content,
                     const std::filesystem::path& file) {
  // Emptying the file first keeps the tail of a longer old content from surviving behind a shorter
  // new one. The writes below give their offsets themselves, starting at 0, so it does not matter
  // where earlier reads left the file position.
  if (::ftruncate(fd.get(), 0) != 0) throw_file_error("cannot write", file, errno);
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n =
        ::pwrite(fd.get(), content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_file_error("cannot write", file, errno);
    }
    // A short write continues where it stopped: if 4 of 10 bytes were taken, the next call writes
    // the remaining 6 at offset 4.
    done += static_cast<std::size_t>(n);
  }
}

bool set_user_attribute(const FileDescriptor& fd, const std::filesystem::path& file,
                        std::string_view name, std::string_view value) {
  const std::string key = "user." + std::string(name);
  // Flags 0 creates the attribute or replaces an existing value.
  if (::fsetxattr(fd.get(), key.c_str(), value.data(), value.size(), 0) == 0) return true;
  if (errno == ENOTSUP) return false;  // EOPNOTSUPP is the same number on Linux
  throw_file_error("cannot mark", file, errno);
}

std::optional<std::string> user_attribute(const std::filesystem::path& file,
                                          std::string_view name) {
  const std::string key = "user." + std::string(name);
  // The value may change between asking its size and reading it; ERANGE says so, and we ask again.
  for (;;) {
    // A zero-sized buffer asks only for the length of the value, which sizes the string for the
    // second call.
    const ssize_t size = ::lgetxattr(file.c_str(), key.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA || errno == ENOTSUP) return std::nullopt;
      throw_file_error("cannot inspect", file, errno);
    }
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::lgetxattr(file.c_str(), key.c_str(), value.data(), value.size());
    if (got >= 0) {
      // The value may have shrunk since its size was asked, so only the bytes actually read are
      // kept.
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    // The attribute may have been removed between the two calls, which counts the same as never
    // having been there.
    if (errno == ENODATA || errno == ENOTSUP) return std::nullopt;
    if (errno != ERANGE) throw_file_error("cannot inspect", file, errno);
  }
}

// Writes at the file position and moves it, so successive calls append one after another.
// `content` is a view cut from the front after each write, and empty content makes no system call.
void write_all(const FileDescriptor& fd, std::string_view content,
               const std::filesystem::path& file) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_file_error("cannot write", file, errno);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
}

void sync_file(const FileDescriptor& fd, const std::filesystem::path& file) {
  if (::fsync(fd.get()) != 0) throw_file_error("cannot flush", file, errno);
}

#ifdef __linux__
// The result is dropped because the reservation only helps speed: a full disk shows up in the
// later writes, and a `length` of 0, which fallocate refuses, does nothing.
void reserve_space(const FileDescriptor& fd, std::uint64_t length) {
  // KEEP_SIZE: the file still grows only as bytes are written, so a writer cut short leaves no
  // stretch of zeros that looks written.
  static_cast<void>(::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off64_t>(length)));
}

// SYNC_FILE_RANGE_WRITE starts the writing but neither waits for it nor flushes the file's
// metadata, so durability still depends on sync_file. The system call takes a `length` of 0 to
// mean everything from `offset` to the end of the file.
void start_writeback(const FileDescriptor& fd, std::uint64_t offset, std::uint64_t length) {
  static_cast<void>(::sync_file_range(fd.get(), static_cast<off64_t>(offset),
                                      static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE));
}
#else
void reserve_space(const FileDescriptor&, std::uint64_t) {}

void start_writeback(const FileDescriptor&, std::uint64_t, std::uint64_t) {}
#endif

void sync_folder(const std::filesystem::path& folder) {
  // The parent_path() of a bare name such as "data" is empty, and open() would refuse an empty
  // path.
  const std::filesystem::path name = folder.empty() ? "." : folder;
  const FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) throw_file_error("cannot open folder", name, errno);
  if (::fsync(fd.get()) != 0) throw_file_error("cannot flush folder", name, errno);
}

// Works as link then unlink, so both names must be on one file system. An exception naming `to`
// means nothing was placed; one naming `from` means `to` is already in place and only the old name
// could not be removed.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // link(2) never replaces an existing name, on every local file system.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    throw_file_error("cannot create", to, errno);
  }
  // A kill here leaves `from` as a second name of the placed file; it is a
  // temporary that remove_stale_temporaries clears.
  if (::unlink(from.c_str()) != 0) throw_file_error("cannot remove", from, errno);
  return true;
}

// rename(2) fails with EXDEV across file systems, which is one reason temporaries are made beside
// their target. The error names `to`, since a temporary's name would tell the caller little.
void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::string_view what) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw_file_error(what, to, errno);
}

namespace {

// A lock file is opened without waiting (the open of a FIFO planted in its place would wait for
// a writer for ever) and must be a regular file.
FileDescriptor open_lock_file(const std::filesystem::path& lock_file, int flags) {
  // Reading is enough access for flock, so shared and exclusive lockers open alike. The mode 0600
  // counts only when O_CREAT is in `flags` and the file is new.
  FileDescriptor fd(
      ::open(lock_file.c_str(), flags | O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  // A failed open is returned, not thrown, because a missing file is an error for lock_exclusive
  // but an ordinary answer for lock_shared_if_exists. Both read errno right after the call, so
  // nothing that may change it can come in between.
  if (!fd.valid()) return fd;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw_file_error("cannot inspect", lock_file, errno);
  if (!S_ISREG(info.st_mode)) {
    throw_file_error("the lock file is not a regular file", lock_file, EINVAL);
  }
  return fd;
}

}  // namespace

FileDescriptor lock_exclusive(const std::filesystem::path& lock_file) {
  FileDescriptor fd = open_lock_file(lock_file, O_CREAT);
  if (!fd.valid()) throw_file_error("cannot open the lock file", lock_file, errno);
  lock_open_file(fd, lock_file);
  return fd;
}

void lock_open_file(const FileDescriptor& fd, const std::filesystem::path& file) {
  // Without LOCK_NB the call sleeps until the lock is free; a signal ends the sleep with EINTR,
  // and the wait starts again.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw_file_error("cannot lock", file, errno);
  }
}

bool try_lock_open_file(const FileDescriptor& fd) {
  // Any failure of flock gives false, so false tells the caller only that it does not hold the
  // lock.
  return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

std::optional<FileDescriptor> lock_shared_if_exists(const std::filesystem::path& lock_file) {
  FileDescriptor fd = open_lock_file(lock_file, 0);
  if (!fd.valid()) {
    // Without O_CREAT in the flags a missing lock file fails with ENOENT and is not created.
    if (errno == ENOENT) return std::nullopt;
    throw_file_error("cannot open the lock file", lock_file, errno);
  }
  while (::flock(fd.get(), LOCK_SH) != 0) {
    if (errno != EINTR) throw_file_error("cannot lock", lock_file, errno);
  }
  return fd;
}

void lock_new_file(const FileDescriptor& fd) {
  // No other process knows the file, so the lock is free; nothing is to be done on a failure
  // either, which only a file system without locks gives.
  ::flock(fd.get(), LOCK_EX);
}

std::optional<FileDescriptor> try_lock_exclusive(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  // Every early return drops `fd`, and closing it gives up a lock already taken.
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  struct stat held {};
  struct stat named {};
  // If the holder removed the file after the open and another was created under the name, the lock
  // is on, say, inode 12 while `file` now leads to inode 15. Such a lock would exclude nobody who
  // opens the name afresh, so it is given up.
  if (::fstat(fd.get(), &held) != 0 || ::stat(file.c_str(), &named) != 0 ||
      held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
    return std::nullopt;
  }
  return fd;
}

void create_owner_only_directories(const std::filesystem::path& directory) {
  std::error_code error;
  // Ends the recursion, at the first existing ancestor or at the empty parent of a relative path.
  // For "a/b/c" with only "a" present, the calls go down to "a", then make "b" and after it "c". A
  // folder that cannot be inspected counts as missing, and mkdir then reports why.
  if (directory.empty() || std::filesystem::is_directory(directory, error)) return;
  create_owner_only_directories(directory.parent_path());
  if (::mkdir(directory.c_str(), 0700) == 0) return;
  // Another process may have made it meanwhile; anything else under the name is in the way.
  const int mkdir_error = errno;
  // errno was saved above because is_directory may change it. EEXIST with no folder there is
  // reported as ENOTDIR, which says what is wrong with the name.
  if (mkdir_error != EEXIST || !std::filesystem::is_directory(directory, error)) {
    throw_file_error("cannot create folder", directory,
                     mkdir_error == EEXIST ? ENOTDIR : mkdir_error);
  }
}

void require_writable_directory(const std::filesystem::path& directory, std::string_view what) {
  const std::filesystem::path name = directory.empty() ? "." : directory;
  // Creating an entry takes both write and search permission on the folder, hence the two bits.
  if (::access(name.c_str(), W_OK | X_OK) != 0) throw_file_error(what, name, errno);
}

}  // namespace karvelt::util
