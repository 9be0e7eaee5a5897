// The recovery bundle's file format: header, sealing and payload codec. Not installed: the
// recovery sources, tests, the fuzz target and the benchmark include it.
#ifndef KARVELT_RECOVERY_RECOVERY_INTERNAL_H_
#define KARVELT_RECOVERY_RECOVERY_INTERNAL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "karvelt/crypto/passphrase_seal.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_node_rows_internal.h"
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

// What a field of a record must hold; kAny is any value as stored.
enum class FieldRule { kAny, kInteger, kText };
struct TypedColumn {
  std::string_view column;
  FieldRule rule;
};

// One record kind of the payload: its letter, the columns its fields hold in order, and the
// columns whose type the import relies on. Kinds appear in the order of kKinds; the identity
// exactly once, first.
struct RecordKind {
  char letter;
  store::internal::Columns columns;
  std::span<const TypedColumn> typed;
};

inline constexpr std::array<std::string_view, 2> kIdentityColumns = {"privkey", "pubkey"};
inline constexpr std::array<TypedColumn, 2> kIdentityTyped = {
    {{"privkey", FieldRule::kText}, {"pubkey", FieldRule::kText}}};
inline constexpr std::array<TypedColumn, 1> kSettingTyped = {{{"name", FieldRule::kText}}};
inline constexpr std::array<TypedColumn, 1> kNodeTyped = {{{"id", FieldRule::kInteger}}};
inline constexpr std::array<TypedColumn, 5> kItemTyped = {{{"id", FieldRule::kInteger},
                                                           {"name", FieldRule::kText},
                                                           {"key", FieldRule::kText},
                                                           {"iv", FieldRule::kInteger},
                                                           {"next_safe_iv", FieldRule::kInteger}}};
inline constexpr std::array<TypedColumn, 2> kDigestTyped = {
    {{"dataid", FieldRule::kInteger}, {"iv", FieldRule::kInteger}}};
inline constexpr std::array<TypedColumn, 2> kTreeTyped = {
    {{"dataid", FieldRule::kInteger}, {"iv", FieldRule::kInteger}}};
inline constexpr std::array<TypedColumn, 3> kVersionTyped = {{{"dataid", FieldRule::kInteger},
                                                              {"data_version", FieldRule::kInteger},
                                                              {"iv", FieldRule::kInteger}}};
inline constexpr std::array<TypedColumn, 2> kFingerTyped = {
    {{"nodeid", FieldRule::kInteger}, {"dataid", FieldRule::kInteger}}};
inline constexpr std::array<TypedColumn, 2> kSourceTyped = {
    {{"dataid", FieldRule::kInteger}, {"path", FieldRule::kText}}};

inline constexpr std::array<RecordKind, 10> kKinds = {{
    {'K', kIdentityColumns, kIdentityTyped},
    {'S', store::internal::kSettingColumns, kSettingTyped},  // configuration_string
    {'I', store::internal::kSettingColumns, kSettingTyped},  // configuration_int
    {'N', store::internal::kNodeColumns, kNodeTyped},
    {'D', store::internal::kItemColumns, kItemTyped},  // data_owned
    {'G', store::internal::kDigestColumns, kDigestTyped},
    {'T', store::internal::kTreeColumns, kTreeTyped},        // item_tree
    {'V', store::internal::kVersionColumns, kVersionTyped},  // item_version
    {'F', store::internal::kFingerColumns, kFingerTyped},
    // Last, so that a bundle of a node without sources reads as before.
    {'P', store::internal::kSourceColumns, kSourceTyped},  // item_source
}};
// Each kind's place in kKinds.
enum KindIndex : std::size_t {
  kIdentity,
  kTextSetting,
  kIntSetting,
  kNode,
  kItem,
  kDigest,
  kTree,
  kVersion,
  kFinger,
  kSource
};

// Where the columns that the import reads and rewrites sit in their records.
using store::internal::column_index;
inline constexpr std::size_t kNodePubkey = column_index(store::internal::kNodeColumns, "pubkey");
inline constexpr std::size_t kItemName = column_index(store::internal::kItemColumns, "name");
inline constexpr std::size_t kItemKey = column_index(store::internal::kItemColumns, "key");
inline constexpr std::size_t kItemIv = column_index(store::internal::kItemColumns, "iv");
inline constexpr std::size_t kItemNextSafeIv =
    column_index(store::internal::kItemColumns, "next_safe_iv");
inline constexpr std::size_t kFingerNode = column_index(store::internal::kFingerColumns, "nodeid");
inline constexpr std::size_t kFingerItem = column_index(store::internal::kFingerColumns, "dataid");

// Field `column` of `record`, a record of kKinds[kind], as the integer or the text its rule
// asks. Throws RecoveryError ("field 2 of a F record is not an integer") for another value:
// decode_payload refuses such records so, and the import reads its fields the same way.
std::int64_t integer_field(const store::Row& record, std::size_t kind, std::size_t column);
const std::string& text_field(const store::Row& record, std::size_t kind, std::size_t column);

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
  std::vector<store::Row> trees;
  std::vector<store::Row> versions;
  std::vector<store::Row> fingers;
  std::vector<store::Row> sources;
};

// The payload of `contents` (the plaintext that the bundle seals).
Bytes encode_payload(const BundleContents& contents);

// The contents of a payload, checked strictly: record kinds in order, field counts and types,
// item names that can name an item, keys of 64 hex digits, counters in order, ids unique and
// every digest, tree, finger and source pointing at an item (and node) of the bundle, one source
// per item at most, and no more than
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
