/*
 * Sends every leaf hash both to the root fold and to the kept leaves, so the two always describe
 * the same pieces.
 */
#include "karvelt/integrity/tree_builder_internal.h"
#include "karvelt/util/hex_internal.h"

namespace karvelt::integrity::internal {

TreeBuilder::TreeBuilder()
    : hasher_([this](std::uint64_t /*index*/, const crypto::Sha256Digest& leaf) {
        fold_.add(leaf);
        leaves_.insert(leaves_.end(), leaf.begin(), leaf.end());
      }) {}

BuiltTree TreeBuilder::finish() {
  // The last leaves reach fold_ and leaves_ only here, so this precedes reading either.
  hasher_.finish();
  return {util::to_hex(fold_.finish()), std::move(leaves_), hasher_.length()};
}

}  // namespace karvelt::integrity::internal
