#include "karvelt/exchange/copy_file_source.h"

#include <algorithm>
#include <system_error>

#include "karvelt/store/locator.h"
#include "karvelt/store/module_folder_file_internal.h"
#include "karvelt/util/file_error.h"
#include "karvelt/util/utf8.h"

namespace karvelt::exchange {
namespace {

constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;

}  // namespace

std::optional<CopyFileSource> CopyFileSource::open(const std::filesystem::path& file) {
  if (store::module_folder_is_foreign()) {
    if (std::optional<util::FileDescriptor> beneath =
            store::open_beneath_module_folder(file, "cannot open copy")) {
      if (!beneath->valid()) return std::nullopt;
      const std::optional<std::uint64_t> size =
          util::regular_file_size(*beneath, file, "cannot inspect copy");
      if (!size) return std::nullopt;
      return CopyFileSource(std::move(*beneath), file, *size);
    }
  }
  std::error_code error;
  util::FileDescriptor fd = util::open_for_reading(file, util::FinalLink::kRefuse, error);
  if (error == std::errc::no_such_file_or_directory ||
      error == std::errc::too_many_symbolic_link_levels) {
    return std::nullopt;
  }
  if (error) util::throw_file_error("cannot open copy", file, error.value());
  const std::optional<std::uint64_t> size =
      util::regular_file_size(fd, file, "cannot inspect copy");
  if (!size) return std::nullopt;
  return CopyFileSource(std::move(fd), file, *size);
}

CopyFileSource::CopyFileSource(util::FileDescriptor fd, std::filesystem::path file,
                               std::uint64_t size)
    : fd_(std::move(fd)), file_(std::move(file)), size_(size) {}

std::span<const std::uint8_t> CopyFileSource::read_at(std::uint64_t offset, std::uint64_t limit) {
  Bytes& buffer = buffers_[turn_];
  turn_ = 1 - turn_;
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
