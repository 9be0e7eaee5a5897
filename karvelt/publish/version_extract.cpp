/*
 * Streams a copy of an item file through a check and a decryption side by side, handing plaintext
 * to the sink as it comes. version_to_extract first settles that the version exists and has a
 * record to check against; extract_version then feeds each piece to both VersionCheck and
 * CtrStream. The sink therefore receives plaintext before the copy is proved, and only its
 * finish() tells it that the output counts.
 */
#include "karvelt/publish/version_extract.h"

#include <optional>
#include <string>

#include "karvelt/crypto/encryption.h"
#include "karvelt/crypto/item_key.h"
#include "karvelt/integrity/version_check.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/item_version.h"

namespace karvelt::publish {

store::ItemVersion version_to_extract(std::string_view name, std::int64_t number) {
  // Looked up only so that an unknown name and an unknown version number give different errors.
  if (!store::get_owned_version(name)) {
    throw ExtractError("no owned data named [" + std::string(name) + "]");
  }
  std::optional<store::ItemVersion> version = store::get_item_version(name, number);
  if (!version) {
    throw ExtractError("[" + std::string(name) + "] has no version " + std::to_string(number));
  }
  if (!version->recorded_length()) {
    throw ExtractError("version " + std::to_string(number) + " of [" + std::string(name) +
                       "] was published before digests were recorded: no copy of it can be "
                       "verified");
  }
  return std::move(*version);
}

void extract_version(std::string_view name, std::int64_t number, util::ByteSource& copy,
                     util::ByteSink& out, const ProgressCallback& progress) {
  const store::ItemVersion version = version_to_extract(name, number);
  // Read after the version: an item gone meanwhile is refused as an unknown one.
  const std::optional<store::OwnedVersion> item = store::get_owned_version(name);
  if (!item) throw ExtractError("no owned data named [" + std::string(name) + "]");
  const std::optional<crypto::SecretBytes> key =
      item->key ? crypto::decode_item_key(*item->key) : std::nullopt;
  if (!key) throw ExtractError("the stored key of [" + item->name + "] is not 64 hex digits");
  integrity::VersionCheck check(store::as_owned_version(*item, version));
  // The length is present: version_to_extract refuses a version without one.
  const auto total = static_cast<std::uint64_t>(*version.recorded_length());
  crypto::CtrStream stream =
      crypto::CipherHelper(key->view(), version.iv).begin_decrypt(total, true);
  Bytes plain;
  std::uint64_t taken = 0;
  for (std::span<const std::uint8_t> piece; !(piece = copy.next()).empty();) {
    // Bytes past the recorded end are no part of this version: the length check says so.
    if (piece.size() > total - taken) check.check_length(taken + piece.size());
    check.update_copy(piece);
    plain.resize(stream.output_size(piece.size()));
    const std::size_t produced = stream.update(piece, plain);
    out.append(std::span(plain).first(produced));
    taken += piece.size();
    if (progress) progress(taken, total);
  }
  // The loop looks only for a copy that is too long; one that ends early is caught here.
  check.check_length(taken);
  const Bytes tail = stream.finish();
  check.finish();
  // The tail is held back until check.finish() has returned, so a copy that fails there leaves out
  // unfinished.
  out.append(tail);
  out.finish();
}

}  // namespace karvelt::publish
