// Bringing an earlier version back when no copy of the current one is left: its item file, as a
// holder still keeps it, becomes the item's current version under a new, higher number.
//
// Versions only rise and no counter range is used for other content: the item file brought back
// is the very ciphertext published from that version's counter start, so data_owned takes that
// start as its iv again, its next_safe_iv stays beyond every range ever reserved, and the next
// publication encrypts from there as always.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection and takes the item's lock file.
#ifndef KARVELT_EXCHANGE_VERSION_COMEBACK_H_
#define KARVELT_EXCHANGE_VERSION_COMEBACK_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "karvelt/util/byte_source.h"

namespace karvelt::exchange {

// Which version came back, and the number it now has.
struct Comeback {
  std::int64_t from_version = 0;
  std::int64_t as_version = 0;
};

// Restores the item file of owned item `name` from `copy` (of `size` bytes) when the copy is the
// item file of one of its earlier versions (by counter start: not the current one). Under the
// item's insertion lock, after finishing an interrupted insertion: the versions of exactly that
// recorded length are checked at once as the copy streams to an owner-only temporary beside the
// item file (none of that length: the copy is not read); the newest it proves to be is recorded
// as the current version, numbered one above the current number (published now, its source size
// kept), in one transaction, and the temporary renamed over data/local/<name>.aes.
//
// nullopt, replacing nothing and reading no copy, for an unknown item and one whose item file
// holds its current version (checked against its record); nullopt, replacing nothing, for a copy
// of no earlier version. A kill
// leaves the old state or the new one; one after the commit and before the rename leaves the new
// version without its item file, which the same copy then restores as the current version.
// Exceptions of `copy` pass on.
std::optional<Comeback> restore_earlier_version(std::string_view name, util::ByteSource& copy,
                                                std::uint64_t size);

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_VERSION_COMEBACK_H_
