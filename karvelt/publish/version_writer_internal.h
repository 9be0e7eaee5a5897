// Writing one version's item file: the source encrypted behind a fresh random prefix into a
// temporary beside the item file, its hash tree built and challenged on the way, committed and
// renamed into place. Not installed: only the publish sources include it.
#ifndef KARVELT_PUBLISH_VERSION_WRITER_INTERNAL_H_
#define KARVELT_PUBLISH_VERSION_WRITER_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "karvelt/crypto/encryption.h"
#include "karvelt/integrity/tree_builder_internal.h"
#include "karvelt/publish/holding_proof_internal.h"
#include "karvelt/publish/progress_callback.h"
#include "karvelt/publish/source_file_internal.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/database_connection.h"

namespace karvelt::publish::internal {

// The piece size for data of `size` bytes: small data gets small buffers.
std::size_t chunk_for(std::uint64_t size);

// What is committed with a new version's row: the hash tree of its item file, the file's first
// bytes (hex), the holding challenges answered while the file was written and the size of the
// source it was written from.
struct WrittenVersion {
  const integrity::internal::BuiltTree* tree = nullptr;
  std::string prefix;
  const ChallengeSink* challenges = nullptr;
  std::uint64_t source_size = 0;

  // Records them for the version (`id`, `start`) in the caller's transaction, with the version
  // itself as data_owned now holds it, published now.
  void record(store::Connection& db, std::int64_t id, std::int64_t start) const;
};

// Encrypts the source behind a fresh random prefix into a temporary beside the item file and,
// once it is on disk, runs `commit_row` and renames it into place.
// `commit_row` gets the tree, the prefix and the challenges of the new item file, to be committed
// with the row.
void write_version(const store::ItemFiles& files, crypto::CipherHelper& cipher, std::int64_t start,
                   const SourceFile& source,
                   const std::function<void(const WrittenVersion&)>& commit_row,
                   const ProgressCallback& progress);

}  // namespace karvelt::publish::internal

#endif  // KARVELT_PUBLISH_VERSION_WRITER_INTERNAL_H_
