// The sizes of each owned item's current version as the listings of the command show them: the
// item file's, and the data's (the file or folder package published, without the item file's
// 8-byte random prefix).
#ifndef KARVELT_CLI_ITEM_SIZES_H_
#define KARVELT_CLI_ITEM_SIZES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace karvelt::cli {

struct ItemSizes {
  std::int64_t id = 0;  // data_owned.id
  std::string name;
  std::int64_t version = 0;
  // The item file in data/local/ as it is now; nullopt when it is missing.
  std::optional<std::int64_t> item_file;
  // From the length recorded with the version, else from the item file; nullopt with neither.
  std::optional<std::int64_t> data;
  // When the version's item file was published (seconds since 1970, UTC); nullopt for one
  // published before versions were kept.
  std::optional<std::int64_t> published;
};

// The sizes of every owned item's current version, in id order, its rows read with one statement.
std::vector<ItemSizes> owned_item_sizes();

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_ITEM_SIZES_H_
