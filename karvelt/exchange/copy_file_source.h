// A copy of an item file read from a file: a holder's held copy, a backup, a folder of copies.
//
// Threads: an object is used by one thread at a time; separate objects may be used on several
// threads at once.
#ifndef KARVELT_EXCHANGE_COPY_FILE_SOURCE_H_
#define KARVELT_EXCHANGE_COPY_FILE_SOURCE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "karvelt/util/byte_source.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/files.h"

namespace karvelt::exchange {

// Reads one regular file in pieces of at most 1 MiB: memory use does not grow with its size.
// Two buffers are used in turn, so a piece stays unchanged until the second read after it: a
// reader may hash a piece on another thread while it reads the next. Move-only.
class CopyFileSource final : public util::ByteSource {
 public:
  // Opens `file` without ever waiting (a FIFO in its place is not opened) and without following
  // a final symbolic link. nullopt when it is missing, a link or not a regular file; throws
  // std::filesystem::filesystem_error when it cannot be opened otherwise. In another node's
  // folder (store::module_folder_is_foreign) a file beneath the module directory is opened one
  // folder at a time from there, and a link to any folder on the way counts as a link too.
  static std::optional<CopyFileSource> open(const std::filesystem::path& file);

  // The size of the file when it was opened.
  std::uint64_t size() const { return size_; }
  // Reads up to `limit` bytes from `offset` into the source's next buffer. Throws
  // std::filesystem::filesystem_error naming the file when the read fails.
  std::span<const std::uint8_t> read_at(std::uint64_t offset, std::uint64_t limit);
  std::span<const std::uint8_t> next() override;

 private:
  CopyFileSource(util::FileDescriptor fd, std::filesystem::path file, std::uint64_t size);

  util::FileDescriptor fd_;
  std::filesystem::path file_;
  std::uint64_t size_ = 0;
  std::uint64_t offset_ = 0;
  std::array<Bytes, 2> buffers_;
  std::size_t turn_ = 0;  // the buffer the next read fills
};

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_COPY_FILE_SOURCE_H_
