/*
 * Builds JSON values from the store's listing rows and returns them; printing is left to the
 * caller. Cells are converted by the type they hold, so a database NULL reaches the document as
 * null instead of a missing key. Owned items combine two sources, the listing rows and the
 * separately gathered sizes, matched by item id.
 */
#include "cli/status_json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "cli/item_sizes.h"
#include "cli/output.h"
#include "karvelt/store/database_cell.h"
#include "karvelt/store/database_connection.h"
#include "karvelt/store/database_query_data.h"
#include "karvelt/store/database_query_listings.h"
#include "karvelt/store/database_query_storage.h"

namespace karvelt::cli {
namespace {

// A database cell as JSON: NULL as null, numbers and texts as they are.
nlohmann::json cell(const store::Value& value) {
  // A value of none of these three types falls through to null.
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return nullptr;
}

nlohmann::json or_null(const std::optional<std::int64_t>& number) {
  // Both branches are wrapped because a conditional needs one common type. A known 0 stays 0 and
  // is not turned into null.
  return number ? nlohmann::json(*number) : nlohmann::json(nullptr);
}

// The document's name of each store::NodeClass, in the order of its values.
constexpr std::array<const char*, 3> kClassNames = {"good", "new_or_bad", "never_connected"};

}  // namespace

nlohmann::json known_nodes_json() {
  // All three lists are created up front, so a class without nodes shows as [] rather than as a
  // missing key.
  nlohmann::json nodes = {{"good", nlohmann::json::array()},
                          {"new_or_bad", nlohmann::json::array()},
                          {"never_connected", nlohmann::json::array()}};
  for (const store::KnownNodeListingRow& row : store::get_known_nodes_listing()) {
    // The class value is the index into kClassNames, whose texts must match the keys above. A
    // value past the end makes at() throw std::out_of_range instead of reading outside the array.
    nodes[kClassNames.at(static_cast<std::size_t>(row.node_class))].push_back(
        {{"id", cell(row.id)},
         {"ip", cell(row.ip)},
         {"port", cell(row.port)},
         {"connection_tries", cell(row.connection_tries)},
         {"connection_fails", cell(row.connection_fails)},
         {"last_connection", cell(row.last_connection_unixtime)}});
  }
  return nodes;
}

std::optional<nlohmann::json> fingers_json(std::string_view name) {
  const auto dataid = store::get_link_dataid_by_name(name);
  // Looking the item up first keeps two cases apart: an unknown name gives nullopt, an item
  // without fingers gives an empty list.
  if (!dataid) return std::nullopt;
  nlohmann::json fingers = nlohmann::json::array();
  for (const store::FingerListingRow& row : store::get_fingers_listing(*dataid)) {
    fingers.push_back({{"id", cell(row.id)},
                       {"nodeid", cell(row.nodeid)},
                       {"version", cell(row.data_version)},
                       {"connection_tries", cell(row.connection_tries)},
                       {"connection_fails", cell(row.connection_fails)},
                       {"last_connection", cell(row.last_connection_unixtime)},
                       {"data_integrity_tries", cell(row.data_integrity_tries)},
                       {"data_integrity_fails", cell(row.data_integrity_fails)}});
  }
  return nlohmann::json{{"name", std::string(name)}, {"fingers", fingers}};
}

nlohmann::json size_fields(const ItemSizes& sizes) {
  return {{"size", or_null(sizes.item_file)},
          {"data_size", or_null(sizes.data)},
          {"published",
           sizes.published ? nlohmann::json(utc_text(*sizes.published)) : nlohmann::json()}};
}

nlohmann::json owned_data_json() {
  nlohmann::json items = nlohmann::json::array();
  // Keyed by item id, so each row below finds its sizes whatever order they were gathered in.
  std::map<std::int64_t, ItemSizes> sizes;
  for (ItemSizes& item : owned_item_sizes()) sizes[item.id] = std::move(item);
  // The finger counts come with the rows, so many items cost one statement.
  for (const store::OwnedDataListingRow& row : store::get_owned_data_listing()) {
    // Unlike the cells below, the name must be text: std::get throws std::bad_variant_access for a
    // NULL.
    const std::string name = std::get<std::string>(row.name);
    const auto found = sizes.find(row.id);
    // An item without gathered sizes is still listed, with a default ItemSizes in their place.
    const ItemSizes size = found == sizes.end() ? ItemSizes{} : found->second;
    // "afar" is a plain boolean: a cell without an integer counts as 0 and gives false, any other
    // number than 0 gives true.
    items.push_back({{"name", name},
                     {"file", cell(row.originalfilename)},
                     {"version", cell(row.data_version)},
                     {"fingers", row.fingers},
                     {"wanted_fingers", cell(row.wanted_fingers)},
                     {"afar", store::integer_of(row.hide_my_address).value_or(0) != 0}});
    // Merges the size keys into the item just added. update() overwrites keys of the same name, so
    // the two sets must stay distinct.
    items.back().update(size_fields(size));
  }
  return items;
}

nlohmann::json shared_data_json() {
  return {{"count", store::get_shared_data_count()}, {"size", store::get_shared_files_size()}};
}

}  // namespace karvelt::cli
