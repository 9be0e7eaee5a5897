/*
 * Reads one regular file by offset and reports a change of its length as an error. The constructor
 * fixes the expected size; read_at fails on a file that ends early, and check_not_grown, meant for
 * after the last read, on a longer one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "publish/source_file_internal.h"
#include "util/file_error.h"

namespace karvelt::publish::internal {

using util::throw_file_error;

// O_NONBLOCK keeps the open of a named pipe from waiting for a writer; regular files ignore it.
SourceFile::SourceFile(const std::filesystem::path& file)
    : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), path_(file) {
  if (!fd_.valid()) throw_file_error("cannot open source file", path_, errno);
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) throw_file_error("cannot read source file", path_, errno);
  // Tests the open descriptor, not the path, so the file checked is the file read.
  if (!S_ISREG(info.st_mode)) throw_file_error("source is not a regular file", path_, EINVAL);
  size_ = static_cast<std::uint64_t>(info.st_size);
}

void SourceFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  while (!out.empty()) {
    const ssize_t n = ::pread(fd_.get(), out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_file_error("cannot read source file", path_, errno);
    }
    // End of file with bytes still wanted; without the throw the loop would never end.
    if (n == 0) throw_file_error("source file shrank while it was read", path_, EIO);
    // A short read continues: 4 of 10 bytes at offset 100 leaves 6 at 104.
    out = out.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
}

void SourceFile::check_not_grown() const {
  std::uint8_t byte = 0;
  ssize_t n = 0;
  do {
    // With size_ 5, offset 5 yields a byte only if the file grew.
    n = ::pread(fd_.get(), &byte, 1, static_cast<off_t>(size_));
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw_file_error("cannot read source file", path_, errno);
  if (n > 0) throw_file_error("source file grew while it was read", path_, EIO);
}

}  // namespace karvelt::publish::internal
