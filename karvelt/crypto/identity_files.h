// The identity key files: the node's key pair as the files secret_key and public_key in the
// working directory hold it, beside the pair the node database stores (texts and rules:
// docs/keys.md). How they are read, checked, adopted, kept and written lives here, and so does
// the one report of a node that stores no identity key pair.
//
// Threads: calls may run on several threads at once as in several processes; making or adopting
// the identity is the setup command's, which runs it under the setup lock.
#ifndef KARVELT_CRYPTO_IDENTITY_FILES_H_
#define KARVELT_CRYPTO_IDENTITY_FILES_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvelt/store/file_names.h"
#include "karvelt/util/error.h"

namespace karvelt::crypto {

// What every caller says of a node that stores no identity key pair.
inline constexpr std::string_view kNoIdentityKeyPair =
    "no identity key pair is stored: run karvelt-setup";

// Thrown where the node's identity key pair is needed and none is stored; what() is
// kNoIdentityKeyPair.
class MissingIdentityError : public Error {
 public:
  MissingIdentityError();
};

// The key files, secret half first: the order they are looked at in.
inline constexpr std::array<std::string_view, 2> kKeyFileNames = {store::kSecretKeyFileName,
                                                                  store::kPublicKeyFileName};

// The modulus of a pair the node makes, in bits.
inline constexpr int kIdentityKeyBits = 4096;

// The key files' texts exactly as read; the secret one is wiped when dropped.
struct KeyFileTexts {
  KeyFileTexts() = default;
  KeyFileTexts(KeyFileTexts&&) noexcept = default;
  KeyFileTexts& operator=(KeyFileTexts&&) = delete;
  KeyFileTexts(const KeyFileTexts&) = delete;
  KeyFileTexts& operator=(const KeyFileTexts&) = delete;
  ~KeyFileTexts();

  std::optional<std::string> secret;
  std::optional<std::string> pub;
};

// Removes what a killed writer of the key files left beside them (util::remove_stale_temporaries).
void remove_key_file_temporaries();

// The texts of the key files that exist. public_key is read only when secret_key exists: a
// public half alone is nothing to adopt. Throws when a file exists but cannot be read.
KeyFileTexts read_key_files();

// Throws Error naming the file unless `secret` reads as a private key, `pub` as a public key,
// and `pub` is the public half of `secret`: "secret_key holds no private key: <why>",
// "public_key holds no public key: <why>", "public_key does not hold the public key of
// secret_key".
void check_key_files(std::string_view secret, std::string_view pub);

// Stores the key files' texts, which check_key_files accepted, as the node's identity exactly
// as read (store::set_rsa_hex_keys, which prints "Pubkey= <pub>"), after making secret_key and
// the node database owner-only.
void adopt_key_files(std::string_view secret, std::string_view pub);

// Writes the texts as the key files, each durably (util::write_file_replacing): public_key
// first, then secret_key, owner-only. A kill between the two leaves secret_key as it was.
void write_key_files(std::string_view secret, std::string_view pub);

// Puts the existing secret_key away under a name of its own beside it, owner-only, before a new
// pair takes its place: a private key is never destroyed. The name is
// "secret_key.backup-YYYYMMDDThhmmssZ" (UTC), with "-<n>" added when that one is taken; it is
// returned.
std::string keep_secret_key_file();

// Makes a new pair of kIdentityKeyBits, writes it as the key files, then makes the node database
// owner-only and stores the pair (printing as generate_rsa_keypair and store::set_rsa_hex_keys
// do). Stored last, so that the key files hold every pair the node stores.
void make_identity();

// True when secret_key exists and holds another text than `secret`.
bool secret_key_file_differs(std::string_view secret);

// What is wrong with the stored identity key pair and the key files, one sentence each; empty
// when nothing is: none stored (kNoIdentityKeyPair), a stored pair that does not import or
// whose halves belong to two pairs, a key file missing, holding no key of its kind or a key of
// another pair than the stored one. Throws when a key file exists but cannot be read.
std::vector<std::string> identity_problems();

}  // namespace karvelt::crypto

#endif  // KARVELT_CRYPTO_IDENTITY_FILES_H_
