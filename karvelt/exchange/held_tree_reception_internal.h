// The part of a reception that a copy with a tree adds: its piece hashes taken from the stream
// ahead of its bytes, their check against the declared root, and the tree beside a held copy
// removed when the copy keeps none. Not installed.
#ifndef KARVELT_EXCHANGE_HELD_TREE_RECEPTION_INTERNAL_H_
#define KARVELT_EXCHANGE_HELD_TREE_RECEPTION_INTERNAL_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "karvelt/exchange/copy_info.h"
#include "karvelt/exchange/held_copy.h"
#include "karvelt/integrity/version_check.h"
#include "karvelt/util/byte_source.h"
#include "karvelt/util/bytes.h"
#include "karvelt/util/files.h"

namespace karvelt::exchange::internal {

// Throws HeldCopyRefused with `reason` and the line "Refused copy: WHY".
[[noreturn]] void refuse_copy(Refusal reason, const std::string& why);

// Ahead of a copy's bytes, the hashes of its pieces: taken from the source here, and what the
// source gave beyond them handed on first.
class AfterLeaves final : public util::ByteSource {
 public:
  explicit AfterLeaves(util::ByteSource& inner) : inner_(inner) {}
  // The `count` bytes of piece hashes; refuses a source that ends before them
  // (kShorterThanDeclared).
  Bytes take(std::uint64_t count);
  std::span<const std::uint8_t> next() override;

 private:
  util::ByteSource& inner_;
  std::span<const std::uint8_t> rest_;
};

// The check of a copy's pieces against the hashes sent ahead of it, once they give its declared
// root (refused with kTreeMismatch when they do not); nullopt for a copy without a root.
std::optional<integrity::VersionCheck> piece_check(const CopyInfo& info, const Bytes& leaves);

// Removes the tree beside the copy `copy_name` of owner folder `folder` (of `number`), when there
// is one: a copy taken without a tree, or dropped, keeps none of an older version.
void remove_held_tree(const util::FileDescriptor& folder, std::int64_t number,
                      const std::string& copy_name);

}  // namespace karvelt::exchange::internal

#endif  // KARVELT_EXCHANGE_HELD_TREE_RECEPTION_INTERNAL_H_
