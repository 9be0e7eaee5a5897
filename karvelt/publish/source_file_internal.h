// A file read in bounded pieces at given offsets, refusing one that changes size meanwhile.
// Not installed: only the publish sources include it.
#ifndef KARVELT_PUBLISH_SOURCE_FILE_INTERNAL_H_
#define KARVELT_PUBLISH_SOURCE_FILE_INTERNAL_H_

#include <cstdint>
#include <filesystem>
#include <span>

#include "karvelt/util/files.h"

namespace karvelt::publish::internal {

// An open regular file and its size at opening. Throws std::filesystem::filesystem_error when
// `file` cannot be opened or is not a regular file (a folder, a device, a pipe).
class SourceFile {
 public:
  explicit SourceFile(const std::filesystem::path& file);
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  std::uint64_t size() const { return size_; }

  // Fills `out` with the bytes from `offset`. Throws when the file ends before `out` is full.
  void read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Throws when the file now holds bytes past size().
  void check_not_grown() const;

 private:
  util::FileDescriptor fd_;
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
};

}  // namespace karvelt::publish::internal

#endif  // KARVELT_PUBLISH_SOURCE_FILE_INTERNAL_H_
