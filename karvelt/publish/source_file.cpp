/*
 * Records the file's size once, at opening, and holds later reads to it: a shortened file shows in
 * read_at as an early end, a lengthened one only when check_not_grown is called after the reads.
 */
#include <cerrno>
#include <system_error>

#include "karvelt/publish/source_file_internal.h"
#include "karvelt/util/file_error.h"

namespace karvelt::publish::internal {

using util::throw_file_error;

// Opened without waiting, as a named pipe's open would wait for a writer; the type is then asked
// of what was opened.
SourceFile::SourceFile(const std::filesystem::path& file) : path_(file) {
  std::error_code error;
  fd_ = util::open_for_reading(path_, util::FinalLink::kFollow, error);
  if (error) throw_file_error("cannot open source file", path_, error.value());
  const auto size = util::regular_file_size(fd_, path_, "cannot read source file");
  if (!size) throw_file_error("source is not a regular file", path_, EINVAL);
  size_ = *size;
}

void SourceFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // One read may return fewer bytes than asked: with 10 wanted and 6 returned, `out` shrinks to
  // its last 4 and `offset` advances by 6.
  while (!out.empty()) {
    const std::size_t n = util::read_at(fd_, offset, out, path_, "cannot read source file");
    if (n == 0) throw_file_error("source file shrank while it was read", path_, EIO);
    out = out.subspan(n);
    offset += n;
  }
}

void SourceFile::check_not_grown() const {
  std::uint8_t byte = 0;
  // Offsets 0 to 9 hold a 10-byte file, so one byte read at offset 10 proves growth.
  if (util::read_at(fd_, size_, std::span(&byte, 1), path_, "cannot read source file") > 0) {
    throw_file_error("source file grew while it was read", path_, EIO);
  }
}

}  // namespace karvelt::publish::internal
