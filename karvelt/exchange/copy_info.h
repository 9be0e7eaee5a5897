// What travels ahead of a copy of an item file from its owner to a holder.
//
// Threads: types and constants only: nothing here is shared between threads.
#ifndef KARVELT_EXCHANGE_COPY_INFO_H_
#define KARVELT_EXCHANGE_COPY_INFO_H_

#include <cstdint>
#include <optional>
#include <string>

namespace karvelt::exchange {

// One version of an owner's item file, as the owner announces it. On the holder's side every
// field is a stranger's claim until the bytes have been counted and hashed.
struct CopyInfo {
  // The owner's public-key text (lowercase hex of the DER SubjectPublicKeyInfo).
  std::string owner_key;
  // The item name: the held file is `<name>.aes`.
  std::string name;
  // The item's version (1 and up) and the counter start it was encrypted from.
  std::int64_t version = 0;
  std::int64_t iv = 0;
  // The length of the item file in bytes.
  std::int64_t size = 0;
  // The SHA-256 of the item file as 64 lowercase hex digits, when the owner recorded one.
  std::optional<std::string> sha256;
  // The root of the item file's hash tree as 64 lowercase hex digits, when the owner recorded
  // one with the hashes of its pieces: the copy then comes as those hashes first (32 bytes for
  // each piece, in file order), then the file's bytes.
  std::optional<std::string> root = std::nullopt;

  friend bool operator==(const CopyInfo&, const CopyInfo&) = default;
};

}  // namespace karvelt::exchange

#endif  // KARVELT_EXCHANGE_COPY_INFO_H_
