/*
 * Opens a file once, remembers the size it had at that moment and serves reads at chosen offsets
 * through the same descriptor. That size is the yardstick for later changes: read_at reports a
 * file that ended early, and check_not_grown, run after the last read, reports one that gained
 * bytes.
 */
#include <cerrno>
#include <variant>

#include "karvelt/publish/source_file_internal.h"
#include "karvelt/util/file_error_internal.h"
#include "karvelt/util/untrusted_file_internal.h"

namespace karvelt::publish::internal {

using util::throw_file_error;

// A link is followed: the file to publish may be named through one.
SourceFile::SourceFile(const std::filesystem::path& file) : path_(file) {
  std::variant<util::OpenedFile, util::Refusal> opened =
      util::open_untrusted_file(path_, util::FinalLink::kFollow, "cannot open source file");
  if (const auto* refusal = std::get_if<util::Refusal>(&opened)) {
    throw_file_error(*refusal == util::Refusal::kNotRegular ? "source is not a regular file"
                                                            : "cannot open source file",
                     path_, util::refusal_error(*refusal));
  }
  auto& [fd, size] = std::get<util::OpenedFile>(opened);
  fd_ = std::move(fd);
  size_ = size;
}

void SourceFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (util::read_full_at(fd_, offset, out, path_, "cannot read source file") < out.size()) {
    throw_file_error("source file shrank while it was read", path_, EIO);
  }
}

void SourceFile::check_not_grown() const {
  std::uint8_t byte = 0;
  // Probes a single byte at offset size_: a file of 10 bytes at opening has bytes 0 to 9, so a
  // byte found at offset 10 was added since.
  if (util::read_at(fd_, size_, std::span(&byte, 1), path_, "cannot read source file") > 0) {
    throw_file_error("source file grew while it was read", path_, EIO);
  }
}

}  // namespace karvelt::publish::internal
