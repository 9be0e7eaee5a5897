#include "karvelt/exchange/held_copy.h"

#include <algorithm>
#include <system_error>

#include "karvelt/crypto/digest.h"
#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/crypto/sha256_behind_internal.h"
#include "karvelt/exchange/shared_folder_internal.h"
#include "karvelt/publish/holding_proof.h"
#include "karvelt/store/configuration.h"
#include "karvelt/store/data_store.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_storage.h"
#include "karvelt/store/placement.h"
#include "karvelt/util/file_sink.h"
#include "karvelt/util/hex.h"

namespace karvelt::exchange {
namespace {

namespace fs = std::filesystem;

// Sizes come from peers: sums and products with the limits are formed wide enough for any two
// 64-bit factors.
__extension__ typedef __int128 Wide;

constexpr std::int64_t kKibibyte = 1024;
constexpr std::int64_t kMebibyte = kKibibyte * kKibibyte;

[[noreturn]] void refuse(Refusal reason, const std::string& why) {
  throw HeldCopyRefused(reason, "Refused copy: " + why);
}

bool is_canonical_public_key(const std::string& text) {
  try {
    const crypto::PkeyPtr key = crypto::public_key_from_text(text);
    // Another spelling of a key (capitals, blanks, PKCS#1) would be another owner to the tables.
    return crypto::public_key_text(key.get()) == text;
  } catch (const Error&) {
    return false;
  }
}

bool is_lowercase_sha256(const std::string& text) {
  return text.size() == 2 * crypto::kSha256Bytes &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The refusals that need nothing but the request and the settings.
void check_request(const CopyInfo& info) {
  if (auto why = store::invalid_item_name(info.name))
    refuse(Refusal::kUnsafeName, "the item name is unsafe: " + *why);
  if (!is_canonical_public_key(info.owner_key)) {
    refuse(Refusal::kBadOwnerKey, "the owner key is not the public-key text of an RSA key");
  }
  if (info.version < 1) {
    refuse(Refusal::kBadVersion, "version " + std::to_string(info.version) + " is below 1");
  }
  if (info.iv < 0) {
    refuse(Refusal::kBadCounter, "counter start " + std::to_string(info.iv) + " is negative");
  }
  if (info.size < 0)
    refuse(Refusal::kBadSize, "size " + std::to_string(info.size) + " is negative");
  if (info.sha256 && !is_lowercase_sha256(*info.sha256)) {
    refuse(Refusal::kBadDigest, "the digest is not 64 lowercase hex digits");
  }
  const Wide limit = Wide{store::get_integer_setting("swicharoo_file_maxsize_kb")} * kKibibyte;
  if (Wide{info.size} > limit) {
    refuse(Refusal::kTooBig,
           std::to_string(info.size) + " bytes is more than swicharoo_file_maxsize_kb allows");
  }
}

// The folder number of the owner; refuses the node's own key.
std::int64_t owner_folder_number(const CopyInfo& info) {
  const std::string folder = store::get_folder(info.owner_key);
  if (folder == "local") refuse(Refusal::kOwnKey, "the owner key is this node's own");
  const std::optional<std::int64_t> number = store::parse_whole_number(folder);
  if (!number) throw Error("no folder number for the owner of [" + info.name + "]");
  return *number;
}

std::int64_t existing_size(const fs::path& file) {
  std::error_code error;
  if (fs::is_symlink(file, error) || !fs::is_regular_file(file, error)) return 0;
  const std::uintmax_t size = fs::file_size(file, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

// REQUIRES: the shared-data lock is held, so nothing below changes before the copy is placed.
void check_against_holdings(const CopyInfo& info, const fs::path& target) {
  if (const auto held = store::get_shared_copy(info.name, info.owner_key);
      held && held->data_version >= info.version) {
    refuse(Refusal::kNotNewer, "version " + std::to_string(info.version) + " of [" + info.name +
                                   "] is not newer than the held version " +
                                   std::to_string(held->data_version));
  }
  if (store::kNamesIgnoreCase) {
    if (auto other = store::get_shared_name_differing_in_case(info.name, info.owner_key)) {
      refuse(Refusal::kUnsafeName,
             "the item name is unsafe: it differs only in case from the held [" + *other +
                 "], and file names here ignore case");
    }
  }
  const Wide after = Wide{store::get_shared_files_size()} - existing_size(target) + Wide{info.size};
  const Wide limit = Wide{store::get_integer_setting("max_storage_space_other_mb")} * kMebibyte;
  if (after > limit) {
    refuse(Refusal::kNoSpace, std::to_string(info.size) +
                                  " bytes more would take shared data past "
                                  "max_storage_space_other_mb");
  }
}

// Streams `source` into `sink`, no more and no fewer than `info.size` bytes, with the declared
// digest; the sink is finished only then. Each piece is copied for the hash, which runs on a
// second thread up to a few pieces behind the writes.
void take_bytes(const CopyInfo& info, util::ByteSource& source, util::FileSink& sink) {
  crypto::internal::Sha256Behind sha256(crypto::internal::kFilePiecesBehind);
  const auto declared = static_cast<std::uint64_t>(info.size);
  std::uint64_t received = 0;
  for (std::span<const std::uint8_t> piece; !(piece = source.next()).empty();) {
    if (piece.size() > declared - received) {
      refuse(Refusal::kLongerThanDeclared,
             "the source yields more than the declared " + std::to_string(declared) + " bytes");
    }
    sha256.update_copy(piece);
    sink.append(piece);
    received += piece.size();
  }
  if (received != declared) {
    refuse(Refusal::kShorterThanDeclared, "the source ended after " + std::to_string(received) +
                                              " of the declared " + std::to_string(declared) +
                                              " bytes");
  }
  if (info.sha256 && util::to_hex(sha256.finish()) != *info.sha256) {
    refuse(Refusal::kDigestMismatch, "the bytes do not have the declared SHA-256");
  }
  sink.finish();
}

std::optional<fs::path> held_copy_file_in(store::Connection& connection, std::string_view owner_key,
                                          std::string_view name) {
  if (store::invalid_item_name(name)) return std::nullopt;
  const std::optional<std::int64_t> number =
      store::find_held_copy_folder(connection, name, owner_key);
  if (!number) return std::nullopt;
  return store::ItemFiles(internal::owner_folder(*number), name).item_file();
}

}  // namespace

fs::path receive_held_copy(const CopyInfo& info, util::ByteSource& source) {
  check_request(info);
  const std::int64_t number = owner_folder_number(info);
  const util::FileDescriptor lock = internal::lock_shared_data();
  internal::settle_interrupted_receptions();
  const store::ItemFiles files(internal::owner_folder(number), info.name);
  check_against_holdings(info, files.item_file());
  util::create_owner_only_directories(files.folder());
  // The temporary carries the version: after a kill, the row tells whether it was committed.
  util::FileSink sink = util::FileSink::replacing(
      files.item_file(), files.temporary_file(info.version),
      [&] {
        if (!store::record_shared_copy(info.name, info.owner_key, info.version, info.iv)) {
          refuse(Refusal::kNotNewer, "a newer copy of [" + info.name + "] is held");
        }
      },
      {.owner_only = true});
  take_bytes(info, source, sink);
  return files.item_file();
}

std::optional<fs::path> held_copy_file(std::string_view owner_key, std::string_view name) {
  store::Connection connection = store::open_node_database();
  return held_copy_file_in(connection, owner_key, name);
}

std::optional<std::string> answer_held_challenge(std::string_view owner_key, std::string_view name,
                                                 std::string_view nonce, std::int64_t offset,
                                                 std::int64_t length) {
  store::Connection connection = store::open_node_database();
  return answer_held_challenge(connection, owner_key, name, nonce, offset, length);
}

std::optional<std::string> answer_held_challenge(store::Connection& connection,
                                                 std::string_view owner_key, std::string_view name,
                                                 std::string_view nonce, std::int64_t offset,
                                                 std::int64_t length) {
  const std::optional<fs::path> copy = held_copy_file_in(connection, owner_key, name);
  if (!copy) return std::nullopt;
  return publish::answer_holding_challenge(*copy, nonce, offset, length);
}

bool drop_held_copy(std::string_view owner_key, std::string_view name) {
  if (store::invalid_item_name(name)) return false;
  const std::optional<std::int64_t> number = store::find_folder(owner_key);
  if (!number) return false;
  const util::FileDescriptor lock = internal::lock_shared_data();
  internal::settle_interrupted_receptions();
  const bool row = store::delete_shared_copy(name, owner_key);
  const store::ItemFiles files(internal::owner_folder(*number), name);
  const bool file = fs::remove(files.item_file());
  if (file) util::sync_folder(files.folder());
  return row || file;
}

bool holds_copy_version(const CopyInfo& info) {
  const std::optional<store::SharedCopy> held = store::get_shared_copy(info.name, info.owner_key);
  const std::optional<std::filesystem::path> file = held_copy_file(info.owner_key, info.name);
  return held && held->data_version == info.version && file && std::filesystem::exists(*file);
}

}  // namespace karvelt::exchange
