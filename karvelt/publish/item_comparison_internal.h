// The unchanged test of a publication: whether a stored item file holds a source's data. Not
// installed: only the publish sources include it.
#ifndef KARVELT_PUBLISH_ITEM_COMPARISON_INTERNAL_H_
#define KARVELT_PUBLISH_ITEM_COMPARISON_INTERNAL_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "karvelt/crypto/secret_bytes.h"
#include "karvelt/publish/source_file_internal.h"
#include "karvelt/store/item_digest.h"

namespace karvelt::publish::internal {

// The stored columns of an existing item that a new version needs.
struct StoredItem {
  std::int64_t id = 0;
  crypto::SecretBytes key;
  std::int64_t iv = 0;
  // The record of a version written before item files had a tree, or its tree.
  std::optional<store::RecordedDigest> recorded;
  std::optional<store::ItemTree> tree;
};

// What comparing the stored version with the source found: whether its item file holds, after
// its prefix, exactly the source's data (gzip time excepted for a folder package), its first
// bytes (hex) and, when the file was hashed on the way, its digest.
struct Comparison {
  bool same = false;
  std::string prefix;
  std::optional<store::ItemDigest> digest;
};

// Compares the item file `item_file` of `item` with the source, both read once in pieces.
// Deciphering proves every byte after the prefix. With a digest and prefix recorded, the recorded
// prefix and length prove the rest and nothing is hashed; from comparison_split() on, the file is
// then compared on a helper thread beside the caller's, joined before this returns. Otherwise the
// item file is hashed on the caller's thread for the caller to check the digest. A missing item
// file, one that is not a regular file, of another length or cut short while read is not the
// same. Failures of reading (on either thread) throw std::filesystem::filesystem_error.
Comparison compare_with_source(const std::filesystem::path& item_file, const StoredItem& item,
                               const SourceFile& source, bool is_tar_gz_folder);

// The file offset at which an item file of `size` bytes is split between two threads: a whole
// number of counter blocks near the middle, or `size` itself for a file below two read pieces,
// which one thread compares faster than two threads can be started.
std::uint64_t comparison_split(std::uint64_t size);

}  // namespace karvelt::publish::internal

#endif  // KARVELT_PUBLISH_ITEM_COMPARISON_INTERNAL_H_
