/*
 * Reads and appends rows of the rsa table, which holds the node's identity key pair. Storing adds
 * a row and replaces none, while reading takes the highest id, so the pair stored last is the one
 * in use.
 */
#include "karvelt/store/database_query_keys.h"

#include <string>

#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_node_rows_internal.h"
#include "karvelt/util/console.h"

namespace karvelt::store {
namespace {

// A cell that is NULL or not text reads as empty, so either half of a returned pair can be empty.
std::string text_or_empty(const Value& value) {
  const auto* text = std::get_if<std::string>(&value);
  return text != nullptr ? *text : std::string();
}

}  // namespace

std::optional<HexKeyPair> get_rsa_hex_keys() {
  std::optional<Row> newest =
      execute(
          "SELECT privkey, pubkey, (SELECT COUNT(*) FROM rsa) FROM rsa ORDER BY id DESC LIMIT 1")
          .next();
  if (!newest) return std::nullopt;
  // The count comes with the row in one statement, so both describe the same state of the table.
  if (std::get<std::int64_t>((*newest)[2]) > 1) {
    util::print_line(
        "Warning! You have multiple RSA keypairs in your datbase! Returning newest one...");
  }
  return HexKeyPair{text_or_empty((*newest)[0]), text_or_empty((*newest)[1])};
}

void set_rsa_hex_keys(std::string_view textkey_prv, std::string_view textkey_pub) {
  Connection connection = open_node_database();
  util::print_line("Pubkey= " + std::string(textkey_pub));
  internal::add_key_pair(connection, textkey_prv, textkey_pub);
  connection.commit();
}

}  // namespace karvelt::store
