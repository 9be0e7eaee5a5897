// Recovery bundles: everything that brings a node's owned data back after the loss of the node
// (the identity key pair, every owned item's key and counters, its digests, trees and fingers, the
// nodes holding copies, the settings) in one file sealed under a passphrase. Format:
// docs/recovery_bundle.md.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection, and the engine's locks order the writers.
#ifndef KARVELT_RECOVERY_RECOVERY_H_
#define KARVELT_RECOVERY_RECOVERY_H_

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "karvelt/util/error.h"

namespace karvelt::recovery {

// A bundle that cannot be written or imported: a short passphrase, a file that is no bundle,
// too costly to open, changed, opened with a wrong passphrase or of another identity, items that
// clash with the node's. what() is one line naming the reason; nothing has been written when it
// is thrown.
class RecoveryError : public Error {
 public:
  using Error::Error;
};

// Passphrases shorter than this, in characters, are refused.
inline constexpr std::size_t kMinPassphraseCharacters = 12;

// Every imported item's next_safe_iv moves this many counter blocks past the bundle's value: a
// bundle may be older than the node's last publications, whose ranges a peer's copy holds.
inline constexpr std::int64_t kImportedCounterJump = std::int64_t{1} << 48;

struct BundleCounts {
  std::int64_t items = 0;
  std::int64_t fingers = 0;
  std::int64_t nodes = 0;
};

// Writes the recovery bundle of the node database to `file`, owner-only and atomically (an
// existing file is replaced only by a complete bundle). Reads the node in one transaction, so
// the bundle is one consistent state. Derives the key from `passphrase` with scrypt at a cost of
// 64 MiB and most of a second. Throws RecoveryError for a passphrase shorter than
// kMinPassphraseCharacters (UTF-8 characters), crypto::MissingIdentityError for a node without
// an identity key pair; stops with status -2 when the node database is missing.
BundleCounts export_recovery_bundle(const std::filesystem::path& file, std::string_view passphrase);

struct ImportResult {
  // True when the import made the node database (there was none, or one without identity).
  bool made_node = false;
  // What was added; items_present counts the bundle's items the node already held.
  BundleCounts added;
  std::int64_t items_present = 0;
};

// Imports the bundle `file` into the node of the module directory, all or nothing, after
// reading, authenticating and checking all of it:
// - no node database (or one without identity key pair): makes the node, with the bundle's
//   identity (table rsa, and the key files secret_key and public_key in the working directory,
//   as the setup command writes them), items, digests, trees, fingers, nodes and settings;
// - a node of the same identity: keeps its settings, adds the items it lacks with their
//   digests, trees and fingers and the nodes it does not know, and passes over items it holds under
//   the same key; items it holds under another key are refused, naming them all.
// When it makes the node database it prints the lines of store::create_software_database.
// Every added item's next_safe_iv is the bundle's plus kImportedCounterJump. Creates
// `data/local/` for the item files, which come back from their holders. Throws RecoveryError
// (nothing written) for a file that is no readable bundle, a wrong passphrase or a changed
// file, a key derivation cost above the limits, a bundle of another identity, clashing items,
// a counter that cannot jump, and a secret_key file of another key where a node is to be made.
ImportResult import_recovery_bundle(const std::filesystem::path& file, std::string_view passphrase);

}  // namespace karvelt::recovery

#endif  // KARVELT_RECOVERY_RECOVERY_H_
