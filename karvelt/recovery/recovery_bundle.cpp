// The recovery bundle's bytes: header, sealing and the payload codec (docs/recovery_bundle.md).
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "karvelt/crypto/item_key.h"
#include "karvelt/recovery/recovery.h"
#include "karvelt/recovery/recovery_internal.h"
#include "karvelt/store/data_store.h"
#include "karvelt/util/big_endian_internal.h"
#include "karvelt/util/hex_internal.h"

namespace karvelt::recovery::internal {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'K', 'V', 'R', 'E', 'C', 'O', 'V', 0};
constexpr std::uint8_t kKdfScrypt = 1;
// The header is laid out as magic in bytes 0 to 7, version in 8 and 9, key derivation in 10, log2
// of N in 11, r in 12 to 15, p in 16 to 19, then salt and nonce. seal_bundle writes the fields in
// this order and the opening side reads them by offset, so both must change together.
constexpr std::size_t kSaltOffset = 20;
constexpr std::size_t kNonceOffset = kSaltOffset + kBundleSaltBytes;

// Field types of the payload.
enum FieldType : std::uint8_t { kNull = 0, kInteger = 1, kReal = 2, kText = 3, kBlob = 4 };

std::mutex g_cost_mutex;
// Empty until set_kdf_cost_for_testing fills it. While set, it replaces the export cost and also
// caps the cost accepted when a bundle is opened. Guarded by g_cost_mutex.
std::optional<crypto::ScryptCost> g_testing_cost;

// Returns a copy, so callers can use the value after the lock is released.
std::optional<crypto::ScryptCost> testing_cost() {
  const std::lock_guard lock(g_cost_mutex);
  return g_testing_cost;
}

using util::append_big_endian;
using util::read_big_endian;

// Writes one type byte and then the data: 8 big-endian bytes for an integer or a real, a 4-byte
// length and the bytes for a text or a blob, nothing more for null. The text "ab" becomes 03 00 00
// 00 02 61 62. PayloadReader::value reads the same layout back.
void put_value(Bytes& out, const store::Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    out.push_back(kInteger);
    append_big_endian(out, static_cast<std::uint64_t>(*number), 8);
  } else if (const auto* real = std::get_if<double>(&value)) {
    out.push_back(kReal);
    // Stores the bit pattern, so the double comes back exactly as it was.
    append_big_endian(out, std::bit_cast<std::uint64_t>(*real), 8);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    out.push_back(kText);
    append_big_endian(out, static_cast<std::uint32_t>(text->size()), 4);
    out.insert(out.end(), text->begin(), text->end());
  } else if (const auto* blob = std::get_if<Bytes>(&value)) {
    out.push_back(kBlob);
    append_big_endian(out, static_cast<std::uint32_t>(blob->size()), 4);
    out.insert(out.end(), blob->begin(), blob->end());
  } else {
    out.push_back(kNull);
  }
}

// A record is its kind's letter, a one-byte field count and the fields, so a kind can have at most
// 255 columns.
void put_record(Bytes& out, std::size_t kind, const store::Row& row) {
  out.push_back(static_cast<std::uint8_t>(kKinds[kind].letter));
  out.push_back(static_cast<std::uint8_t>(row.size()));
  for (const store::Value& value : row) put_value(out, value);
}

[[noreturn]] void malformed(const std::string& why) { throw RecoveryError(why); }

FieldRule rule_of(const RecordKind& kind, std::size_t column) {
  // Columns are matched by name, so a rule follows its column if the order changes. A column
  // without an entry may hold any type, null included.
  for (const TypedColumn& typed : kind.typed) {
    if (typed.column == kind.columns[column]) return typed.rule;
  }
  return FieldRule::kAny;
}

[[noreturn]] void not_of_type(std::size_t kind, std::size_t column, std::string_view type) {
  // Columns count from 0 in the code and from 1 in the message: column 0 is reported as field 1.
  malformed("field " + std::to_string(column + 1) + " of a " + kKinds[kind].letter +
            " record is not " + std::string(type));
}

