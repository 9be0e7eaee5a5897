// The node's identity key pair as the rsa table keeps it.
//
// Every operation opens its own node-database connection and, when it writes,
// commits before it returns. When the node database is missing, each prints
// "The database does not exist. Try using generate_database" and stops with
// status -2. Statements the engine rejects throw DatabaseError.
//
// Threads: calls may run on several threads at once, as in several processes: each opens its own
// database connection, and the engine's locks order the writers.
#ifndef KARVELT_STORE_DATABASE_QUERY_KEYS_H_
#define KARVELT_STORE_DATABASE_QUERY_KEYS_H_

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
// newest one..." when more than one pair is stored.
std::optional<HexKeyPair> get_rsa_hex_keys();

// Prints "Pubkey= <textkey_pub>" (before writing, so also when the write fails),
// then stores the pair unchanged as a new row and commits.
void set_rsa_hex_keys(std::string_view textkey_prv, std::string_view textkey_pub);

}  // namespace karvelt::store

#endif  // KARVELT_STORE_DATABASE_QUERY_KEYS_H_
