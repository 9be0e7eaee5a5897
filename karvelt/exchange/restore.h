// Getting item files back: an owned item's file restored from a copy kept elsewhere (a holder's
// held copy, a folder of .aes files, a backup disk), as after `recovery import`, which brings
// back every item's keys and records (digests, trees) but none of its files.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection and takes the item's lock file, held per open file, so that the threads of
// one process exclude each other as processes do.
#ifndef KARVELT_EXCHANGE_RESTORE_H_
#define KARVELT_EXCHANGE_RESTORE_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "karvelt/util/byte_source.h"

namespace karvelt::exchange {

enum class RestoreResult {
  kRestored,     // the copy was the published file and now lies in data/local/
  kAlreadyGood,  // the item file there already is the published one; the copy was not read
  kWrongCopy,    // the copy is not the published file (length, tree or SHA-256); nothing replaced
  kUnknownItem,  // no owned item of that name
  kNoDigest,     // its version was published before records: no copy can be verified
};

// Restores the item file of the current version of owned item `name` from `copy`. Under the
// item's insertion lock, after finishing an interrupted insertion: an item file that matches its
// record (integrity::VersionCheck) is left as it is; otherwise the copy is streamed to a
// temporary file beside it (owner-only), counted and checked, and only a copy of exactly the
// recorded length and tree (or SHA-256) is flushed and renamed over data/local/<name>.aes (the
// folder flushed). A copy longer than recorded is not read past the recorded length, and one
// with a bad piece not past that piece. A wrong copy, a failing
// source or a kill never replaces anything. Exceptions of `copy` pass on. First of all it
// removes the temporaries that killed restores of any item left in data/local/.
RestoreResult restore_item_file(std::string_view name, util::ByteSource& copy);

// The temporaries that restores which no longer run left in data/local/, as "data/local/<file>"
// texts, changing nothing: what the next restore_item_file of any item removes.
std::vector<std::string> interrupted_restores();

// Where a copy of the item `name` may lie in `from`, in the order to try them: `from/<name>.aes`
// (a folder of copies), then `from/data/<n>/<name>.aes` for every numbered folder `n` of a node
// folder (the copies that node holds, whoever their owner: only the digest tells a true one),
// ascending. Only paths that exist. Empty for a name that cannot name an item.
std::vector<std::filesystem::path> restore_candidates(const std::filesystem::path& from,
                                                      std::string_view name);

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_RESTORE_H_
