// Test helpers: an owned item's row and its item file deciphered at the row's counter start.
#ifndef KARVELT_TESTS_PUBLISH_ITEM_READER_H_
#define KARVELT_TESTS_PUBLISH_ITEM_READER_H_

#include <cstdint>
#include <optional>
#include <string>

#include "karvelt/util/bytes.h"

namespace karvelt::testing {

struct ItemRow {
  std::string originalfilename;
  std::string key;
  std::int64_t iv = 0;
  std::int64_t next_safe_iv = 0;
  std::int64_t data_version = 0;
  std::optional<std::string> pubkey;
  std::string address_translation_file;
};

std::optional<ItemRow> item_row(const std::string& name);

// The data of data/local/<name>.aes, deciphered with the row's key from its iv, prefix dropped.
std::string item_data(const std::string& name);

}  // namespace karvelt::testing

#endif  // KARVELT_TESTS_PUBLISH_ITEM_READER_H_