// Reads records off a payload, checking each against its kind.
class PayloadReader {
 public:
  // The reader keeps only a view, so the payload must outlive it. max_fields bounds the fields of
  // all records together: a null takes a single byte in the payload but a whole store::Value in
  // memory.
  PayloadReader(std::span<const std::uint8_t> payload, std::size_t max_fields)
      : payload_(payload), max_fields_(max_fields) {}

  bool at_end() const { return at_ == payload_.size(); }

  // The next record's kind index and fields.
  std::pair<std::size_t, store::Row> record() {
    // Kept so that an error in a later field can still name the byte where its record began.
    const std::size_t start = at_;
    const std::uint8_t letter = take(1, start)[0];
    const auto* kind = std::find_if(kKinds.begin(), kKinds.end(), [&](const RecordKind& k) {
      return static_cast<std::uint8_t>(k.letter) == letter;
    });
    if (kind == kKinds.end()) {
      malformed("unknown record kind 0x" + util::to_hex(std::span(&letter, 1)) + " at byte " +
                std::to_string(start));
    }
    const auto index = static_cast<std::size_t>(kind - kKinds.begin());
    const std::size_t count = take(1, start)[0];
    // The count must match exactly, since the fields carry no names and are told apart by position
    // alone.
    if (count != kind->columns.size()) {
      malformed(std::string("a ") + kind->letter + " record has " + std::to_string(count) +
                " fields, not " + std::to_string(kind->columns.size()));
    }
    // Added up before the row is allocated, so the limit takes effect before the memory is used.
    fields_ += count;
    if (fields_ > max_fields_) {
      malformed("more than " + std::to_string(max_fields_) + " fields");
    }
    store::Row row;
    row.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      row.push_back(value(start));
      const FieldRule rule = rule_of(*kind, i);
      // Called for the check alone: it throws when the field just read is of another type, and the
      // value is dropped.
      if (rule == FieldRule::kInteger) integer_field(row, index, i);
      if (rule == FieldRule::kText) text_field(row, index, i);
    }
    return {index, std::move(row)};
  }

 private:
  std::span<const std::uint8_t> take(std::size_t size, std::size_t record_start) {
    // at_ never passes the end, so the subtraction cannot wrap, whereas at_ + size could for a
    // huge length. With 10 bytes of which 7 are read, a request for 4 is refused because only 3
    // are left.
    if (payload_.size() - at_ < size) {
      malformed("the record at byte " + std::to_string(record_start) + " is cut short");
    }
    const auto bytes = payload_.subspan(at_, size);
    at_ += size;
    return bytes;
  }

  store::Value value(std::size_t record_start) {
    const std::size_t where = at_;
    const std::uint8_t type = take(1, record_start)[0];
    switch (type) {
      case kNull:
        return std::monostate{};
      case kInteger:
        // Undoes the cast made in put_value: eight FF bytes come back as -1.
        return static_cast<std::int64_t>(read_big_endian(take(8, record_start)));
      case kReal:
        return std::bit_cast<double>(read_big_endian(take(8, record_start)));
      case kText: {
        // The length is checked against what is left before anything is allocated.
        const auto bytes =
            take(static_cast<std::size_t>(read_big_endian(take(4, record_start))), record_start);
        return std::string(bytes.begin(), bytes.end());
      }
      case kBlob: {
        const auto bytes =
            take(static_cast<std::size_t>(read_big_endian(take(4, record_start))), record_start);
        return Bytes(bytes.begin(), bytes.end());
      }
      default:
        malformed("unknown field type 0x" + util::to_hex(std::span(&type, 1)) + " at byte " +
                  std::to_string(where));
    }
  }

  std::span<const std::uint8_t> payload_;
  // Position of the next unread byte. Only take() moves it, and only after checking that enough
  // bytes are left.
  std::size_t at_ = 0;
  std::size_t max_fields_;
  std::size_t fields_ = 0;
};

