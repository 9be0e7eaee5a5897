/*
 * Turns stored hex text into an item key, answering nullopt for malformed text or a wrong length.
 */
#include "karvelt/crypto/item_key.h"

#include <string>
#include <utility>
#include <variant>

#include "karvelt/crypto/aes_layout.h"
#include "karvelt/util/error.h"
#include "karvelt/util/hex_internal.h"

namespace karvelt::crypto {

std::optional<SecretBytes> decode_item_key(std::string_view text) {
  Bytes bytes;
  try {
    bytes = util::from_hex(text);
  } catch (const FormatError&) {
    return std::nullopt;
  }
  // Wrapped before the length check, so that decoded bytes of a wrong length are wiped too.
  SecretBytes key(std::move(bytes));
  if (key.size() != kItemKeyBytes) return std::nullopt;
  return key;
}

std::optional<SecretBytes> decode_item_key_value(const store::Value& stored) {
  const auto* text = std::get_if<std::string>(&stored);
  if (text == nullptr) return std::nullopt;
  return decode_item_key(std::string_view(*text));
}

}  // namespace karvelt::crypto
