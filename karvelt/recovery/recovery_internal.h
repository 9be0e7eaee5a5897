// The recovery bundle's file format: header, sealing and payload codec. Not installed: the
// recovery sources, tests, the fuzz target and the benchmark include it.
#ifndef KARVELT_RECOVERY_RECOVERY_INTERNAL_H_
#define KARVELT_RECOVERY_RECOVERY_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "karvelt/crypto/passphrase_seal.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/util/bytes.h"

namespace karvelt::recovery::internal {

inline constexpr std::size_t kBundleHeaderBytes = 48;
inline constexpr std::size_t kBundleSaltBytes = 16;
inline constexpr std::uint16_t kBundleVersion = 1;
// A bundle file is refused unread above this size, and its payload above this many fields.
inline constexpr std::uint64_t kMaxBundleBytes = std::uint64_t{64} << 20;
inline constexpr std::size_t kMaxBundleFields = std::size_t{1} << 22;

// The cost every export uses: 64 MiB, 0.5 to 0.7 s on the reference machine (2 shared cores).
inline constexpr crypto::ScryptCost kExportCost{16, 8, 1};
// The highest cost an import derives a key at; a header asking more is refused before any
// derivation. Each bound holds on its own.
inline constexpr std::uint32_t kMaxLog2N = 20;
inline constexpr std::uint32_t kMaxR = 16;
inline constexpr std::uint32_t kMaxP = 4;
inline constexpr std::uint64_t kMaxScryptMemory = std::uint64_t{256} << 20;
// N * r * p: twice the work of a derivation at the memory bound.
inline constexpr std::uint64_t kMaxScryptWork = std::uint64_t{1} << 22;

// Tests and the fuzz target only: a cheap cost that exports use and that imports accept at
// most, instead of the real ones. nullopt restores them.
void set_kdf_cost_for_testing(const std::optional<crypto::ScryptCost>& cost);
// kExportCost, or the cost set for testing.
crypto::ScryptCost export_cost();

// The columns each record carries, in order; the export selects and the import inserts them.
inline constexpr std::string_view kNodeColumns =
    "id, ip, port, pubkey, connection_tries, connection_fails, last_connection_unixtime, our_ip, "
    "our_port, rem";
inline constexpr std::string_view kItemColumns =
    "id, name, address_translation_file, originalfilename, key, iv, next_safe_iv, pubkey, "
    "data_version, hide_my_address, wanted_fingers, address_list, address_list_epoc_time";
inline constexpr std::string_view kDigestColumns = "dataid, iv, sha256, length";
inline constexpr std::string_view kFingerColumns =
    "id, nodeid, dataid, data_version, connection_tries, connection_fails, data_integrity_tries, "
    "data_integrity_fails, last_connection_unixtime";
inline constexpr std::string_view kSettingColumns = "name, value";

// Where the columns that the import reads sit in their rows.
inline constexpr std::size_t kItemName = 1;
inline constexpr std::size_t kItemKey = 4;
inline constexpr std::size_t kItemIv = 5;
inline constexpr std::size_t kItemNextSafeIv = 6;
inline constexpr std::size_t kFingerNode = 1;
inline constexpr std::size_t kFingerItem = 2;
inline constexpr std::size_t kNodePubkey = 3;

// The rows a bundle carries, with the node database's values as stored. Column orders:
// docs/recovery_bundle.md.
struct BundleContents {
  std::string privkey;
  std::string pubkey;
  std::vector<store::Row> text_settings;
  std::vector<store::Row> int_settings;
  std::vector<store::Row> nodes;
  std::vector<store::Row> items;
  std::vector<store::Row> digests;
  std::vector<store::Row> fingers;
};

// The payload of `contents` (the plaintext that the bundle seals).
Bytes encode_payload(const BundleContents& contents);

// The contents of a payload, checked strictly: record kinds in order, field counts and types,
// item names that can name an item, keys of 64 hex digits, counters in order, ids unique and
// every digest and finger pointing at an item (and node) of the bundle, and no more than
// `max_fields` fields, counted before each record is kept, so memory stays bounded. Throws
// RecoveryError naming what is wrong.
BundleContents decode_payload(std::span<const std::uint8_t> payload,
                              std::size_t max_fields = kMaxBundleFields);

// A whole bundle file's bytes for `payload`, sealed under `passphrase` at `cost`.
Bytes seal_bundle(std::span<const std::uint8_t> payload, std::string_view passphrase,
                  const crypto::ScryptCost& cost);

// The payload of the bundle `file_bytes`, opened with `passphrase` after the header is checked
// and its key derivation cost bounded. `label` names the file in the messages. Throws
// RecoveryError.
crypto::SecretBytes open_bundle(std::span<const std::uint8_t> file_bytes,
                                std::string_view passphrase, std::string_view label);

}  // namespace karvelt::recovery::internal

#endif  // KARVELT_RECOVERY_RECOVERY_INTERNAL_H_
