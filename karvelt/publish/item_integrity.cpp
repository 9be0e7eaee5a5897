/*
 * Judges an item file in steps of rising cost: opening it, comparing its size with the recorded
 * length, then reading it whole through the version check. The first step that settles the state
 * returns it, so a file of the wrong length is never read.
 */
#include "karvelt/publish/item_integrity.h"

#include <algorithm>
#include <array>
#include <variant>

#include "karvelt/crypto/sha256_behind_internal.h"
#include "karvelt/integrity/version_check.h"
#include "karvelt/publish/item_file_internal.h"
#include "karvelt/store/data_store.h"
#include "karvelt/util/bytes.h"

namespace karvelt::publish {

ItemFileCheck check_item_file(const store::OwnedVersion& version, bool hash,
                              const ProgressCallback& progress) {
  const store::ItemFiles files(version.name);
  auto opened = internal::open_item_file(files.item_file());
  if (const auto* failure = std::get_if<internal::OpenFailure>(&opened)) {
    return {*failure == internal::OpenFailure::kMissing ? ItemFileState::kMissing
                                                        : ItemFileState::kNotRegular};
  }
  const auto& [file, size] = std::get<internal::OpenedItemFile>(opened);
  const std::optional<std::int64_t> length = version.recorded_length();
  if (!length) return {ItemFileState::kUnverified, size};
  if (static_cast<std::int64_t>(size) != *length) return {ItemFileState::kWrongLength, size};
  if (!hash) return {ItemFileState::kIntact, size};

  // Buffers used in turn, as many as the check may hold behind the reads, and the check after
  // them, so that it is destroyed first.
  std::array<Bytes, crypto::internal::kFilePiecesBehind + 1> buffers;
  // The extra byte keeps the buffer of an empty file from having size 0, where a read of 0 could
  // not be told from the end. It also lets a 10-byte file that grew show an 11th byte.
  for (Bytes& buffer : buffers) {
    buffer.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(internal::kReadChunk, size + 1)));
  }
  integrity::VersionCheck check(version);
  std::uint64_t done = 0;
  try {
    for (std::size_t turn = 0, n = 0;
         (n = internal::read_some(file, buffers[turn], files.item_file())) > 0;
         turn = (turn + 1) % buffers.size()) {
      check.update(std::span(buffers[turn]).first(n));
      done += n;
      if (progress) progress(done, size);
    }
    // The loop runs to the file's end, not to `size`, so a file that grew or shrank after opening
    // is caught here.
    if (done != size) return {ItemFileState::kWrongLength, size};
    check.finish();
  } catch (const integrity::IntegrityError&) {
    // Only a failed check means damage; a read error passes to the caller.
    return {ItemFileState::kDamaged, size};
  }
  return {ItemFileState::kIntact, size};
}

}  // namespace karvelt::publish
