/*
 * Turns database values into text and numbers for the registries' queries, and answers for them
 * what this node's public key is and whether an address must be refused.
 */
#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_query_internal.h"
#include "karvelt/store/database_query_keys.h"

namespace karvelt::store::internal {

// Only NULL gives nullopt. A real goes through std::to_string, so 1.5 becomes "1.500000", and a
// blob's bytes are copied unchanged.
std::optional<std::string> optional_text_of(const Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) return std::to_string(*d);
  if (const auto* b = std::get_if<Bytes>(&value)) return std::string(b->begin(), b->end());
  return std::nullopt;
}

std::string text_of(const Value& value) { return optional_text_of(value).value_or(""); }

// Cells without an integer are skipped, so the result can be shorter than `rows`; each row needs
// at least one column.
std::vector<std::int64_t> integer_column(const std::vector<Row>& rows) {
  std::vector<std::int64_t> numbers;
  numbers.reserve(rows.size());
  for (const Row& row : rows) {
    if (const auto number = integer_of(row.front())) numbers.push_back(*number);
  }
  return numbers;
}

std::optional<std::string> own_public_key() {
  std::optional<HexKeyPair> keys = get_rsa_hex_keys();
  if (!keys) return std::nullopt;
  return std::move(keys->pubkey);
}

bool is_refused_address(std::string_view ip, const Port& port) {
  return ip_on_exclude_list(ip) || is_my_ip_port(ip, port);
}

}  // namespace karvelt::store::internal
