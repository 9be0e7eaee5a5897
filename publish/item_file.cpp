/*
 * Opens an item file and judges its type and size on the open descriptor, not the name, so a file
 * swapped in under that name later does not change what read_some reads. A missing or non-regular
 * file comes back as a value for the caller to handle, and other failures throw.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "publish/item_file_internal.h"
#include "util/file_error.h"

namespace karvelt::publish::internal {

std::variant<OpenedItemFile, OpenFailure> open_item_file(const std::filesystem::path& file) {
  // O_NONBLOCK: opening a pipe must not wait for a writer; reads of a regular file ignore it.
  util::FileDescriptor fd(
      ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT) return OpenFailure::kMissing;
    // With O_NOFOLLOW, a symbolic link as the last path component fails with ELOOP and so counts
    // as not regular.
    if (errno == ELOOP) return OpenFailure::kNotRegular;
    util::throw_file_error("cannot open item file", file, errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    util::throw_file_error("cannot inspect item file", file, errno);
  }
  if (!S_ISREG(info.st_mode)) return OpenFailure::kNotRegular;
  return OpenedItemFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

std::size_t read_some(const util::FileDescriptor& fd, std::span<std::uint8_t> buffer,
                      const std::filesystem::path& file) {
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    // The count may be less than the buffer holds, and 0 means end of file or an empty buffer.
    // Only a read interrupted by a signal is tried again.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) {
      util::throw_file_error("cannot read item file", file, errno);
    }
  }
}

std::string damaged_item_message(const std::string& name, std::int64_t version,
                                 const std::string& why) {
  return "the item file of [" + name + "] version " + std::to_string(version) +
         " is damaged: " + why;
}

}  // namespace karvelt::publish::internal
