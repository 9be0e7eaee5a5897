// The node's state as JSON documents: the facts of the status listings (shapes in docs/cli.md).
#ifndef KARVELT_CLI_STATUS_JSON_H_
#define KARVELT_CLI_STATUS_JSON_H_

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "cli/item_sizes.h"

namespace karvelt::cli {

// Known nodes by the classes of the text listing: "good" (more tries than fails), "new_or_bad"
// (every try failed) and "never_connected" (no try yet), each a list of nodes in id order. A node
// whose counters fit no class is in no list, as in the text listing.
nlohmann::json known_nodes_json();

// The fingers of the owned item `name` in id order, or nullopt when there is no such item.
std::optional<nlohmann::json> fingers_json(std::string_view name);

// Owned items in id order with their finger counts and sizes.
nlohmann::json owned_data_json();

// {"size": item file bytes, "data_size": data bytes}, each null when not known.
nlohmann::json size_fields(const ItemSizes& sizes);

// The number of shared items and the bytes of the shared files.
nlohmann::json shared_data_json();

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_STATUS_JSON_H_
