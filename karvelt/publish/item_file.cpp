/*
 * Puts the publish sources' item-file reads on the shared helpers for untrusted files, adding the
 * error texts and turning their refusals and byte counts into this namespace's answers.
 */
#include "karvelt/publish/item_file_internal.h"

namespace karvelt::publish::internal {

std::variant<OpenedItemFile, OpenFailure> open_item_file(const std::filesystem::path& file) {
  std::variant<util::OpenedFile, util::Refusal> opened =
      util::open_untrusted_file(file, util::FinalLink::kRefuse, "cannot open item file");
  if (auto* found = std::get_if<util::OpenedFile>(&opened)) return std::move(*found);
  // Every refusal other than a missing file, a final symbolic link included, becomes kNotRegular.
  return std::get<util::Refusal>(opened) == util::Refusal::kMissing ? OpenFailure::kMissing
                                                                    : OpenFailure::kNotRegular;
}

std::size_t read_some(const util::FileDescriptor& fd, std::span<std::uint8_t> buffer,
                      const std::filesystem::path& file) {
  return util::read_some(fd, buffer, file, "cannot read item file");
}

bool read_exactly_at(const util::FileDescriptor& fd, std::uint64_t offset,
                     std::span<std::uint8_t> out, const std::filesystem::path& file) {
  // A short count means the file ended early: 10 bytes read of 16 asked for gives false.
  return util::read_full_at(fd, offset, out, file, "cannot read item file") == out.size();
}

}  // namespace karvelt::publish::internal