void check_item(const store::Row& item) {
  const std::string& name = text_field(item, kItem, kItemName);
  if (const auto why = store::invalid_item_name(name)) {
    malformed("the item name [" + name + "] cannot name an item (" + *why + ")");
  }
  // items_to_add relies on this: a bundle key that decodes to nothing would compare equal to an
  // undecodable key held by the node, and the item would be passed over as present.
  if (!crypto::decode_item_key_value(item[kItemKey]))
    malformed("the key of item [" + name + "] is not 64 hexadecimal digits");
  const std::int64_t iv = integer_field(item, kItem, kItemIv);
  // Requires 0 <= iv <= next_safe_iv. The pair 100 and 100 passes; 100 and 99 is refused.
  if (iv < 0 || integer_field(item, kItem, kItemNextSafeIv) < iv) {
    malformed("the counters of item [" + name + "] are out of order");
  }
}

// Inserts `id` into `ids`, refusing one seen before.
void unique_id(std::set<std::int64_t>& ids, std::int64_t id, char letter) {
  if (!ids.insert(id).second) {
    malformed("id " + std::to_string(id) + " of a " + letter + " record occurs twice");
  }
}

// Can only know ids already read, so it depends on nodes and items coming before the records that
// point at them.
void known_id(const std::set<std::int64_t>& ids, std::int64_t id, char letter, const char* what) {
  if (ids.count(id) == 0) {
    malformed(std::string("a ") + letter + " record points at " + what + " id " +
              std::to_string(id) + ", which the bundle lacks");
  }
}

// The cost comes from the file and is used before the file can be authenticated, because the key
// has to be derived first. The limits therefore have to hold here, or a damaged header could
// demand any amount of memory or time.
crypto::ScryptCost checked_cost(std::span<const std::uint8_t> header, std::string_view label) {
  const crypto::ScryptCost cost{header[11],
                                static_cast<std::uint32_t>(read_big_endian(header.subspan(12, 4))),
                                static_cast<std::uint32_t>(read_big_endian(header.subspan(16, 4)))};
  const auto refuse = [&] {
    throw RecoveryError("[" + std::string(label) +
                        "] asks for a key derivation beyond the limits (scrypt N = 2^" +
                        std::to_string(cost.log2_n) + ", r = " + std::to_string(cost.r) +
                        ", p = " + std::to_string(cost.p) + ")");
  };
  // The order matters: the single limits are tested first and end the test early, so the shift and
  // the products are only computed from bounded values. For log2_n 14, r 8 and p 1 the work is
  // 16384 * 8 * 1 = 131072.
  if (cost.log2_n == 0 || cost.r == 0 || cost.p == 0 || cost.log2_n > kMaxLog2N || cost.r > kMaxR ||
      cost.p > kMaxP || crypto::scrypt_memory_bytes(cost) > kMaxScryptMemory ||
      (std::uint64_t{1} << cost.log2_n) * cost.r * cost.p > kMaxScryptWork) {
    refuse();
  }
  // With a testing cost set, a bundle that exceeds it in any one of the three parameters is
  // refused, even if it is within the normal limits.
  if (const auto ceiling = testing_cost();
      ceiling && (cost.log2_n > ceiling->log2_n || cost.r > ceiling->r || cost.p > ceiling->p)) {
    refuse();
  }
  return cost;
}

}  // namespace

// An empty value brings back the normal export cost and lifts the extra ceiling.
void set_kdf_cost_for_testing(const std::optional<crypto::ScryptCost>& cost) {
  const std::lock_guard lock(g_cost_mutex);
  g_testing_cost = cost;
}

crypto::ScryptCost export_cost() { return testing_cost().value_or(kExportCost); }

