#include "karvelt/exchange/copy_file_source.h"

#include <algorithm>
#include <system_error>

#include "karvelt/store/locator.h"
#include "karvelt/util/beneath_internal.h"
#include "karvelt/util/file_error.h"
#include "karvelt/util/utf8.h"

namespace karvelt::exchange {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;

// `file` opened one name at a time from the module directory, when it lies beneath it: what an
// offer reads in another node's folder (its data/local/<name>.aes), which none of the folders on
// the way may lead out of. nullopt for a file elsewhere; an invalid descriptor when a folder on
// the way or the file itself is missing, a link or not what it should be.
std::optional<util::FileDescriptor> open_beneath_module_folder(const fs::path& file) {
  const fs::path module = util::path_from_utf8(store::module_path());
  const fs::path relative = file.lexically_relative(module);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  try {
    util::FileDescriptor folder = util::open_folder(module);
    const fs::path name = relative.filename();
    for (const fs::path& step : relative.parent_path()) {
      folder = util::open_child_folder(folder, util::path_to_utf8(step));
    }
    return util::open_regular_entry(folder, util::path_to_utf8(name))
        .value_or(util::FileDescriptor());
  } catch (const fs::filesystem_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory ||
        e.code() == std::errc::too_many_symbolic_link_levels ||
        e.code() == std::errc::not_a_directory) {
      return util::FileDescriptor();
    }
    util::throw_file_error("cannot open copy", file, e.code().value());
  }
}

}  // namespace

std::optional<CopyFileSource> CopyFileSource::open(const std::filesystem::path& file) {
  if (store::module_folder_is_foreign()) {
    if (std::optional<util::FileDescriptor> beneath = open_beneath_module_folder(file)) {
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
