/*
 * Moves the node's RSA key pair between two key files in the working directory and the node
 * database. Existing files are read as raw text, checked by parsing both halves and comparing
 * their public keys, and stored unchanged. A new pair goes to the files first and to the database
 * last. Both routes into the database share one helper, which restricts the database file before
 * the private key enters it. A separate check compares the stored pair with the files and returns
 * its findings as sentences.
 */
#include "karvelt/crypto/identity_files.h"

#include <openssl/crypto.h>

#include <chrono>
#include <filesystem>
#include <iomanip>
#include <locale>
#include <sstream>

#include "karvelt/crypto/rsa_helper.h"
#include "karvelt/crypto/secret_bytes.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_keys.h"
#include "karvelt/util/files.h"

namespace karvelt::crypto {
namespace {

// The key that the text of key file `file` holds; throws Error naming the file.
PkeyPtr key_of_file(std::string_view file, std::string_view text) {
  // Any name other than the secret file's selects the public parser.
  const bool private_half = file == store::kSecretKeyFileName;
  try {
    return private_half ? private_key_from_text(text) : public_key_from_text(text);
  } catch (const Error& error) {
    // Rethrown as plain Error: a more specific type from the parser is dropped, and its text
    // follows the file name.
    throw Error(std::string(file) +
                (private_half ? " holds no private key: " : " holds no public key: ") +
                error.what());
  }
}

// Owner-only first: the database is about to hold a private key.
void store_identity(std::string_view secret, std::string_view pub) {
  util::make_owner_only(store::get_database_file_path());
  store::set_rsa_hex_keys(secret, pub);
}

// The time now as "YYYYMMDDThhmmssZ". Calendar arithmetic on the system clock, which counts UTC
// without leap seconds everywhere since C++20, so no thread-unsafe or platform-only time call
// is needed.
std::string utc_stamp() {
  namespace chrono = std::chrono;
  const chrono::sys_seconds now = chrono::floor<chrono::seconds>(chrono::system_clock::now());
  // Splits the time at UTC midnight: 90061 seconds after the epoch gives day 1 and a remainder of
  // 3661 seconds, so the stamp is 19700102T010101Z.
  const chrono::sys_days today = chrono::floor<chrono::days>(now);
  const chrono::year_month_day date(today);
  const chrono::hh_mm_ss time_of_day(now - today);
  std::ostringstream text;
  // Digits only, whatever locale a host installed.
  text.imbue(std::locale::classic());
  // setw lasts for one insertion, so each field sets it again, while setfill persists. The casts
  // make month and day print as numbers.
  text << std::setfill('0') << std::setw(4) << static_cast<int>(date.year()) << std::setw(2)
       << static_cast<unsigned>(date.month()) << std::setw(2) << static_cast<unsigned>(date.day())
       << 'T' << std::setw(2) << time_of_day.hours().count() << std::setw(2)
       << time_of_day.minutes().count() << std::setw(2) << time_of_day.seconds().count() << 'Z';
  return text.str();
}

}  // namespace

MissingIdentityError::MissingIdentityError() : Error(std::string(kNoIdentityKeyPair)) {}

// OPENSSL_cleanse is used because a plain memset on a dying buffer may be optimized away.
KeyFileTexts::~KeyFileTexts() {
  if (!secret) return;
  std::string& text = *secret;
  OPENSSL_cleanse(text.data(), text.size());
}

void remove_key_file_temporaries() {
  for (const std::string_view file : kKeyFileNames) util::remove_stale_temporaries(file);
}

KeyFileTexts read_key_files() {
  KeyFileTexts texts;
  texts.secret = util::read_file_if_exists(store::kSecretKeyFileName);
  if (texts.secret) texts.pub = util::read_file_if_exists(store::kPublicKeyFileName);
  return texts;
}

void check_key_files(std::string_view secret, std::string_view pub) {
  const PkeyPtr private_key = key_of_file(store::kSecretKeyFileName, secret);
  const PkeyPtr public_key = key_of_file(store::kPublicKeyFileName, pub);
  // Both sides are encoded from parsed keys, so the files' own text layout does not affect the
  // comparison.
  if (public_key_text(private_key.get()) != public_key_text(public_key.get())) {
    throw Error(std::string(store::kPublicKeyFileName) + " does not hold the public key of " +
                std::string(store::kSecretKeyFileName));
  }
}

void adopt_key_files(std::string_view secret, std::string_view pub) {
  util::make_owner_only(store::kSecretKeyFileName);
  store_identity(secret, pub);
}

void write_key_files(std::string_view secret, std::string_view pub) {
  // The two replacements are not atomic together: a kill between them leaves a new public_key
  // beside the old secret_key, a pair check_key_files rejects.
  util::write_file_replacing(store::kPublicKeyFileName, pub);
  util::write_file_replacing(store::kSecretKeyFileName, secret, util::FileMode::kOwnerOnly);
}

std::string keep_secret_key_file() {
  util::make_owner_only(store::kSecretKeyFileName);
  const std::string base = std::string(store::kSecretKeyFileName) + ".backup-" + utc_stamp();
  std::string backup = base;
  // With the base name and "-1" both taken, the third attempt uses "-2".
  for (int n = 1; !util::rename_no_replace(store::kSecretKeyFileName, backup); ++n) {
    backup = base + "-" + std::to_string(n);
  }
  // The rename changes a directory entry, so the folder itself is synced to make it durable.
  util::sync_folder(".");
  return backup;
}

void make_identity() {
  const RsaKeyPair pair = generate_rsa_keypair(kIdentityKeyBits);
  std::string secret = private_key_text(pair.private_key.get());
  const WipeOnExit wipe(secret);
  const std::string pub = public_key_text(pair.public_key.get());
  write_key_files(secret, pub);
  store_identity(secret, pub);
}

bool secret_key_file_differs(std::string_view secret) {
  std::optional<std::string> text = util::read_file_if_exists(store::kSecretKeyFileName);
  // A missing file counts as not differing; otherwise even an extra line end does.
  if (!text) return false;
  const WipeOnExit wipe(*text);
  return *text != secret;
}

std::vector<std::string> identity_problems() {
  std::optional<RsaKeyPair> pair;
  try {
    pair = get_rsa_keypair(true);
  } catch (const std::exception& e) {
    return {std::string("the stored key pair does not import: ") + e.what()};
  }
  if (!pair) return {std::string(kNoIdentityKeyPair)};
  std::vector<std::string> problems;
  // The files are measured against the stored public half, so if the stored halves disagree, a
  // secret_key matching the stored private half is reported too.
  const std::string stored = public_key_text(pair->public_key.get());
  if (public_key_text(pair->private_key.get()) != stored) {
    problems.emplace_back("the stored private and public keys belong to different pairs");
  }
  for (const std::string_view file : kKeyFileNames) {
    std::optional<std::string> text = util::read_file_if_exists(file);
    const std::string named = "the key file " + std::string(file);
    if (!text) {
      problems.push_back(named + " is missing: copy it back from your backup");
      continue;
    }
    // One of the two is key material.
    const WipeOnExit wipe(*text);
    try {
      if (public_key_text(key_of_file(file, *text).get()) != stored) {
        problems.push_back(named + " does not belong to the stored identity key pair");
      }
    } catch (const Error& e) {
      // The message already names the file, and the loop goes on to the other one.
      problems.emplace_back(e.what());
    }
  }
  return problems;
}

}  // namespace karvelt::crypto
