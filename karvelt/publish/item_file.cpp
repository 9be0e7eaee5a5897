/*
 * Opens an item file once and hands back its descriptor with its size, so later reads go to the
 * file that was checked, even if its name is replaced meanwhile. Outcomes a caller can expect come
 * back as values, and other errors are thrown with the path.
 */
#include <cerrno>
#include <system_error>

#include "karvelt/publish/item_file_internal.h"
#include "karvelt/util/file_error.h"

namespace karvelt::publish::internal {

std::variant<OpenedItemFile, OpenFailure> open_item_file(const std::filesystem::path& file) {
  // O_NONBLOCK: opening a pipe must not wait for a writer; reads of a regular file ignore it.
  std::error_code error;
  util::FileDescriptor fd = util::open_for_reading(file, util::FinalLink::kRefuse, error);
  if (error == std::errc::no_such_file_or_directory) return OpenFailure::kMissing;
  // Refusing a final symbolic link shows up as this error code, so a link is reported like a
  // folder or pipe.
  if (error == std::errc::too_many_symbolic_link_levels) return OpenFailure::kNotRegular;
  if (error) util::throw_file_error("cannot open item file", file, error.value());
  const auto size = util::regular_file_size(fd, file, "cannot inspect item file");
  if (!size) return OpenFailure::kNotRegular;
  return OpenedItemFile{std::move(fd), *size};
}

std::size_t read_some(const util::FileDescriptor& fd, std::span<std::uint8_t> buffer,
                      const std::filesystem::path& file) {
  return util::read_some(fd, buffer, file, "cannot read item file");
}

bool read_exactly_at(const util::FileDescriptor& fd, std::uint64_t offset,
                     std::span<std::uint8_t> out, const std::filesystem::path& file) {
  // A short read moves both ends: 4 of 10 bytes got at offset 100 leave 6 to read at 104. An empty
  // `out` succeeds without reading.
  while (!out.empty()) {
    const std::size_t n = util::read_at(fd, offset, out, file, "cannot read item file");
    if (n == 0) return false;
    out = out.subspan(n);
    offset += n;
  }
  return true;
}

std::string damaged_item_message(const std::string& name, std::int64_t version,
                                 const std::string& why) {
  return "the item file of [" + name + "] version " + std::to_string(version) +
         " is damaged: " + why;
}

}  // namespace karvelt::publish::internal
