/*
 * Sorts an item file into a state by the cheapest test first: whether it opens, whether a digest
 * is recorded, its length, and only then its SHA-256. Each step returns early, so hashing runs
 * only on a file of the recorded length.
 */
#include "karvelt/publish/item_integrity.h"

#include <variant>

#include "karvelt/crypto/digest.h"
#include "karvelt/publish/item_file_internal.h"
#include "karvelt/store/data_store.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/hex.h"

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
  if (!version.digest) return {ItemFileState::kUnverified, size};
  if (static_cast<std::int64_t>(size) != version.digest->length) {
    return {ItemFileState::kWrongLength, size};
  }
  if (!hash) return {ItemFileState::kIntact, size};

  crypto::Sha256 sha256;
  // The extra byte keeps the buffer non-empty for an empty file, since a zero-sized read would
  // look like the end of the file.
  Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(internal::kReadChunk, size + 1)));
  std::uint64_t done = 0;
  for (std::size_t n = 0; (n = internal::read_some(file, buffer, files.item_file())) > 0;) {
    sha256.update(std::span(buffer).first(n));
    done += n;
    if (progress) progress(done, size);
  }
  // The file can grow or shrink after it was opened; its length is then wrong, whatever the hash
  // says.
  if (done != size) return {ItemFileState::kWrongLength, size};
  return {util::to_hex(sha256.finish()) == version.digest->sha256 ? ItemFileState::kIntact
                                                                  : ItemFileState::kDamaged,
          size};
}

}  // namespace karvelt::publish
