// The tree of a new version, built while its item file is written. Not installed: data insertion
// uses it.
#ifndef KARVELT_INTEGRITY_TREE_BUILDER_INTERNAL_H_
#define KARVELT_INTEGRITY_TREE_BUILDER_INTERNAL_H_

#include <cstdint>
#include <span>
#include <string>

#include "karvelt/integrity/hash_tree.h"
#include "karvelt/integrity/tree_hasher_internal.h"
#include "karvelt/util/bytes.h"

namespace karvelt::integrity::internal {

// What is recorded of a new version's tree: its root as 64 lowercase hex digits, the hashes of
// its pieces (32 bytes each, in file order) and the length of the bytes it covers.
struct BuiltTree {
  std::string root;
  Bytes leaves;
  std::uint64_t length = 0;
};

// Hashes the bytes handed over into their tree, on every core (a TreeHasher, whose contract
// update() keeps). The piece hashes are kept for the record: 32 bytes per 16 KiB piece, 1/512 of
// the file.
class TreeBuilder {
 public:
  TreeBuilder();
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  void update(std::span<const std::uint8_t> piece) { hasher_.update(piece); }
  // The tree of every byte handed over; once.
  BuiltTree finish();

 private:
  RootFold fold_;
  Bytes leaves_;
  // Last, so that it is joined first: its helpers hand leaves to fold_ and leaves_.
  TreeHasher hasher_;
};

}  // namespace karvelt::integrity::internal

#endif  // KARVELT_INTEGRITY_TREE_BUILDER_INTERNAL_H_
