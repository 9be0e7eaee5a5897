/*
 * Finds an owned item's row by name and deciphers its stored file with that row's key and counter
 * start, so that a test can compare published bytes with their source. The data lookup goes
 * through the row lookup first and returns the text "<no row>" when there is none, so a comparison
 * fails with a readable value instead of a crash.
 */
#include "tests/publish/item_reader.h"

#include <filesystem>
#include <variant>

#include "karvelt/crypto/encryption.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/locator.h"
#include "karvelt/util/hex_internal.h"
#include "tests/support/node_dir.h"

namespace karvelt::testing {

std::optional<ItemRow> item_row(const std::string& name) {
  const auto rows = store::query_all(
      "SELECT originalfilename, key, iv, next_safe_iv, data_version, pubkey, "
      "address_translation_file FROM data_owned WHERE name = ?",
      {name});
  if (rows.empty()) return std::nullopt;
  const store::Row& r = rows.front();
  ItemRow row{std::get<std::string>(r[0]),  std::get<std::string>(r[1]),
              std::get<std::int64_t>(r[2]), std::get<std::int64_t>(r[3]),
              std::get<std::int64_t>(r[4]), std::nullopt,
              std::get<std::string>(r[6])};
  // This column may hold NULL, which leaves the optional empty; std::get on the other columns
  // throws when the stored type differs.
  if (const auto* text = std::get_if<std::string>(&r[5])) row.pubkey = *text;
  return row;
}

std::string item_data(const std::string& name) {
  const auto row = item_row(name);
  if (!row) return "<no row>";
  const std::string stored =
      read_text(std::filesystem::path(store::module_path()) / "data" / "local" / (name + ".aes"));
  crypto::CipherHelper cipher(util::from_hex(row->key), row->iv);
  const Bytes plain = cipher.decrypt(as_bytes(stored), true);
  return std::string(plain.begin(), plain.end());
}

}  // namespace karvelt::testing
