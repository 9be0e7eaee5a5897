// The registries kept in the node database.
#ifndef KARVELT_STORE_DATABASE_QUERY_H_
#define KARVELT_STORE_DATABASE_QUERY_H_

#include <optional>
#include <string>
#include <string_view>

namespace karvelt::store {

// The private-key text and public-key text of one stored identity key pair.
struct HexKeyPair {
  std::string privkey;
  std::string pubkey;
};

// The newest stored pair (highest id), or nullopt when the rsa table is empty.
// Prints "Warning! You have multiple RSA keypairs in your datbase! Returning
// newest one..." when more than one pair is stored. Stops with status -2 when
// the node database is missing.
std::optional<HexKeyPair> get_rsa_hex_keys();

// Prints "Pubkey= <textkey_pub>" (before writing, so also when the write fails),
// then stores the pair unchanged as a new row and commits. Stops with status -2
// when the node database is missing.
void set_rsa_hex_keys(std::string_view textkey_prv, std::string_view textkey_pub);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_DATABASE_QUERY_H_