// The kind serves only to word the error; the caller has to pass a column that belongs to the
// row's kind.
std::int64_t integer_field(const store::Row& record, std::size_t kind, std::size_t column) {
  const auto* number = std::get_if<std::int64_t>(&record.at(column));
  if (number == nullptr) not_of_type(kind, column, "an integer");
  return *number;
}

// Returns a reference into the record, so it is valid only while that row lives unchanged and has
// not been moved from.
const std::string& text_field(const store::Row& record, std::size_t kind, std::size_t column) {
  const auto* text = std::get_if<std::string>(&record.at(column));
  if (text == nullptr) not_of_type(kind, column, "a text");
  return *text;
}

Bytes encode_payload(const BundleContents& contents) {
  Bytes out;
  put_record(out, kIdentity, {contents.privkey, contents.pubkey});
  // The identity and then the groups are written in the order decode_payload insists on, with
  // nodes and items ahead of the records that refer to them. A group put in another place here
  // would make the bundle unreadable.
  const std::array<std::pair<std::size_t, const std::vector<store::Row>*>, 9> groups = {{
      {kTextSetting, &contents.text_settings},
      {kIntSetting, &contents.int_settings},
      {kNode, &contents.nodes},
      {kItem, &contents.items},
      {kDigest, &contents.digests},
      {kTree, &contents.trees},
      {kVersion, &contents.versions},
      {kFinger, &contents.fingers},
      {kSource, &contents.sources},
  }};
  for (const auto& [kind, rows] : groups) {
    for (const store::Row& row : *rows) put_record(out, kind, row);
  }
  return out;
}

BundleContents decode_payload(std::span<const std::uint8_t> payload, std::size_t max_fields) {
  BundleContents contents;
  PayloadReader reader(payload, max_fields);
  // No kind has this index, so it can stand for the state before the first record.
  std::size_t last = kKinds.size();  // nothing read yet
  std::set<std::int64_t> node_ids;
  std::set<std::int64_t> item_ids;
  std::set<std::string> item_names;
  std::set<std::int64_t> sourced_items;
  while (!reader.at_end()) {
    auto [kind, row] = reader.record();
    const char letter = kKinds[kind].letter;
    const bool first = last == kKinds.size();
    // The first record must be the identity and no later one may be. After it the kind may repeat
    // or rise but not fall: an item may follow an item or a node, while a node after an item is
    // refused.
    if (first != (kind == kIdentity) || (!first && kind < last)) {
      malformed(std::string("a ") + letter + " record is out of order");
    }
    last = kind;
    switch (kind) {
      case kIdentity:
        contents.privkey = text_field(row, kind, 0);
        contents.pubkey = text_field(row, kind, 1);
        break;
      case kTextSetting:
        contents.text_settings.push_back(std::move(row));
        break;
      case kIntSetting:
        contents.int_settings.push_back(std::move(row));
        break;
      case kNode:
        unique_id(node_ids, integer_field(row, kind, 0), letter);
        contents.nodes.push_back(std::move(row));
        break;
      case kItem:
        check_item(row);
        unique_id(item_ids, integer_field(row, kind, 0), letter);
        // Names must be unique as well as ids, because import_into finds the new id of each added
        // item by its name.
        if (!item_names.insert(text_field(row, kind, kItemName)).second) {
          malformed("item [" + text_field(row, kind, kItemName) + "] occurs twice");
        }
        contents.items.push_back(std::move(row));
        break;
      case kDigest:
        known_id(item_ids, integer_field(row, kind, 0), letter, "item");
        contents.digests.push_back(std::move(row));
        break;
      case kTree:
        known_id(item_ids, integer_field(row, kind, 0), letter, "item");
        contents.trees.push_back(std::move(row));
        break;
      case kVersion:
        known_id(item_ids, integer_field(row, kind, 0), letter, "item");
        contents.versions.push_back(std::move(row));
        break;
      case kFinger:
        known_id(node_ids, integer_field(row, kind, kFingerNode), letter, "node");
        known_id(item_ids, integer_field(row, kind, kFingerItem), letter, "item");
        contents.fingers.push_back(std::move(row));
        break;
      default:
        // Sources are the kind left over here. An item may have at most one, while digests, trees
        // and versions may repeat an item's id.
        known_id(item_ids, integer_field(row, kind, 0), letter, "item");
        unique_id(sourced_items, integer_field(row, kind, 0), letter);
        contents.sources.push_back(std::move(row));
        break;
    }
  }
  // Reached with nothing read only for an empty payload; otherwise the order check has already
  // proved that the first record was the identity.
  if (last == kKinds.size()) malformed("it holds no identity key pair");
  return contents;
}

