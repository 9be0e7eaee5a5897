// The stored key of an item (data_owned.key, and the key column of a recovery bundle's items).
//
// Threads: calls may run on several threads at once: they keep no state between calls.
#ifndef KARVELT_CRYPTO_ITEM_KEY_H_
#define KARVELT_CRYPTO_ITEM_KEY_H_

#include <optional>
#include <string_view>

#include "karvelt/crypto/secret_bytes.h"
#include "karvelt/store/database_connection.h"

namespace karvelt::crypto {

// The key of a stored key text: hex digits of either case with the whitespace util::from_hex
// skips (a trailing line end, say), decoding to exactly kItemKeyBytes. nullopt for any other
// text: a key that is not the item's exact key must neither encrypt a new version nor decipher
// an old one, and each caller says so in its own words.
std::optional<SecretBytes> decode_item_key(std::string_view text);

// decode_item_key of a stored value; nullopt for a value that is not text (NULL among them).
std::optional<SecretBytes> decode_item_key_value(const store::Value& stored);

}  // namespace karvelt::crypto

#endif  // KARVELT_CRYPTO_ITEM_KEY_H_
