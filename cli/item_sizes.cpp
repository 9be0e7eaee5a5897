/*
 * Joins the node database's rows with what is on disk, one entry per owned item; a missing item
 * file leaves a gap in its entry instead of ending the listing.
 */
#include "cli/item_sizes.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "karvelt/store/data_store.h"
#include "karvelt/store/item_digest.h"
#include "karvelt/store/item_version.h"

namespace karvelt::cli {
namespace {

// The random prefix every item file starts with (docs/item_file.md).
constexpr std::int64_t kItemPrefixBytes = 8;

}  // namespace

std::vector<ItemSizes> owned_item_sizes() {
  std::vector<ItemSizes> sizes;
  const std::map<std::int64_t, std::int64_t> published = store::get_publication_times();
  for (const store::OwnedVersion& item : store::get_owned_versions()) {
    ItemSizes& entry = sizes.emplace_back();
    entry.id = item.id;
    entry.name = item.name;
    entry.version = item.data_version;
    if (const auto found = published.find(item.id); found != published.end()) {
      entry.published = found->second;
    }
    std::error_code error;
    const auto on_disk = std::filesystem::file_size(store::ItemFiles(item.name).item_file(), error);
    if (!error) entry.item_file = static_cast<std::int64_t>(on_disk);
    const std::optional<std::int64_t> length =
        item.recorded_length() ? item.recorded_length() : entry.item_file;
    // Both lengths count the prefix: 108 bytes mean 100 of data, exactly 8 mean an empty item, and
    // fewer than 8 leave the size unset rather than negative.
    if (length && *length >= kItemPrefixBytes) entry.data = *length - kItemPrefixBytes;
  }
  return sizes;
}

}  // namespace karvelt::cli