Bytes seal_bundle(std::span<const std::uint8_t> payload, std::string_view passphrase,
                  const crypto::ScryptCost& cost) {
  Bytes out(kMagic.begin(), kMagic.end());
  append_big_endian(out, kBundleVersion, 2);
  out.push_back(kKdfScrypt);
  out.push_back(static_cast<std::uint8_t>(cost.log2_n));
  append_big_endian(out, cost.r, 4);
  append_big_endian(out, cost.p, 4);
  // Drawn anew for each bundle: the salt gives the same passphrase a different key each time, and
  // GCM must not see one nonce twice under the same key.
  const Bytes salt = crypto::random_bytes(kBundleSaltBytes);
  const Bytes nonce = crypto::random_bytes(crypto::kGcmNonceBytes);
  out.insert(out.end(), salt.begin(), salt.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  const crypto::SecretBytes key = crypto::derive_scrypt_key(passphrase, salt, cost);
  // At this point out holds the header alone, and it goes in as associated data: a changed header
  // byte makes opening fail just as a changed payload does. The sealed bytes must therefore be
  // appended only afterwards.
  const Bytes sealed = crypto::seal_aes256_gcm(key.view(), nonce, out, payload);
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

crypto::SecretBytes open_bundle(std::span<const std::uint8_t> file_bytes,
                                std::string_view passphrase, std::string_view label) {
  // Built by appending: g++ 12 reports a false -Wrestrict for "[" + std::string(...) here.
  std::string name = "[";
  name.append(label).append("]");
  // The length is tested first, so the comparison of the magic and all the header reads below stay
  // within the file.
  if (file_bytes.size() < kBundleHeaderBytes + crypto::kGcmTagBytes ||
      !std::equal(kMagic.begin(), kMagic.end(), file_bytes.begin())) {
    throw RecoveryError(name + " is not a recovery bundle");
  }
  const auto header = file_bytes.first(kBundleHeaderBytes);
  const auto version = static_cast<std::uint16_t>(read_big_endian(header.subspan(8, 2)));
  // Checked before any later field is used, since another format could lay out the rest of its
  // header differently.
  if (version != kBundleVersion || header[10] != kKdfScrypt) {
    throw RecoveryError(name + " is a recovery bundle of format " + std::to_string(version) +
                        " (key derivation " + std::to_string(header[10]) +
                        "), which this program cannot read");
  }
  const crypto::ScryptCost cost = checked_cost(header, label);
  const crypto::SecretBytes key =
      crypto::derive_scrypt_key(passphrase, header.subspan(kSaltOffset, kBundleSaltBytes), cost);
  std::optional<crypto::SecretBytes> payload =
      crypto::open_aes256_gcm(key.view(), header.subspan(kNonceOffset, crypto::kGcmNonceBytes),
                              header, file_bytes.subspan(kBundleHeaderBytes));
  // A wrong passphrase yields a wrong key, which fails the GCM tag just as altered bytes do. The
  // two cases cannot be told apart, so the message names both.
  if (!payload) {
    throw RecoveryError(name + " cannot be opened: wrong passphrase, or the file was changed");
  }
  return std::move(*payload);
}

}  // namespace karvelt::recovery::internal
