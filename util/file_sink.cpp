/*
 * Writes a file through a descriptor and makes it permanent only when finish succeeds; a sink
 * destroyed earlier removes what it wrote. A replacing sink fills a temporary file, flushes it,
 * runs the callback, moves the file to the target name and flushes the folder. An exclusive sink
 * writes straight to the target, and finish just closes it. The keep_ flag tells the destructor
 * whether the written file may still be removed.
 */
#include "util/file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace karvelt::util {
namespace {

[[noreturn]] void throw_file_error(const char* what, const std::filesystem::path& file, int error) {
  throw std::filesystem::filesystem_error(what, file,
                                          std::error_code(error, std::generic_category()));
}

// Returns an open descriptor that the caller owns, or throws with none left open.
int open_for_writing(const std::filesystem::path& file, int extra_flags, bool owner_only = false) {
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extra_flags, owner_only ? 0600 : 0666);
  if (fd < 0) throw_file_error("cannot create", file, errno);
  // The umask may only take bits away, and a truncated file keeps the mode it had.
  if (owner_only && ::fchmod(fd, 0600) != 0) {
    // Saved because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw_file_error("cannot set permissions of", file, error);
  }
  return fd;
}

}  // namespace

// With replace, a leftover temporary is truncated and reused; without it, O_EXCL makes an existing
// one an error. Both paths must lie on the same file system, since neither rename nor link can
// cross to another.
FileSink FileSink::replacing(const std::filesystem::path& target,
                             const std::filesystem::path& temporary,
                             std::function<void()> before_rename, FileSinkOptions options) {
  return FileSink(
      open_for_writing(temporary, options.replace ? O_TRUNC : O_EXCL, options.owner_only), target,
      temporary, std::move(before_rename), true, options.replace);
}

FileSink FileSink::exclusive(const std::filesystem::path& target) {
  return exclusive(target, create_owner_only(target));
}

// Takes over the descriptor; target and written path are the same, so no rename follows.
FileSink FileSink::exclusive(const std::filesystem::path& target, FileDescriptor created) {
  return FileSink(created.release(), target, target, {}, false, false);
}

FileSink::FileSink(int fd, std::filesystem::path target, std::filesystem::path written,
                   std::function<void()> before_rename, bool durable, bool replace)
    : fd_(fd),
      target_(std::move(target)),
      written_(std::move(written)),
      before_rename_(std::move(before_rename)),
      durable_(durable),
      replace_(replace) {
  // Taken from the open descriptor rather than the path, which could name another file by then.
  struct stat info {};
  if (::fstat(fd_, &info) == 0) {
    device_ = info.st_dev;
    inode_ = info.st_ino;
  }
}

FileSink::FileSink(FileSink&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      target_(std::move(other.target_)),
      written_(std::move(other.written_)),
      before_rename_(std::move(other.before_rename_)),
      durable_(other.durable_),
      replace_(other.replace_),
      keep_(std::exchange(other.keep_, true)),
      device_(other.device_),
      inode_(other.inode_) {}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
  // A moved-from sink has keep_ set and no file of its own.
  if (!keep_) ::unlink(written_.c_str());
}

// Loops because write may take only part of the data: if it accepts 4 of 10 bytes, the next pass
// offers the other 6.
void FileSink::append(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) throw_file_error("cannot write to a finished file", written_, EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_file_error("cannot write", written_, errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

// The order matters: the data is flushed before the target name can point to it, and the folder
// after the name has changed. An exception from the flush, the close or the callback leaves keep_
// unset, so the destructor removes the written file.
void FileSink::finish() {
  if (fd_ < 0) throw_file_error("cannot finish a finished file", written_, EBADF);
  if (durable_ && ::fsync(fd_) != 0) throw_file_error("cannot flush", written_, errno);
  // Cleared before closing, so the destructor can't close the same number again if close reports
  // an error.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) throw_file_error("cannot write", written_, errno);
  if (!durable_) {
    keep_ = true;
    return;
  }
  if (before_rename_) before_rename_();
  place();
  // A bare file name has an empty parent path, which stands for the current folder.
  sync_folder(target_.parent_path().empty() ? "." : target_.parent_path());
}

// An existing target is replaced in one step by rename, or left alone with an error by link.
void FileSink::place() {
  if (replace_) {
    keep_ = true;
    if (::rename(written_.c_str(), target_.c_str()) != 0) {
      throw_file_error("cannot rename into place", target_, errno);
    }
    return;
  }
  // link(2) never replaces an existing name; the temporary stays removable until it succeeded.
  if (::link(written_.c_str(), target_.c_str()) != 0) {
    throw_file_error("cannot create", target_, errno);
  }
  keep_ = true;
  // After link the file has two names; if removing the temporary one fails, the target is already
  // complete and stays.
  if (::unlink(written_.c_str()) != 0) throw_file_error("cannot remove", written_, errno);
}

// Flushing the folder makes the new directory entry durable; fsync on the file alone need not
// cover its name.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw_file_error("cannot open folder", folder, errno);
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (rc != 0) throw_file_error("cannot flush folder", folder, error);
}

}  // namespace karvelt::util
