#include "karvelt/exchange/copy_file_source.h"

#include <algorithm>

#include "karvelt/store/module_folder_file_internal.h"

namespace karvelt::exchange {
namespace {

constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;

}  // namespace

std::optional<CopyFileSource> CopyFileSource::open(const std::filesystem::path& file) {
  std::optional<util::OpenedFile> opened = store::open_module_file(file, "cannot open copy");
  if (!opened) return std::nullopt;
  return CopyFileSource(std::move(opened->file), file, opened->size);
}

CopyFileSource::CopyFileSource(util::FileDescriptor fd, std::filesystem::path file,
                               std::uint64_t size)
    : fd_(std::move(fd)), file_(std::move(file)), size_(size) {}

std::span<const std::uint8_t> CopyFileSource::read_at(std::uint64_t offset, std::uint64_t limit) {
  Bytes& buffer = buffers_[turn_];
  turn_ = 1 - turn_;
  // A limit of 3 MiB still yields at most 1 MiB, so callers go on from the returned size. Taking
  // the minimum before the cast keeps a huge limit from being truncated.
  buffer.resize(static_cast<std::size_t>(std::min(limit, kPiece)));
  const std::size_t n = util::read_at(fd_, offset, buffer, file_, "cannot read copy");
  return std::span<const std::uint8_t>(buffer).first(n);
}

std::span<const std::uint8_t> CopyFileSource::next() {
  // Reads on past the size seen at the opening: a file that grew is read whole, so a check of
  // its length sees the growth.
  const std::span<const std::uint8_t> piece = read_at(offset_, kPiece);
  offset_ += piece.size();
  return piece;
}

}  // namespace karvelt::exchange
