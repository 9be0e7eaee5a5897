// Reading an owned item's current version back out of the data store.
#ifndef KARVELT_CLI_ITEM_READER_H_
#define KARVELT_CLI_ITEM_READER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/encryption.h"
#include "crypto/secret_bytes.h"
#include "util/files.h"

namespace karvelt::cli {

// The item file of one published version, open, with what deciphers it. The descriptor keeps
// this version readable even if a publication replaces the item file meanwhile.
struct ItemVersion {
  std::string name;
  std::optional<std::string> originalfilename;
  crypto::SecretBytes key;
  std::int64_t iv = 0;
  util::FileDescriptor file;
  std::uint64_t size = 0;
};

// Opens the current version of the owned item `name`: finishes an interrupted publication
// first, then reads the row and opens the item file under the item's insertion lock, so row and
// file belong together. Throws CommandError when there is no such item, its key is not 64 hex
// digits, or its item file is missing or shorter than the random prefix.
ItemVersion open_item(std::string_view name);

// Called with the encrypted bytes read so far and the item file's size.
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Deciphers an opened item file from the row's counter start and drops the 8-byte random
// prefix, one bounded chunk at a time: memory use does not grow with the item's size.
class PlaintextReader {
 public:
  PlaintextReader(ItemVersion& item, ProgressCallback progress);

  // The next deciphered bytes, valid until the next call; empty at the end. Throws CommandError
  // when the file ends early.
  std::span<const std::uint8_t> next();

 private:
  ItemVersion& item_;
  ProgressCallback progress_;
  crypto::CtrStream stream_;
  std::vector<std::uint8_t> in_;
  std::vector<std::uint8_t> out_;
  Bytes tail_;
  std::uint64_t done_ = 0;
  bool finished_ = false;
};

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_ITEM_READER_H_
